# Flags of the three builds and the helpers that collect kernel sources.
set(QUORV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
	-Wno-sign-compare -Wno-address-of-packed-member)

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
	# Host builds: 32-bit like the image, kernel symbols hidden so that the C library and the
	# shared GoogleTest/benchmark libraries keep binding to the C library's functions.
	target_compile_options(quorv_flags INTERFACE -m32 -fno-builtin -fno-strict-aliasing
		-fvisibility=hidden -g ${QUORV_WARNINGS})
	target_link_options(quorv_flags INTERFACE -m32)
	target_compile_definitions(quorv_flags INTERFACE QUORV_HOST=1 __KERNEL__=1)
	if(QUORV_TARGET STREQUAL "fuzz")
		target_compile_options(quorv_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
			-fno-sanitize-recover=undefined -O1)
		target_link_options(quorv_flags INTERFACE -fsanitize=address,undefined)
	else()
		target_compile_options(quorv_flags INTERFACE -O2)
	endif()
endif()

# Kernel code of every folder goes into one library (image objects, or the host archive).
if(QUORV_TARGET STREQUAL "image")
	add_library(quorv_kernel OBJECT)
else()
	add_library(quorv_kernel STATIC)
endif()
target_link_libraries(quorv_kernel PUBLIC quorv_flags)
set_target_properties(quorv_kernel PROPERTIES LINKER_LANGUAGE CXX)

# quorv_sources(): every .cpp (and, in the image, .S) file of the calling folder.
# IMAGE_ONLY files touch the hardware and have host versions under tests/unit/support.
function(quorv_sources)
	cmake_parse_arguments(Q "" "" "IMAGE_ONLY" ${ARGN})
	file(GLOB cpp CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
	file(GLOB asm CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
	if(QUORV_TARGET STREQUAL "image")
		target_sources(quorv_kernel PRIVATE ${cpp} ${asm})
	else()
		foreach(f ${Q_IMAGE_ONLY})
			list(REMOVE_ITEM cpp ${CMAKE_CURRENT_SOURCE_DIR}/${f})
		endforeach()
		target_sources(quorv_kernel PRIVATE ${cpp})
	endif()
endfunction()
