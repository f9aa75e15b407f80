# quorv_module(name SOURCES files... [DEPENDS_ON modules...] [DEFINES names...]
# [VERMAGIC text | NO_VERMAGIC]):
# the loadable module <name>.ko in the calling folder's build directory, built from C++ as the
# image is (no PIC, no common symbols, no exceptions, RTTI or unwind tables), merged by `ld -r`
# so that all its code is one ".text" (the lock table is registered against it alone), with
# the record ".gnu.linkonce.this_module" and ".modinfo"; its local C++ names read as the image's
# symbol table writes them (scripts/module-names). scripts/check-module refuses a
# result with relocations other than R_386_32 and R_386_PC32, or with ".ctors"/".init_array"
# (the loader runs no constructor list the build could leave there). Any build can make them:
# the flags are the image's, not the build's own.
set(QUORV_MODULE_FLAGS -m32 -march=i686 -std=gnu++20 -ffreestanding -fno-exceptions -fno-rtti
	-fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-pie
	-mno-sse -mno-mmx -mno-80387 -fno-omit-frame-pointer -nostdlib -fno-stack-protector
	-fno-strict-aliasing -fno-common -fno-use-cxa-atexit -O2 ${QUORV_WARNINGS}
	-DQUORV_IMAGE=1 -D__KERNEL__=1 -DMODULE=1
	-I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include)
set(QUORV_MODULE_LDS ${CMAKE_SOURCE_DIR}/cmake/module.lds)

function(quorv_module name)
	cmake_parse_arguments(M "NO_VERMAGIC" "VERMAGIC" "SOURCES;DEPENDS_ON;DEFINES" ${ARGN})
	set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.mod)
	# The record and the module information.
	set(info "")
	if(NOT M_NO_VERMAGIC)
		if(M_VERMAGIC)
			string(APPEND info "QUORV_MODINFO(vermagic, \"${M_VERMAGIC}\");\n")
		else()
			string(APPEND info "QUORV_MODINFO(vermagic, VERMAGIC_STRING);\n")
		endif()
	endif()
	string(REPLACE ";" "," deps "${M_DEPENDS_ON}")
	string(APPEND info "QUORV_MODINFO(depends, \"${deps}\");\n")
	file(GENERATE OUTPUT ${dir}/record.cpp CONTENT
"// Made by quorv_module: the record and the version magic of ${name}.
#include <quorv/module.h>
#include <quorv/vermagic.h>
QUORV_MODULE_RECORD(\"${name}\");
${info}")
	set(defs "")
	foreach(d ${M_DEFINES})
		list(APPEND defs -D${d})
	endforeach()
	set(objs "")
	foreach(src ${M_SOURCES} ${dir}/record.cpp)
		get_filename_component(base ${src} NAME_WE)
		set(obj ${dir}/${base}.o)
		get_filename_component(abs ${src} ABSOLUTE)
		add_custom_command(OUTPUT ${obj}
			COMMAND ${CMAKE_CXX_COMPILER} ${QUORV_MODULE_FLAGS} ${defs} -MD -MF ${obj}.d -c ${abs} -o ${obj}
			DEPENDS ${abs} DEPFILE ${obj}.d VERBATIM)
		list(APPEND objs ${obj})
	endforeach()
	set(ko ${CMAKE_CURRENT_BINARY_DIR}/${name}.ko)
	add_custom_command(OUTPUT ${ko}
		COMMAND ld -m elf_i386 -r --strip-debug -T ${QUORV_MODULE_LDS} -o ${ko} ${objs}
		COMMAND ${CMAKE_SOURCE_DIR}/scripts/module-names $<TARGET_FILE:kallsyms> ${ko}
		COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-module ${ko}
		DEPENDS ${objs} ${QUORV_MODULE_LDS} ${CMAKE_SOURCE_DIR}/scripts/check-module
		${CMAKE_SOURCE_DIR}/scripts/module-names kallsyms VERBATIM)
	add_custom_target(module_${name} ALL DEPENDS ${ko})
endfunction()
