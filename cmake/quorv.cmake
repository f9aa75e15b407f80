# Flags of the three builds and the helpers that collect kernel sources.
# Every warning enabled is an error, on every machine: the same compiler runs here and in CI,
# so a warning never reaches the tree to be found later.
set(QUORV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
	-Wno-sign-compare -Wno-address-of-packed-member -Werror)
# Kernel code: every definition with external linkage has a declaration in view, so that C
# linkage never hides a signature mismatch between a caller and the definition.
set(QUORV_KERNEL_WARNINGS $<$<COMPILE_LANGUAGE:CXX>:-Werror=missing-declarations>)

add_library(quorv_flags INTERFACE)
target_include_directories(quorv_flags INTERFACE
	${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include)

if(QUORV_TARGET STREQUAL "image")
	set(QUORV_IMAGE_FLAGS -m32 -march=i686 -ffreestanding -fno-exceptions -fno-rtti
		-fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-pic -fno-pie
		-mno-sse -mno-mmx -mno-80387 -fno-omit-frame-pointer -nostdlib
		-fstack-protector -fno-strict-aliasing -fno-common -O2 -g)
	target_compile_options(quorv_flags INTERFACE ${QUORV_IMAGE_FLAGS} ${QUORV_WARNINGS}
		$<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>)
	target_compile_definitions(quorv_flags INTERFACE QUORV_IMAGE=1 __KERNEL__=1)
else()
	include(${CMAKE_SOURCE_DIR}/cmake/emulator.cmake)
	# LLD links the host programs: a change to any kernel file relinks every one of them, and
	# the stand-in check reads the link maps it writes. (mold is faster still, but takes
	# archive members for the undefined names of shared libraries too: jemalloc's
	# sched_setaffinity would bring the kernel's scheduler calls into the benchmarks.)
	find_program(QUORV_LLD ld.lld REQUIRED)
	add_link_options(-fuse-ld=lld)
	# Host builds: 32-bit like the image, kernel symbols hidden so that the C library and the
	# shared GoogleTest/benchmark libraries keep binding to the C library's functions.
	target_compile_options(quorv_flags INTERFACE -m32 -fno-builtin -fno-strict-aliasing
		-fvisibility=hidden -g ${QUORV_WARNINGS})
	target_link_options(quorv_flags INTERFACE -m32)
	target_compile_definitions(quorv_flags INTERFACE QUORV_HOST=1 __KERNEL__=1)
	if(QUORV_TARGET STREQUAL "host")
		# Position-dependent code with frame pointers, as in the image: kernel calls are
		# direct, not through position-independent thunks (benchmarks compare like with
		# like), and stack walks find the frames they walk in the image.
		target_compile_options(quorv_flags INTERFACE -fno-pie -fno-omit-frame-pointer)
		# At the traditional i386 base, as GNU ld places it: tests that hand the kernel a
		# user address there find the program's own bytes mapped.
		target_link_options(quorv_flags INTERFACE -no-pie -Wl,--image-base=0x8048000)
	endif()
	if(QUORV_TARGET STREQUAL "fuzz")
		target_compile_options(quorv_flags INTERFACE -fsanitize=fuzzer-no-link,${QUORV_FUZZ_SANITIZERS}
			-fno-sanitize-recover=undefined -O1)
		target_link_options(quorv_flags INTERFACE -fsanitize=${QUORV_FUZZ_SANITIZERS})
	endif()
endif()

# The image: every kernel folder's objects go into one object library, linked by
# arch/x86/boot. The host builds: one static library per kernel folder (kern_<folder>), which
# test binaries link as one group, so that only the objects a test reaches are linked.
if(QUORV_TARGET STREQUAL "image")
	add_library(quorv_kernel OBJECT)
	target_link_libraries(quorv_kernel PUBLIC quorv_flags)
	target_compile_options(quorv_kernel PRIVATE ${QUORV_KERNEL_WARNINGS})
endif()

# The host library of the calling folder ("lib/decompress" -> kern_lib_decompress).
function(quorv_folder_library out)
	file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
	string(REPLACE "/" "_" name "kern_${rel}")
	set(${out} ${name} PARENT_SCOPE)
endfunction()

# quorv_sources([HARDWARE files...]): every .cpp (and, in the image, .S) file of the calling
# folder. HARDWARE files only work on the machine itself (privileged instructions, real-mode
# code) and stay out of the host library. A file named pending_*.cpp is a placeholder: the
# simplest sound form of a service not built yet, deleted when the real code lands. Unless it is
# also HARDWARE, it is part of the host library like any other file.
function(quorv_sources)
	cmake_parse_arguments(Q "" "" "HARDWARE" ${ARGN})
	if(Q_UNPARSED_ARGUMENTS)
		message(FATAL_ERROR "quorv_sources: unknown arguments ${Q_UNPARSED_ARGUMENTS}")
	endif()
	file(GLOB cpp CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
	file(GLOB asm CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
	file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
	# Every build knows the image's sources: modules are checked against their exports.
	set_property(GLOBAL APPEND PROPERTY QUORV_IMAGE_SOURCES ${cpp})
	foreach(f ${cpp} ${asm})
		get_filename_component(name ${f} NAME)
		if(name MATCHES "^pending_")
			set_property(GLOBAL APPEND PROPERTY QUORV_PLACEHOLDERS ${rel}/${name})
		endif()
	endforeach()
	if(QUORV_TARGET STREQUAL "image")
		target_sources(quorv_kernel PRIVATE ${cpp} ${asm})
		return()
	endif()
	foreach(f ${Q_HARDWARE})
		if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
			message(FATAL_ERROR "quorv_sources: no ${f} in ${CMAKE_CURRENT_SOURCE_DIR}")
		endif()
		list(REMOVE_ITEM cpp ${CMAKE_CURRENT_SOURCE_DIR}/${f})
	endforeach()
	if(NOT cpp)
		return()
	endif()
	quorv_folder_library(lib)
	add_library(${lib} STATIC ${cpp})
	target_link_libraries(${lib} PUBLIC quorv_flags)
	target_compile_options(${lib} PRIVATE ${QUORV_KERNEL_WARNINGS})
	set_property(GLOBAL APPEND PROPERTY QUORV_KERNEL_LIBS ${lib})
	set_property(TARGET ${lib} PROPERTY QUORV_SOURCE_FOLDER ${rel})
endfunction()

# Links the calling folder's host library against outside libraries (zlib).
function(quorv_folder_link)
	if(QUORV_TARGET STREQUAL "image")
		set_property(GLOBAL APPEND PROPERTY QUORV_IMAGE_LIBS ${ARGN})
	else()
		quorv_folder_library(lib)
		target_link_libraries(${lib} PUBLIC ${ARGN})
	endif()
endfunction()
