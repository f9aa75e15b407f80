# quorv_module(name SOURCES files... [DEPENDS_ON modules...] [DEFINES names...]
# [VERMAGIC text | NO_VERMAGIC] [UNRESOLVED names...]):
# the loadable module <name>.ko in the calling folder's build directory, built from C++ as the
# image is (no PIC, no common symbols, no exceptions, RTTI or unwind tables), merged by `ld -r`
# so that all its code is one ".text" (the lock table is registered against it alone), with
# the record ".gnu.linkonce.this_module", ".modinfo" and "__versions" (the checksum of each
# symbol it uses, from the declarations it was compiled against, and of "module_layout"), and
# the checksums of its own exports; its local C++ names read as the image's
# symbol table writes them (scripts/module-names). scripts/check-module refuses a
# result with relocations other than R_386_32 and R_386_PC32, or with ".ctors"/".init_array"
# (the loader runs no constructor list the build could leave there), and
# scripts/check-module-imports one that uses a symbol neither the image (EXPORT_SYMBOL in its
# sources) nor a module of DEPENDS_ON exports, but the UNRESOLVED ones (a module the loader must refuse).
# Any build can make them: the flags are the image's, not the build's own.
set(QUORV_MODULE_FLAGS -m32 -march=i686 -std=gnu++20 -ffreestanding -fno-exceptions -fno-rtti
	-fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-pie
	-mno-sse -mno-mmx -mno-80387 -fno-omit-frame-pointer -nostdlib -fno-stack-protector
	-fno-strict-aliasing -fno-common -fno-use-cxa-atexit -O2 ${QUORV_WARNINGS}
	-DQUORV_IMAGE=1 -D__KERNEL__=1 -DMODULE=1
	-I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include)
set(QUORV_MODULE_LDS ${CMAKE_SOURCE_DIR}/cmake/module.lds)

# Version checksums (scripts/symbol-crcs) complete a structure that a user only declared from
# every kernel header, compiled once per build with the modules' flags and the image's
# definitions: the same declaration gives the same checksum in the image and in any module.
set(QUORV_SYMBOL_TYPES ${CMAKE_BINARY_DIR}/symbol-types/types.o)
set(QUORV_SYMBOL_CRCS ${CMAKE_SOURCE_DIR}/scripts/symbol-crcs)
if(NOT TARGET quorv_symbol_types)
	file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/quorv/*.h)
	list(SORT headers)
	set(content "// Made by cmake/module.cmake: every kernel header, for the version checksums' types.\n")
	foreach(h ${headers})
		get_filename_component(n ${h} NAME)
		string(APPEND content "#include <quorv/${n}>\n")
	endforeach()
	file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/symbol-types/types.cpp CONTENT "${content}")
	set(flags ${QUORV_MODULE_FLAGS})
	list(REMOVE_ITEM flags -DMODULE=1)
	add_custom_command(OUTPUT ${QUORV_SYMBOL_TYPES}
		COMMAND ${CMAKE_CXX_COMPILER} ${flags} -g -fno-eliminate-unused-debug-types
			-MD -MF ${QUORV_SYMBOL_TYPES}.d -c ${CMAKE_BINARY_DIR}/symbol-types/types.cpp
			-o ${QUORV_SYMBOL_TYPES}
		DEPENDS ${CMAKE_BINARY_DIR}/symbol-types/types.cpp DEPFILE ${QUORV_SYMBOL_TYPES}.d VERBATIM)
	add_custom_target(quorv_symbol_types DEPENDS ${QUORV_SYMBOL_TYPES})
endif()

# The image's exports, gathered from its sources into one file (scripts/image-exports) and
# compiled with the modules' flags: the names a module may use, and the declarations the
# image's checksums come from. Made by quorv_image_exports() once every source folder is in.
set(QUORV_IMAGE_EXPORTS ${CMAKE_BINARY_DIR}/image-exports/exports.o)
function(quorv_image_exports)
	set(dir ${CMAKE_BINARY_DIR}/image-exports)
	get_property(sources GLOBAL PROPERTY QUORV_IMAGE_SOURCES)
	# Host builds also link some modules' sources: those are not the image's.
	get_property(module_sources GLOBAL PROPERTY QUORV_MODULE_SOURCES)
	if(module_sources)
		list(REMOVE_ITEM sources ${module_sources})
	endif()
	list(SORT sources)
	list(JOIN sources "\n" text)
	file(CONFIGURE OUTPUT ${dir}/sources.txt CONTENT "${text}\n")
	set(flags ${QUORV_MODULE_FLAGS})
	list(REMOVE_ITEM flags -DMODULE=1)
	set(script ${CMAKE_SOURCE_DIR}/scripts/image-exports)
	add_custom_command(OUTPUT ${dir}/exports.cpp
		COMMAND ${script} --list ${dir}/sources.txt --view ${CMAKE_SOURCE_DIR}/kernel/exports.cpp
			-o ${dir}/exports.cpp
		DEPENDS ${sources} ${dir}/sources.txt ${script} VERBATIM)
	add_custom_command(OUTPUT ${QUORV_IMAGE_EXPORTS}
		COMMAND ${CMAKE_CXX_COMPILER} ${flags} -g -MD -MF ${QUORV_IMAGE_EXPORTS}.d
			-c ${dir}/exports.cpp -o ${QUORV_IMAGE_EXPORTS}
		DEPENDS ${dir}/exports.cpp DEPFILE ${QUORV_IMAGE_EXPORTS}.d VERBATIM)
	add_custom_target(quorv_image_exports DEPENDS ${QUORV_IMAGE_EXPORTS})
endfunction()

function(quorv_module name)
	cmake_parse_arguments(M "NO_VERMAGIC" "VERMAGIC" "SOURCES;DEPENDS_ON;DEFINES;UNRESOLVED" ${ARGN})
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
#include <quorv/export.h>
QUORV_MODULE_RECORD(\"${name}\");
// The layout of the records the loader reads, checked before anything else.
__QUORV_SYMBOL_REF(module_layout)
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
		set_property(GLOBAL APPEND PROPERTY QUORV_MODULE_SOURCES ${abs})
		add_custom_command(OUTPUT ${obj}
			COMMAND ${CMAKE_CXX_COMPILER} ${QUORV_MODULE_FLAGS} -g ${defs} -MD -MF ${obj}.d -c ${abs} -o ${obj}
			DEPENDS ${abs} DEPFILE ${obj}.d VERBATIM)
		list(APPEND objs ${obj})
	endforeach()
	# The checksums, from the objects' debug information (which the merge then drops).
	add_custom_command(OUTPUT ${dir}/crcs.o
		COMMAND ${QUORV_SYMBOL_CRCS} --types ${QUORV_SYMBOL_TYPES} --versions -o ${dir}/crcs.S ${objs}
		COMMAND ${CMAKE_CXX_COMPILER} -m32 -c ${dir}/crcs.S -o ${dir}/crcs.o
		DEPENDS ${objs} ${QUORV_SYMBOL_CRCS} ${QUORV_SYMBOL_TYPES} quorv_symbol_types VERBATIM)
	set(ko ${CMAKE_CURRENT_BINARY_DIR}/${name}.ko)
	# What the module may use: the image's exports and those of the modules it depends on
	# (defined anywhere in the build, before or after this one). A build without one of
	# them leaves the check to the build that has all.
	set(exporters ${QUORV_IMAGE_EXPORTS})
	set(dep_targets "")
	foreach(d ${M_DEPENDS_ON})
		set(t module_${d})
		list(APPEND exporters
			"$<$<TARGET_EXISTS:${t}>:$<TARGET_PROPERTY:${t},QUORV_MODULE_FILE>>"
			"$<$<NOT:$<TARGET_EXISTS:${t}>>:--without=${d}>")
		list(APPEND dep_targets $<TARGET_NAME_IF_EXISTS:${t}>)
	endforeach()
	set(allowed "")
	foreach(u ${M_UNRESOLVED})
		list(APPEND allowed --allow ${u})
	endforeach()
	# Made beside the objects and moved into place once checked: a refused module leaves no
	# file a later build would take as up to date.
	set(merged ${dir}/${name}.ko)
	add_custom_command(OUTPUT ${ko}
		COMMAND ld -m elf_i386 -r --strip-debug -T ${QUORV_MODULE_LDS} -o ${merged} ${objs} ${dir}/crcs.o
		COMMAND ${CMAKE_SOURCE_DIR}/scripts/module-names $<TARGET_FILE:kallsyms> ${merged}
		COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-module ${merged}
		COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-module-imports ${merged} ${allowed} ${exporters}
		COMMAND ${CMAKE_COMMAND} -E rename ${merged} ${ko}
		DEPENDS ${objs} ${dir}/crcs.o ${QUORV_MODULE_LDS} ${CMAKE_SOURCE_DIR}/scripts/check-module
		${CMAKE_SOURCE_DIR}/scripts/check-module-imports ${QUORV_IMAGE_EXPORTS} ${dep_targets}
		${CMAKE_SOURCE_DIR}/scripts/module-names kallsyms VERBATIM)
	add_custom_target(module_${name} ALL DEPENDS ${ko})
	set_target_properties(module_${name} PROPERTIES QUORV_MODULE_FILE ${ko})
	# The file of each module by name, for the archives that carry chosen modules.
	set_property(GLOBAL PROPERTY QUORV_MODULE_FILE_${name} ${ko})
endfunction()
