/* The shim's real-mode step: from flat 32-bit protected mode down to real mode, interrupt
 * 0x10 with the registers at SHIM_RM_REGS, and back. The 16-bit part is copied below 1 MiB
 * (SHIM_RM_BASE) and addresses itself relative to its start. Paging is off. */
#include "shim_bios.h"

#define SEG_CODE32 0x10  /* the selectors the kernel's start expects */
#define SEG_DATA32 0x18
#define SEG_CODE16 0x20  /* base SHIM_RM_BASE, 64 KiB */
#define SEG_DATA16 0x28  /* base 0, 64 KiB */

#define RM(x) ((x) - shim_rm_start)

	.section .boot.data, "aw"
	.align 8
shim_gdt:
	.quad 0
	.quad 0
	.quad 0x00cf9a000000ffff	/* 0x10: flat code */
	.quad 0x00cf92000000ffff	/* 0x18: flat data */
	.quad 0x00009a000000ffff + (SHIM_RM_BASE << 16)	/* 0x20: 16-bit code */
	.quad 0x000092000000ffff	/* 0x28: 16-bit data */
shim_gdt_end:
shim_saved_esp:
	.long 0

	.section .boot.text, "ax"
	.code32
	.globl shim_realmode_int10
/* void shim_realmode_int10(void): the blob must already be at SHIM_RM_BASE. */
shim_realmode_int10:
	pushal
	movl %esp, shim_saved_esp
	lgdt shim_gdt_descr
	ljmp $SEG_CODE16, $RM(shim_rm_entry16)

shim_back32:
	movl $SEG_DATA32, %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %fs
	movl %eax, %gs
	movl %eax, %ss
	movl shim_saved_esp, %esp
	popal
	ret

	.align 4
shim_gdt_descr:
	.word shim_gdt_end - shim_gdt - 1
	.long shim_gdt

	.globl shim_rm_start, shim_rm_end
	.align 16
shim_rm_start:
	.code16
shim_rm_entry16:
	movw $SEG_DATA16, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %fs
	movw %ax, %gs
	movw %ax, %ss
	movl %cr0, %eax
	andl $~1, %eax
	movl %eax, %cr0
	ljmp $(SHIM_RM_BASE >> 4), $RM(shim_rm_real)
shim_rm_real:
	xorw %ax, %ax
	movw %ax, %ds
	movw %ax, %ss
	movw $SHIM_RM_STACK, %sp
	lidt %cs:RM(shim_rm_idt)
	movl SHIM_RM_REGS + 0, %eax
	movl SHIM_RM_REGS + 4, %ebx
	movl SHIM_RM_REGS + 8, %ecx
	movl SHIM_RM_REGS + 12, %edx
	movl SHIM_RM_REGS + 16, %esi
	movl SHIM_RM_REGS + 20, %edi
	pushw SHIM_RM_REGS + 24
	popw %es
	sti
	int $0x10
	cli
	pushw %ds
	pushl %eax
	xorw %ax, %ax
	movw %ax, %ds
	popl %eax
	movl %eax, SHIM_RM_REGS + 0
	movl %ebx, SHIM_RM_REGS + 4
	movl %ecx, SHIM_RM_REGS + 8
	movl %edx, SHIM_RM_REGS + 12
	movl %esi, SHIM_RM_REGS + 16
	movl %edi, SHIM_RM_REGS + 20
	movw %es, SHIM_RM_REGS + 24
	pushfw
	popw SHIM_RM_REGS + 26
	popw %ax		/* the BIOS's ds, dropped */
	lgdtl %cs:RM(shim_rm_gdt_descr)
	movl %cr0, %eax
	orl $1, %eax
	movl %eax, %cr0
	ljmpl $SEG_CODE32, $shim_back32

	.align 4
shim_rm_idt:
	.word 0x3ff
	.long 0
shim_rm_gdt_descr:
	.word shim_gdt_end - shim_gdt - 1
	.long shim_gdt
shim_rm_end:
	.code32
