/*
 * The signal-frame return trampolines at the start of the text: the frames' return
 * addresses point here. sigreturn drops the signal number first; both enter the kernel
 * through int 0x80 so that every register is restored from the frame.
 */
	.text
	.globl __kernel_sigreturn
	.type __kernel_sigreturn, @function
	.balign 32
__kernel_sigreturn:
	.cfi_startproc simple
	.cfi_signal_frame
	.cfi_def_cfa %esp, 4
	popl %eax
	movl $119, %eax
	int $0x80
	nop
	.cfi_endproc
	.size __kernel_sigreturn, . - __kernel_sigreturn

	.globl __kernel_rt_sigreturn
	.type __kernel_rt_sigreturn, @function
	.balign 4
__kernel_rt_sigreturn:
	.cfi_startproc simple
	.cfi_signal_frame
	.cfi_def_cfa %esp, 4
	movl $173, %eax
	int $0x80
	nop
	.cfi_endproc
	.size __kernel_rt_sigreturn, . - __kernel_rt_sigreturn
