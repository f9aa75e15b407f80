/* Returns to user mode (placeholder: the bare instructions until the entry code is built). */
	.text
	.globl native_iret
	.type native_iret, @function
native_iret:
	iret
	.size native_iret, . - native_iret

	.globl native_irq_enable_sysexit
	.type native_irq_enable_sysexit, @function
native_irq_enable_sysexit:
	sti
	sysexit
	.size native_irq_enable_sysexit, . - native_irq_enable_sysexit
