# Every kernel header compiles on its own: one generated translation unit per header, built
# with the image's flags into an object library that nothing links. A header that leans on
# what its includers happened to include first fails the build here.
file(GLOB_RECURSE QUORV_HEADERS RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
	include/*.h arch/*.h init/*.h kernel/*.h mm/*.h lib/*.h fs/*.h ipc/*.h security/*.h
	crypto/*.h block/*.h net/*.h drivers/*.h)
# The system-call list is not a header of its own: each includer expands it with its macros.
list(REMOVE_ITEM QUORV_HEADERS arch/x86/include/asm/syscall_list.h)
list(SORT QUORV_HEADERS)
set(header_units "")
foreach(header ${QUORV_HEADERS})
	string(MAKE_C_IDENTIFIER ${header} unit)
	set(unit ${CMAKE_BINARY_DIR}/header-check/${unit}.cpp)
	file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
	list(APPEND header_units ${unit})
endforeach()
add_library(quorv_header_check OBJECT ${header_units})
target_link_libraries(quorv_header_check PRIVATE quorv_flags)
target_include_directories(quorv_header_check PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(quorv_header_check PRIVATE ${QUORV_KERNEL_WARNINGS})
