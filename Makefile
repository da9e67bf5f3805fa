# Two commands do all the set-up on a fresh Debian machine:
#   make test   installs what is missing, builds everything, runs the C++ and m-code tests
#   make demo   builds the modules and runs the demos
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DHMMSWEEP_WERROR=ON
OCTAVE ?= octave-cli --no-gui --norc --no-history

.PHONY: all deps build test test-cpp test-mcode test-sanitize fuzz-ci demo clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build test-cpp test-mcode

test-cpp:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-mcode:
	$(OCTAVE) --eval "addpath('tests/mcode'); ok = run_tests('$(BUILD)/octave'); exit(~ok)"

# The C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzzer for FUZZ_TIME seconds (clang; own build directories).
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
SANITIZE_FLAGS ?= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DHMMSWEEP_SANITIZE=address,undefined -DHMMSWEEP_OCTAVE=OFF -DHMMSWEEP_WERROR=ON

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) $(SANITIZE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz-ci: deps
	cmake -S . -B $(FUZZ_BUILD) $(SANITIZE_FLAGS) -DHMMSWEEP_FUZZ=ON -DHMMSWEEP_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_TIME)

demo: build
	$(OCTAVE) --eval "addpath('examples'); run_demos('$(BUILD)/octave', '$(BUILD)/demo')"

clean:
	rm -rf $(BUILD)
