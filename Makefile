# Drives the two CMake builds: the i386 image (build/kernel) and the host tests (build/host),
# plus the libFuzzer targets (build/fuzz, clang).
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
CMAKE_Q := cmake -G "$(GEN)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -Wno-dev

.PHONY: all deps configure build test bench run debug clean

all: build

deps:
	@scripts/deps

build/kernel/build.ninja build/kernel/Makefile:
	@$(CMAKE_Q) -S . -B build/kernel -DQUORV_TARGET=image -DCMAKE_TOOLCHAIN_FILE=cmake/image-toolchain.cmake >/dev/null

build/host/build.ninja build/host/Makefile:
	@$(CMAKE_Q) -S . -B build/host -DQUORV_TARGET=host >/dev/null

build/fuzz/build.ninja build/fuzz/Makefile:
	@CC=clang CXX=clang++ $(CMAKE_Q) -S . -B build/fuzz -DQUORV_TARGET=fuzz >/dev/null

configure: deps
	@$(MAKE) --no-print-directory build/kernel/$(if $(filter Ninja,$(GEN)),build.ninja,Makefile) \
		build/host/$(if $(filter Ninja,$(GEN)),build.ninja,Makefile) \
		build/fuzz/$(if $(filter Ninja,$(GEN)),build.ninja,Makefile)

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
