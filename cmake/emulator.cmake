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

set(QUORV_EMULATED ${emulate})
if(emulate)
	find_program(QEMU_I386 qemu-i386 REQUIRED)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386})
	# AddressSanitizer's shadow memory does not survive the emulator's address-space layout
	# (its allocator gets memory outside the shadowed range), so emulated fuzzing keeps the
	# undefined-behaviour checks, with array bounds, alone.
	set(QUORV_FUZZ_SANITIZERS undefined,bounds)
else()
	set(QUORV_FUZZ_SANITIZERS address,undefined)
endif()

# A wrapper that runs one i386 host program the way this build runs them (make bench, the fuzz
# tests that go through a shell).
set(QUORV_RUN_I386 ${CMAKE_BINARY_DIR}/run-i386)
if(emulate)
	file(WRITE ${QUORV_RUN_I386} "#!/bin/sh\nexec ${QEMU_I386} \"$@\"\n")
else()
	file(WRITE ${QUORV_RUN_I386} "#!/bin/sh\nexec \"$@\"\n")
endif()
file(CHMOD ${QUORV_RUN_I386} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
	GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
