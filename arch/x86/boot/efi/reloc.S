/* The loader needs no relocation, but the firmware loads an image at an address of its own
 * choosing only when the image has a relocation directory: one empty block of it. */
	.section .efi.reloc, "a"
	.long 0		/* page */
	.long 10	/* block size: the header and one entry */
	.word 0		/* an entry that relocates nothing */

	.section .note.GNU-stack, "", @progbits
