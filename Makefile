# Plovik: `make test` and `make run` do all set-up on a fresh Debian 12 machine.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DPLOVIK_WERROR=ON -DPLOVIK_BUILD_BENCHMARKS=ON
FUZZ_SECONDS ?= 60

.PHONY: deps configure build test run fuzz bench format clean

deps:
	./scripts/install-deps
	./scripts/install-test-fixtures

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) \
	  $(shell command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -L unit -j $(JOBS) --output-on-failure --no-tests=error
	cd $(BUILD) && ctest -L integration -j $(JOBS) --output-on-failure --no-tests=ignore
	cd $(BUILD) && ctest -L bench --output-on-failure --no-tests=ignore

run: build
	./scripts/run

bench: build
	./scripts/run-benchmarks $(BUILD)

# libFuzzer targets, built with clang into their own tree; each runs FUZZ_SECONDS.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DPLOVIK_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	./scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
