# Writes VDSO32_NOTE_MASK, the offset of the note mask word in the vDSO images (prelinked at 0,
# so an address is an offset), as a read-only word; the two images must agree.
set(offset "")
foreach(image ${INT80} ${SYSENTER})
	execute_process(COMMAND nm ${image} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
	string(REGEX MATCH "([0-9a-f]+) [a-zA-Z] VDSO32_NOTE_MASK" found "${syms}")
	if(NOT rc EQUAL 0 OR NOT found)
		message(FATAL_ERROR "no VDSO32_NOTE_MASK in ${image}")
	endif()
	if(offset AND NOT offset STREQUAL CMAKE_MATCH_1)
		message(FATAL_ERROR "the vDSO images put the note mask at different offsets")
	endif()
	set(offset ${CMAKE_MATCH_1})
endforeach()
file(WRITE ${OUT} "\t.section .rodata, \"a\"\n\t.balign 4\n\t.globl VDSO32_NOTE_MASK\n"
	"VDSO32_NOTE_MASK:\n\t.long 0x${offset}\n\t.section .note.GNU-stack, \"\", @progbits\n")
