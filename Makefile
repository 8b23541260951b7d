# Front door over CMake. `make test` and `make demo` are all a newcomer needs.
JOBS ?= $(shell nproc)

.PHONY: all setup build test demo bench format clean asan-test fuzz

all: build

setup:
	@scripts/setup

build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@cmake --build --preset release --target warm_jit_cache >/dev/null

test: build
	ctest --preset release -j $(JOBS)

demo: build
	@if [ -x build/tavlo ]; then build/tavlo demo; else echo "demo: the tavlo program is not built yet" >&2; exit 1; fi

bench: build
	@scripts/bench

asan-test: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -L unit

# libFuzzer targets under the sanitizers, FUZZ_SECONDS (default 45) each.
fuzz: setup
	@JOBS=$(JOBS) scripts/fuzz

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format-14 -i

clean:
	rm -rf build build-debug build-asan build-fuzz
