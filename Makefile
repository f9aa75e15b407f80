# Drives the three CMake builds: the i386 image (build/kernel), the host tests and benchmarks
# (build/host) and the libFuzzer targets (build/fuzz, clang).
# One job more than processors: a step or a test that mostly waits (a download, a boot whose
# guest waits on the host) leaves its processor to the next.
CPUS := $(shell nproc)
JOBS ?= $(shell echo $$(($(CPUS) + 1)))
# scripts/deps installs ninja and ccache before anything is configured.
CMAKE_Q := cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -Wno-dev \
	-DCMAKE_C_COMPILER_LAUNCHER=$(CURDIR)/scripts/compile-cached \
	-DCMAKE_CXX_COMPILER_LAUNCHER=$(CURDIR)/scripts/compile-cached
# QUORV_EMULATE=ON runs the i386 host programs under qemu-i386 even where they run natively
# (OFF: natively; unset: the configure-time probe decides).
ifdef QUORV_EMULATE
HOST_OPTS := -DQUORV_EMULATE=$(QUORV_EMULATE)
HOST_RECONFIGURE := FORCE
endif
export QUORV_EMULATE

.PHONY: all deps configure build test test-slow test-emulated bench run debug run-build clean FORCE

# `make run` and `make debug` check QEMU's settings (QUORV_CPUS, QUORV_NET, ...) before building:
# one that scripts/run-qemu does not take stops make with its one line.
ifneq ($(filter run debug,$(MAKECMDGOALS)),)
RUN_SETTINGS := $(shell scripts/run-qemu --check 2>&1)
ifneq ($(RUN_SETTINGS),)
$(error $(RUN_SETTINGS))
endif
endif

all: build

deps:
	@scripts/deps

build/kernel/build.ninja:
	@$(CMAKE_Q) -S . -B build/kernel -DQUORV_TARGET=image -DCMAKE_TOOLCHAIN_FILE=cmake/image-toolchain.cmake >/dev/null

build/host/build.ninja: $(HOST_RECONFIGURE)
	@$(CMAKE_Q) -S . -B build/host -DQUORV_TARGET=host $(HOST_OPTS) >/dev/null

build/fuzz/build.ninja: $(HOST_RECONFIGURE)
	@CC=clang CXX=clang++ $(CMAKE_Q) -S . -B build/fuzz -DQUORV_TARGET=fuzz $(HOST_OPTS) >/dev/null

configure: deps
	@$(MAKE) --no-print-directory build/kernel/build.ninja build/host/build.ninja build/fuzz/build.ninja

build: configure
	@cmake --build build/kernel -j $(JOBS)
	@cmake --build build/host -j $(JOBS)
	@cmake --build build/fuzz -j $(JOBS)

# The slow set (label slow: stress runs that load the whole machine) only with `make test-slow`.
# A fuzz target runs for a time: each keeps a processor of its own for all of it.
test: build
	@cd build/host && ctest --output-on-failure -j $(JOBS) -LE slow
	@cd build/fuzz && ctest --output-on-failure -j $(CPUS)

test-slow: build
	@cd build/host && ctest --output-on-failure -L slow

# The host unit tests once more under qemu-i386, the same binaries as `make test` ran natively:
# the emulator puts the stack, the heap and the libraries elsewhere, so a test that depends on
# where they are fails on one of the two. A failed test is not run again: one that fails
# only now and then has a cause to find.
test-emulated: build
	@QUORV_EMULATE=ON scripts/deps
	@cd build/host && QUORV_EMULATE=ON ctest --output-on-failure -j $(JOBS) -L unit

# What a run needs and nothing more: the image, the run initramfs with the product's modules,
# the substitutes (built in build/host, without its test programs) and the container tool.
run-build: deps
	@$(MAKE) --no-print-directory build/kernel/build.ninja build/host/build.ninja
	@cmake --build build/kernel -j $(JOBS) --target corekern
	@cmake --build build/host -j $(JOBS) --target initramfs_busybox

run:
	@$(MAKE) --no-print-directory run-build
	@scripts/run-qemu

debug:
	@$(MAKE) --no-print-directory run-build
	@scripts/run-qemu --debug

# Each benchmark runs the way this machine runs i386 programs (natively or under qemu-i386),
# five repetitions; the run ends with the table of every comparison's ratio (scripts/bench-table).
bench: build
	@scripts/bench-table build/host/tests/bench build/host/run-i386

clean:
	rm -rf build

FORCE:
