# The symbol-table test links a table that the build's kallsyms tool made from a symbol list
# (addresses relative to the host's text blocks), and the tool's table code, built -m32 like
# the tests, to make tables while it runs; the benchmark uses that code too.
add_library(kallsyms_encoder STATIC ${CMAKE_SOURCE_DIR}/tools/kallsyms/kallsyms_table.cpp)
target_include_directories(kallsyms_encoder PUBLIC ${CMAKE_SOURCE_DIR}/tools/kallsyms)
target_link_libraries(kallsyms_encoder PRIVATE quorv_flags)

set(KSYM_FIXTURE ${CMAKE_CURRENT_BINARY_DIR}/kallsyms_fixture.S)
add_custom_command(OUTPUT ${KSYM_FIXTURE}
	COMMAND $<TARGET_FILE:kallsyms> --nm ${CMAKE_CURRENT_LIST_DIR}/symbols.nm --prefix fixture_
		--section .data.rel.ro,aw -o ${KSYM_FIXTURE}
	DEPENDS kallsyms ${CMAKE_CURRENT_LIST_DIR}/symbols.nm VERBATIM)
target_sources(unit_kallsyms PRIVATE ${KSYM_FIXTURE})
target_link_libraries(unit_kallsyms PRIVATE kallsyms_encoder)
