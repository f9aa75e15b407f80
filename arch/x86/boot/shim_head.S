/* The boot shim: the multiboot header and the first instructions the loader runs. It
 * builds a zero page and enters startup_32 as a boot loader would. */
#include "multiboot.h"

	.section .boot.header, "a"
	.align 4
multiboot_header:
	.long MULTIBOOT_HEADER_MAGIC
	.long MULTIBOOT_HEADER_FLAGS
	.long -(MULTIBOOT_HEADER_MAGIC + MULTIBOOT_HEADER_FLAGS)

	.section .boot.text, "ax"
	.globl shim_entry
shim_entry:
	cli
	cld
	movl $shim_stack_top, %esp
	pushl %ebx		/* multiboot information */
	pushl %eax		/* loader magic */
	call shim_main
	testl %eax, %eax
	jz 1f
	movl %eax, %esi
	xorl %ebp, %ebp
	movl $phys_startup_32, %eax
	jmp *%eax
1:	hlt
	jmp 1b

	.section .boot.bss, "aw", @nobits
	.align 16
	.space 4096
shim_stack_top:
