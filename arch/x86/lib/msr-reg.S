/*
 * RDMSR and WRMSR with every general register loaded from and stored back to a set of eight
 * words: EAX, ECX, EDX, EBX, (unused), EBP, ESI, EDI. int f(u32 *regs), the set's address in EAX
 * (the paravirt register convention): 0, or -EIO when the instruction faults, in which case the
 * set is stored back as it was given.
 */
#include <quorv/errno.h>

.macro msr_regs_op name, op
	.text
	.globl \name
	.type \name, @function
\name:
	pushl %ebx
	pushl %ebp
	pushl %esi
	pushl %edi
	pushl $0		/* result */
	pushl %eax		/* regs */
	movl 20(%eax), %ebp
	movl 24(%eax), %esi
	movl 28(%eax), %edi
	movl 4(%eax), %ecx
	movl 8(%eax), %edx
	movl 12(%eax), %ebx
	movl (%eax), %eax
1:	\op
2:	xchgl %eax, (%esp)	/* regs back, EAX kept on the stack */
	movl %ecx, 4(%eax)
	movl %edx, 8(%eax)
	movl %ebx, 12(%eax)
	movl %ebp, 20(%eax)
	movl %esi, 24(%eax)
	movl %edi, 28(%eax)
	popl (%eax)
	popl %eax		/* result */
	popl %edi
	popl %esi
	popl %ebp
	popl %ebx
	ret
3:	movl $-EIO, 4(%esp)
	jmp 2b
	.size \name, . - \name
	.pushsection __ex_table, "a"
	.balign 4
	.long 1b, 3b
	.popsection
.endm

msr_regs_op native_rdmsr_safe_regs, rdmsr
msr_regs_op native_wrmsr_safe_regs, wrmsr
