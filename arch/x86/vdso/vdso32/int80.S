/* The vDSO for processors without sysenter: system calls go through int 0x80. */
#include "sigreturn.S"
#include "note.S"

	.text
	.globl __kernel_vsyscall
	.type __kernel_vsyscall, @function
	.balign 4
__kernel_vsyscall:
	.cfi_startproc
	int $0x80
	ret
	.cfi_endproc
	.size __kernel_vsyscall, . - __kernel_vsyscall
