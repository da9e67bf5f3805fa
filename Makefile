# Two commands do all the set-up on a fresh Debian machine:
#   make test   installs what is missing, builds everything, runs the C++ and m-code tests
#   make demo   builds the modules and runs the demos
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DHMMSWEEP_WERROR=ON
OCTAVE ?= octave-cli --no-gui --norc --no-history

.PHONY: all deps build test test-cpp test-mcode demo clean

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

demo: build
	$(OCTAVE) --eval "addpath('examples'); run_demos('$(BUILD)/octave', '$(BUILD)/demo')"

clean:
	rm -rf $(BUILD)
