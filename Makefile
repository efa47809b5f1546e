# The two entry points of the README: `make demo` and `make test`.
JOBS       ?= $(shell nproc)
BUILD      ?= build
ASAN_BUILD ?= build-asan
CMAKE_ARGS ?=
# The fuzz targets: a clang build of their own (fuzz/CMakeLists.txt).
FUZZ_BUILD   ?= build-fuzz
FUZZ_CXX     ?= clang++-19
FUZZ_CC      ?= clang-19
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: all deps configure build format format-check tidy test unit-asan fuzz-build fuzz-smoke fuzz demo bench clean

all: build

deps:
	@bash scripts/deps

configure: deps
	cmake -S . -B $(BUILD) -DTOLVANE_WERROR=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The benchmarks are built only for `make bench`: the tests and the demo do not need them.
test tidy demo: CMAKE_ARGS += -DTOLVANE_BENCH=OFF
bench: CMAKE_ARGS += -DTOLVANE_BENCH=ON

# The C++ sources as .clang-format lays them out: `format` rewrites them, `format-check` fails
# on any file laid out otherwise.
format: deps
	@bash scripts/format

format-check: deps
	@bash scripts/format --check

# clang-tidy over the project's own sources, from the compile database of the configure step
# (it needs nothing built).
tidy: configure
	@bash scripts/tidy $(BUILD) $(JOBS)

# The layout check and clang-tidy, then the unit tests under ASan + UBSan, each fuzz target over its corpus and a short
# fixed-seed run, then every test (unit and end-to-end) of the plain build.
test: format-check tidy build unit-asan fuzz-smoke
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DTOLVANE_WERROR=ON -DTOLVANE_SANITIZE=ON -DTOLVANE_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L unit -j $(JOBS)

fuzz-build: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_C_COMPILER=$(FUZZ_CC)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-smoke: fuzz-build
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each fuzz target (or those named in FUZZ_TARGETS) for FUZZ_SECONDS seconds.
fuzz: fuzz-build
	@bash fuzz/run campaign $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

demo: build
	@bash demo/run $(BUILD)

bench: build
	@bash bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
