# Two commands do all the set-up on a fresh Debian machine (the README's first two):
#   make demo   installs what the users' route needs, builds the modules with
#               build_modules and runs the demos (a fit, a clustering, their PNGs)
#   make test   installs what is missing, builds everything, runs the C++ and m-code tests
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DHMMSWEEP_WERROR=ON
OCTAVE ?= octave-cli --no-gui --norc --no-history

.PHONY: all help check deps build test test-cpp test-mcode test-parallel test-slurm test-sanitize fuzz-ci valgrind-mcode valgrind-self-check demo bench study bench-instructions bench-instructions-arm64 test-platforms test-arm64 test-fresh clean

all: build ## the modules and the host (same as build)

# Every target with its one line (the text after ## on its rule line).
help: ## this list
	@sed -n 's/^\([a-z0-9-]*\):.*## \(.*\)$$/\1\t\2/p' $(firstword $(MAKEFILE_LIST)) | \
		awk -F '\t' '{ printf "  make %-26s %s\n", $$1, $$2 }'

# What CI runs (.ci/run calls it), in this order: each step as its own make,
# so that nothing reorders them under -j.
check: deps ## all of CI: test, parallel, slurm, demo, dist, platforms, sanitize, fuzz, fresh
	$(MAKE) test
	$(MAKE) test-parallel
	$(MAKE) test-slurm
	$(MAKE) demo
	$(MAKE) test-dist
	$(MAKE) test-platforms
	$(MAKE) test-sanitize
	$(MAKE) fuzz-ci
	$(MAKE) test-fresh

deps: ## install the Debian packages the build and tests need (scripts/install-deps.sh)
	bash scripts/install-deps.sh

build: deps ## configure and build everything in BUILD (default build/): host, modules, tests
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build test-cpp test-mcode ## build, then the C++ suite and the m-code suite (the README's test command)

test-cpp: ## the ctest suite of BUILD
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-mcode: ## the m-code tests and the %! blocks of the shipped m-files, in Octave
	$(OCTAVE) --eval "addpath('tests/mcode'); ok = run_tests('$(BUILD)/octave'); exit(~ok)"

# seqsweep_parallel and pairsweep_parallel on Octave's parallel package:
# local worker processes, then a server on loopback in a private network
# namespace (root or sudo).
test-parallel: build ## the parallel wrappers on local workers and a loopback server
	bash scripts/test-parallel.sh $(BUILD)

# hmmsweep.batch folders as Slurm job arrays, on a controller and two nodes
# started in a private network namespace (root or sudo).
test-slurm: build ## batch folders as Slurm job arrays on a cluster in a network namespace
	bash scripts/install-deps.sh --slurm
	bash scripts/test-slurm.sh $(BUILD)

# The C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzzer for FUZZ_TIME seconds (clang; own build directories).
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
SANITIZE_FLAGS ?= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DHMMSWEEP_SANITIZE=address,undefined -DHMMSWEEP_OCTAVE=OFF -DHMMSWEEP_WERROR=ON

test-sanitize: deps ## the C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer
	cmake -S . -B $(ASAN_BUILD) $(SANITIZE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzzing build also carries clang's source-based coverage, so that
# run-fuzzers.sh can replay each final corpus on each path and print the
# line coverage of every module file (llvm-profdata and llvm-cov).
FUZZ_COVERAGE_FLAGS ?= "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
	$(foreach kind,EXE SHARED MODULE,-DCMAKE_$(kind)_LINKER_FLAGS=-fprofile-instr-generate)

fuzz-ci: deps ## each fuzzer for FUZZ_TIME seconds, then line coverage per path
	cmake -S . -B $(FUZZ_BUILD) $(SANITIZE_FLAGS) $(FUZZ_COVERAGE_FLAGS) -DHMMSWEEP_FUZZ=ON -DHMMSWEEP_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_TIME)

# The users' layer under mutated calls (tests/mcode/users_layer_mutations.m;
# make test runs a few hundred): MUTATIONS calls from MUTATION_SEED, in a
# process capped at 4 GB of address space and stopped after MUTATION_TIME
# seconds (the call it was in is then printed); prints the calls and their
# outcomes by function and class, and fails on a foreign error or a NaN.
MUTATIONS ?= 20000
MUTATION_SEED ?= 1
MUTATION_TIME ?= 3600
.PHONY: fuzz-mcode
fuzz-mcode: build ## the users' layer under MUTATIONS seeded mutated calls (not in check)
	ulimit -v 4000000; OPENBLAS_NUM_THREADS=1 timeout $(MUTATION_TIME) $(OCTAVE) --eval \
	  "addpath(pwd); addpath('seqsweep'); addpath('pairsweep'); addpath('$(BUILD)/octave'); addpath('tests/mcode'); \
	   f = users_layer_mutations($(MUTATIONS), $(MUTATION_SEED), true, '$(BUILD)/mutation-call.txt'); exit(numel(f.findings) > 0)" \
	  || { cat $(BUILD)/mutation-call.txt; exit 1; }

# The m-code tests in Octave under valgrind memcheck, failing on any record
# in the modules' frames (scripts/valgrind-mcode.sh; about a minute; not in
# CI), and its self-check: leakprobe, a module built only there that leaks a
# malloc block and a plain new array, must be caught in its own frames.
VALGRIND_BUILD ?= build-valgrind
valgrind-mcode: ## the m-code tests under valgrind memcheck (not in check)
	bash scripts/valgrind-mcode.sh $(VALGRIND_BUILD)

valgrind-self-check: ## valgrind-mcode's own check on a module that leaks
	bash scripts/valgrind-mcode.sh --self-check $(VALGRIND_BUILD)

# The users' route alone: its packages (no CMake, clang or test tools), the
# modules built by build_modules beside their help texts, the demos.
demo: ## the users' route: its packages, build_modules, the demos and their images
	bash scripts/install-deps.sh --user
	$(OCTAVE) --eval "build_modules; hmmsweep.internal.run_demos('', '$(BUILD)/demo')"

# Benchmarks (not part of test): pinned to one core, repeated, interleaved;
# the users' calls (fit, cluster, score and posteriors) beside the module
# alone in our host (bench_call); then the split calls on every core.
BENCH_BUILD ?= build-bench
BENCH_CPU ?= 2
BENCH_FLAGS ?= --benchmark_repetitions=7 --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true
bench: ## the benchmarks, pinned to one core (not in check)
	bash scripts/install-deps.sh --bench
	cmake -S . -B $(BENCH_BUILD) -DHMMSWEEP_BENCH=ON -DHMMSWEEP_OCTAVE=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	taskset -c $(BENCH_CPU) $(BENCH_BUILD)/bench/bench_modules $(BENCH_FLAGS)
	taskset -c $(BENCH_CPU) $(OCTAVE) --eval "addpath('bench'); bench_peers('$(BENCH_BUILD)/octave')"
	taskset -c $(BENCH_CPU) $(OCTAVE) --eval "addpath('bench'); bench_fit('$(BENCH_BUILD)/octave');"
	taskset -c $(BENCH_CPU) $(OCTAVE) --eval "addpath('bench'); bench_setup('$(BENCH_BUILD)/octave');"
	taskset -c $(BENCH_CPU) $(OCTAVE) --eval "addpath('bench'); bench_cluster('$(BENCH_BUILD)/octave');"
	taskset -c $(BENCH_CPU) $(OCTAVE) --eval "addpath('bench'); bench_score('$(BENCH_BUILD)/octave');"
	$(OCTAVE) --eval "addpath('bench'); bench_parallel('$(BENCH_BUILD)/octave')"

# Seeded studies of the m-code's answers (not part of test; a few
# minutes): fit's K sweep on 20 synthetic data sets, two real-like series
# and their prior scales, the 200 x 500 sweep (bench/study_fit.m); cluster
# on fitted subjects in five designs of groups (bench/study_cluster.m).
study: build ## seeded studies of fit's K sweep and cluster's groups (not in check)
	$(OCTAVE) --eval "addpath('bench'); study_fit('$(BUILD)/octave', 'ksweep'); study_fit('$(BUILD)/octave', 'priors'); study_fit('$(BUILD)/octave', 'big');"
	$(OCTAVE) --eval "addpath('bench'); study_cluster('$(BUILD)/octave');"

# Instructions of one call per workload and kernel path (callgrind; a few minutes).
bench-instructions: ## instructions per call and kernel path, under callgrind
	bash scripts/install-deps.sh --bench-instructions
	cmake -S . -B $(BENCH_BUILD) -DHMMSWEEP_BENCH=ON -DHMMSWEEP_OCTAVE=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash scripts/bench-instructions.sh $(BENCH_BUILD)

# The other platforms, as far as this machine allows (docs/developers.md, "Platforms"):
# clang; a -march=native build held to no contraction and compared bit for
# bit with $(BUILD); the macOS bundles; the Windows cross build, its exports
# and its test suite under wine; the AArch64 cross build and its test suite
# under qemu (test-arm64). Each in its own build directory.
CLANG_BUILD ?= build-clang
FMA_BUILD ?= build-fma
MACOS_BUILD ?= build-macos
WIN_BUILD ?= build-win
ARM64_BUILD ?= build-arm64
# The build machine's instruction set: FMA where the processor has it (the
# fused multiply-add checks then run), nothing it cannot run.
FMA_FLAGS ?= -march=native
PLATFORM_FLAGS ?= -DHMMSWEEP_WERROR=ON -DHMMSWEEP_OCTAVE=OFF \
	-DHMMSWEEP_REFERENCE_MODULE_DIR=$(abspath $(BUILD))/modules

test-platforms: build test-arm64 ## clang, -march=native, macOS, Windows under wine, AArch64 under qemu
	bash scripts/install-deps.sh --platforms
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_CXX_COMPILER=clang++ $(PLATFORM_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(FMA_BUILD) "-DHMMSWEEP_EXTRA_FLAGS=$(FMA_FLAGS)" $(PLATFORM_FLAGS)
	cmake --build $(FMA_BUILD) -j $(JOBS)
	cd $(FMA_BUILD) && ctest --output-on-failure -j $(JOBS)
	bash scripts/check-macos.sh $(MACOS_BUILD)
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DHMMSWEEP_WERROR=ON -DHMMSWEEP_OCTAVE=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS)

# AArch64 Linux: cross-built with Debian's g++-aarch64-linux-gnu (the NEON
# path of the lane kernels), and the whole ctest suite run under
# qemu-aarch64 in user mode (cmake/aarch64-linux-gnu.cmake): every path
# against the reference modules of the same build, the reruns on NEON and
# scalar, exports and the fused multiply-add checks with the target's objdump.
ARM64_FLAGS ?= -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DHMMSWEEP_WERROR=ON -DHMMSWEEP_OCTAVE=OFF
test-arm64: deps ## the AArch64 cross build and its suite under qemu
	bash scripts/install-deps.sh --arm64
	cmake -S . -B $(ARM64_BUILD) $(ARM64_FLAGS)
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	cd $(ARM64_BUILD) && ctest --output-on-failure -j $(JOBS)

# Instructions of one call per workload on the AArch64 build's scalar and
# NEON paths, counted under qemu-aarch64 (emulated; no timing).
bench-instructions-arm64: deps ## instructions per call on the AArch64 paths, under qemu
	bash scripts/install-deps.sh --arm64
	cmake -S . -B $(ARM64_BUILD) $(ARM64_FLAGS) -DHMMSWEEP_BENCH=ON
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	bash scripts/bench-instructions-arm64.sh $(ARM64_BUILD)

# The set-up commands above, as a newcomer types them, in a fresh minimal
# Debian root (scripts/test-fresh.sh; as root).
test-fresh: ## make test and make demo in a fresh minimal Debian root
	bash scripts/install-deps.sh --fresh
	bash scripts/test-fresh.sh

# The Octave package of the committed tree (HEAD), and the check that it
# installs, loads, passes the m-code suite and uninstalls cleanly, its
# modules the same code as $(BUILD)/octave's.
DIST_DIR ?= $(BUILD)/dist
.PHONY: dist test-dist
dist: ## the Octave package tarball of HEAD
	bash scripts/make-dist.sh $(DIST_DIR)

test-dist: build ## the Octave package: built from HEAD, installed, tested, uninstalled
	bash scripts/test-dist.sh "$$(bash scripts/make-dist.sh $(DIST_DIR) | tail -n 1)" $(BUILD)/octave

# Every build directory the targets above make.
clean: ## remove every build directory
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(VALGRIND_BUILD) $(BENCH_BUILD) $(CLANG_BUILD) $(FMA_BUILD) \
		$(MACOS_BUILD) $(WIN_BUILD) $(ARM64_BUILD) build-fresh
