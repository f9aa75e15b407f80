# Whether this machine runs i386 programs. Some build machines' kernels refuse them ("Exec
# format error"); there every i386 host program (unit tests, fuzz targets, benchmarks) runs
# through the user-mode emulator instead. QUORV_EMULATE=ON (CMake option or environment
# variable) forces the emulated path on a machine that runs them natively.
if(DEFINED ENV{QUORV_EMULATE} AND NOT DEFINED QUORV_EMULATE)
	set(QUORV_EMULATE $ENV{QUORV_EMULATE})
endif()
set(QUORV_EMULATE "${QUORV_EMULATE}" CACHE STRING "run i386 host programs under qemu-i386: ON, OFF or empty (probe)")

if(QUORV_EMULATE STREQUAL "")
	set(probe_dir ${CMAKE_BINARY_DIR}/i386-probe)
	file(MAKE_DIRECTORY ${probe_dir})
	file(WRITE ${probe_dir}/probe.c "int main(void) { return 0; }\n")
	execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 probe.c -o probe
		WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
	if(NOT built EQUAL 0)
		message(FATAL_ERROR "cannot build an i386 program: is g++-multilib installed (scripts/deps)?")
	endif()
	execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
	if(ran EQUAL 0)
		set(emulate OFF)
	else()
		set(emulate ON)
	endif()
	message(STATUS "i386 programs run natively: ${ran} -> emulate ${emulate}")
else()
	set(emulate ${QUORV_EMULATE})
endif()
# What this build chose, ON or OFF, for scripts that read the cache (.ci/run).
if(emulate)
	set(QUORV_EMULATED ON CACHE INTERNAL "i386 host programs run under qemu-i386")
else()
	set(QUORV_EMULATED OFF CACHE INTERNAL "i386 host programs run under qemu-i386")
endif()

# Fuzz targets run with AddressSanitizer and the undefined-behaviour checks everywhere. Under
# the emulator the leak check makes libFuzzer hang at exit, and the default quarantine of
# freed blocks exhausts the emulated 32-bit address space (the allocator then hands out memory
# outside the shadowed range): there the leak check is off and the quarantine small.
set(QUORV_FUZZ_SANITIZERS address,undefined)
if(emulate)
	find_program(QEMU_I386 qemu-i386 REQUIRED)
	set(QUORV_FUZZ_ASAN_OPTIONS detect_leaks=0:quarantine_size_mb=16)
else()
	find_program(QEMU_I386 qemu-i386)
	if(NOT QEMU_I386)
		set(QEMU_I386 qemu-i386)
	endif()
	set(QUORV_FUZZ_ASAN_OPTIONS "")
endif()

# The wrapper through which every i386 host program runs (CTest's unit tests, make bench, the
# fuzz tests, build steps): natively or under qemu-i386, as this build was configured. In the
# host build QUORV_EMULATE in the environment of the run chooses again (ON: the emulator, OFF:
# natively), so the same unit test binaries run both ways on a machine that runs i386 programs.
# The fuzz build's choice is fixed: its sanitizer options are built in for one of the two.
# The program learns from QUORV_EMULATED that it runs under the emulator.
set(QUORV_RUN_I386 ${CMAKE_BINARY_DIR}/run-i386)
if(emulate)
	set(QUORV_RUN_EMULATED 1)
else()
	set(QUORV_RUN_EMULATED 0)
endif()
if(QUORV_TARGET STREQUAL "host")
	set(QUORV_RUN_CHOOSES 1)
else()
	set(QUORV_RUN_CHOOSES 0)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/run-i386.in ${QUORV_RUN_I386} @ONLY
	FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
	WORLD_READ WORLD_EXECUTE)
