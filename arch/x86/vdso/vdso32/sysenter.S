/*
 * The vDSO for processors with sysenter. The kernel returns with sysexit to SYSENTER_RETURN
 * with the user stack in ECX, so ECX, EDX and EBP are saved here and EBP carries the stack
 * pointer (the sixth argument lies at it). A call restarted after a signal resumes at the
 * jump two bytes before SYSENTER_RETURN, which enters again with the saved registers.
 */
#include "sigreturn.S"
#include "note.S"

	.text
	.globl __kernel_vsyscall
	.type __kernel_vsyscall, @function
	.balign 4
__kernel_vsyscall:
	.cfi_startproc
	pushl %ecx
	.cfi_adjust_cfa_offset 4
	pushl %edx
	.cfi_adjust_cfa_offset 4
	pushl %ebp
	.cfi_adjust_cfa_offset 4
.Lenter_kernel:
	movl %esp, %ebp
	sysenter
	.space 7, 0x90
	jmp .Lenter_kernel
	.globl SYSENTER_RETURN
SYSENTER_RETURN:
	popl %ebp
	.cfi_adjust_cfa_offset -4
	popl %edx
	.cfi_adjust_cfa_offset -4
	popl %ecx
	.cfi_adjust_cfa_offset -4
	ret
	.cfi_endproc
	.size __kernel_vsyscall, . - __kernel_vsyscall
