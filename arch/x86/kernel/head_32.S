/* Entry of the image. For now it only stops the processor: the boot path comes next. */
	.section .head.text, "ax"
	.globl startup_32
startup_32:
	cli
1:	hlt
	jmp 1b

	.globl phys_startup_32
	.set phys_startup_32, startup_32 - 0xc0000000
