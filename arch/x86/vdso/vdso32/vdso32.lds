/*
 * The vDSO image: one read-and-execute page prelinked at 0, the dynamic tables first and the
 * stubs at 0x400, where the kernel's signal code expects the return trampolines.
 */
ENTRY(__kernel_vsyscall)

SECTIONS
{
	. = SIZEOF_HEADERS;

	.hash		: { *(.hash) }			:text
	.gnu.hash	: { *(.gnu.hash) }
	.dynsym		: { *(.dynsym) }
	.dynstr		: { *(.dynstr) }
	.gnu.version	: { *(.gnu.version) }
	.gnu.version_d	: { *(.gnu.version_d) }
	.gnu.version_r	: { *(.gnu.version_r) }

	.note		: { *(.note.*) }		:text	:note
	.eh_frame_hdr	: { *(.eh_frame_hdr) }		:text	:eh_frame_hdr
	.eh_frame	: { KEEP (*(.eh_frame)) }	:text
	.dynamic	: { *(.dynamic) }		:text	:dynamic
	.rodata		: { *(.rodata*) }		:text
	.data		: { *(.data*) *(.sdata*) *(.got.plt) *(.got) *(.bss*) *(.dynbss*) }

	. = ASSERT(. <= 0x400, "vDSO tables overlap the text");
	. = 0x400;
	.text		: { *(.text*) }			:text	=0x90909090

	/DISCARD/	: { *(.comment) *(.note.GNU-stack) }
}

PHDRS
{
	text		PT_LOAD FLAGS(5) FILEHDR PHDRS;	/* read and execute */
	dynamic		PT_DYNAMIC FLAGS(4);
	note		PT_NOTE FLAGS(4);
	eh_frame_hdr	PT_GNU_EH_FRAME;
}

VERSION
{
	QUORV_2.5 {
	global:
		__kernel_vsyscall;
		__kernel_sigreturn;
		__kernel_rt_sigreturn;
	local: *;
	};
}
