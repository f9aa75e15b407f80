/* The real-mode start of a secondary CPU, copied to 0x6000 before it is woken: it marks that
 * it ran, loads the boot descriptor table and jumps to the 32-bit entry in protected mode. */
#include <asm/layout.h>
#include <asm/segment.h>

	.section .rodata, "a"
	.balign 16
	.globl trampoline_data, trampoline_end
trampoline_data:
	.code16
	wbinvd
	mov %cs, %ax			/* the data we reach lies in this segment */
	mov %ax, %ds
	cli
	movl $0xa5a5a5a5, trampoline_data - trampoline_data
	lidtl tr_idt_descr - trampoline_data
	lgdtl tr_gdt_descr - trampoline_data
	xor %ax, %ax
	inc %ax
	lmsw %ax			/* protection on, paging still off */
	ljmpl $__BOOT_CS, $(startup_32_smp - __PAGE_OFFSET)
	.code32
tr_gdt_descr:
	.word 4 * 8 - 1
	.long boot_gdt - __PAGE_OFFSET
tr_idt_descr:
	.word 0
	.long 0
trampoline_end:
