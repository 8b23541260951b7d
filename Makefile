# Front door over CMake. `make test` and `make demo` are all a newcomer needs.
JOBS ?= $(shell nproc)
# WERROR=ON turns every compiler warning into an error (the CI build does so).
WERROR ?= OFF

.PHONY: all setup build test demo bench bench-peers format clean asan-test tsan-test fuzz install

all: build

setup:
	@scripts/setup

build: setup
	cmake --preset release -DTAVLO_WERROR=$(WERROR) >/dev/null
	cmake --build --preset release -j $(JOBS)
	@cmake --build --preset release --target warm_jit_cache >/dev/null

test: build
	ctest --preset release -j $(JOBS)

# Only what the demo runs: the program, with the extension and the image reader it loads.
demo: setup
	cmake --preset release -DTAVLO_WERROR=$(WERROR) >/dev/null
	cmake --build --preset release -j $(JOBS) --target tavlo
	TAVLO_JIT_CACHE=$(CURDIR)/build/jit-cache build/tavlo demo

# The program, the extension and its libraries, and the Python package, under PREFIX.
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix "$(PREFIX)"

bench: build
	@scripts/bench

# Tavlo side by side with OpenCV, scikit-image, SciPy and libgpiv on the same synthetic pairs
# (bench/peers/compare.py; about ten minutes). Not part of `make test`.
bench-peers:
	@scripts/setup --bench
	cmake --preset release -DTAVLO_WERROR=$(WERROR) >/dev/null
	cmake --build --preset release -j $(JOBS) --target tavlo peers_render \
	    $$(cmake --build --preset release --target help | grep -qw peers_gpiv && echo peers_gpiv)
	@cmake --build --preset release --target warm_jit_cache >/dev/null
	/usr/bin/python3 bench/peers/compare.py --build build

asan-test: setup
	cmake --preset asan -DTAVLO_WERROR=$(WERROR) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -L unit

# The tests that run threads of their own, and only what they need, under ThreadSanitizer.
tsan-test: setup
	cmake --preset tsan -DTAVLO_WERROR=$(WERROR) >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target threads_tests
	ctest --preset tsan -j $(JOBS)

# libFuzzer targets under the sanitizers, FUZZ_SECONDS (default 45) each.
fuzz: setup
	@JOBS=$(JOBS) WERROR=$(WERROR) scripts/fuzz

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format-14 -i

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz
