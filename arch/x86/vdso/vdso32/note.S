/*
 * The image's notes: the kernel version it came with, and the hardware-capability note that
 * names "nosegneg" (bit 1), whose mask a hypervisor guest may set.
 */
	.pushsection .note.Quorv, "a", @note
	.balign 4
	.long 6			/* name size */
	.long 4			/* descriptor size */
	.long 0			/* type */
	.asciz "Quorv"
	.balign 4
	.long QUORV_VERSION_CODE
	.balign 4
	.popsection

	.pushsection .note.GNU-hwcap, "a", @note
	.balign 4
	.long 4			/* name size */
	.long 18		/* descriptor size */
	.long 2			/* type: hardware capabilities */
	.asciz "GNU"
	.balign 4
	.long 1			/* one capability */
VDSO32_NOTE_MASK:		/* local: the kernel learns its offset at build time */
	.long 0			/* mask */
	.byte 1			/* bit 1 */
	.asciz "nosegneg"
	.balign 4
	.popsection
