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

# Every test (unit and end-to-end), then the unit tests again under ASan + UBSan.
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
