# Drives the three CMake builds: the i386 image (build/kernel), the host tests and benchmarks
# (build/host) and the libFuzzer targets (build/fuzz, clang).
JOBS ?= $(shell nproc)
# scripts/deps installs ninja before anything is configured.
CMAKE_Q := cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -Wno-dev

.PHONY: all deps configure build test bench run debug clean

all: build

deps:
	@scripts/deps

build/kernel/build.ninja:
	@$(CMAKE_Q) -S . -B build/kernel -DQUORV_TARGET=image -DCMAKE_TOOLCHAIN_FILE=cmake/image-toolchain.cmake >/dev/null

build/host/build.ninja:
	@$(CMAKE_Q) -S . -B build/host -DQUORV_TARGET=host >/dev/null

build/fuzz/build.ninja:
	@CC=clang CXX=clang++ $(CMAKE_Q) -S . -B build/fuzz -DQUORV_TARGET=fuzz >/dev/null

configure: deps
	@$(MAKE) --no-print-directory build/kernel/build.ninja build/host/build.ninja build/fuzz/build.ninja

build: configure
	@cmake --build build/kernel -j $(JOBS)
	@cmake --build build/host -j $(JOBS)
	@cmake --build build/fuzz -j $(JOBS)

test: build
	@cd build/host && ctest --output-on-failure -j $(JOBS)
	@cd build/fuzz && ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run-qemu

debug: build
	@scripts/run-qemu --debug

bench: build
	@for b in build/host/tests/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf build
