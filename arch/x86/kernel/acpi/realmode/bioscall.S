/* intcall(intno, in, out): a BIOS interrupt from the wake-up copy with every register taken
 * from the record `in` and, unless `out` is null, stored back into `out`. Called from 16-bit
 * compiled code, so the return address and arguments are 32-bit. DS = ES = SS. */
	.code16
	.section .text, "ax"
	.globl intcall
intcall:
	pushal
	pushw %ds
	pushw %es
	pushw %fs
	pushw %gs
	movb 44(%esp), %al
	movb %al, 1f + 1		/* the interrupt number is the instruction's operand */
	jmp 0f				/* a jump after changing code ahead */
0:
	movl 48(%esp), %esi
	subl $44, %esp
	movl %esp, %edi
	movl $11, %ecx
	cld
	rep movsl
	popal
	popw %gs
	popw %fs
	popw %es
	popw %ds
	popfl
1:
	int $0x10
	pushfl
	pushw %ds
	pushw %es
	pushw %fs
	pushw %gs
	pushal
	movw %ss, %ax			/* the BIOS keeps SS: it is our segment */
	movw %ax, %ds
	movw %ax, %es
	cld
	movl 96(%esp), %edi
	testl %edi, %edi
	jz 2f
	movl %esp, %esi
	movl $11, %ecx
	rep movsl
2:
	addl $44, %esp
	popw %gs
	popw %fs
	popw %es
	popw %ds
	popal
	retl
