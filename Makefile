# The two entry points of the README: `make demo` and `make test`.
JOBS       ?= $(shell nproc)
BUILD      ?= build
ASAN_BUILD ?= build-asan
CMAKE_ARGS ?=

.PHONY: all deps configure build test unit-asan demo bench clean

all: build

deps:
	@bash scripts/deps

configure: deps
	cmake -S . -B $(BUILD) -DTOLVANE_WERROR=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The benchmarks are built only for `make bench`: the tests and the demo do not need them.
test demo: CMAKE_ARGS += -DTOLVANE_BENCH=OFF
bench: CMAKE_ARGS += -DTOLVANE_BENCH=ON

# The unit tests under ASan + UBSan, then every test (unit and end-to-end) of the plain build.
test: build unit-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DTOLVANE_WERROR=ON -DTOLVANE_SANITIZE=ON -DTOLVANE_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L unit -j $(JOBS)

demo: build
	@bash demo/run $(BUILD)

bench: build
	@bash bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
