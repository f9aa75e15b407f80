/* Suspend to RAM at the lowest level: the registers kept over the sleep, the sleep itself, and
 * the protected-mode landing point the real-mode wake-up program jumps to. */
#include <asm/acpi_wakeup.h>
#include <asm/segment.h>

	.text
	.code32
	.globl wakeup_pmode_return
wakeup_pmode_return:
	movw $__KERNEL_DS, %ax
	movw %ax, %ss
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %fs
	movw %ax, %gs
	lgdt saved_gdt
	lidt saved_idt
	lldt saved_ldt
	ljmp $__KERNEL_CS, $1f
1:
	movl %cr3, %eax			/* flushes what the firmware left in the TLB */
	movl %eax, %cr3
	wbinvd
	movl saved_context_esp, %esp
	cmpl $WAKEUP_MAGIC, saved_magic
	jne bogus_magic
	jmp *saved_eip
bogus_magic:
	jmp bogus_magic

save_registers:
	sgdt saved_gdt
	sidt saved_idt
	sldt saved_ldt
	str saved_tss
	leal 4(%esp), %eax		/* the caller's stack pointer, above our return address */
	movl %eax, saved_context_esp
	movl %ebx, saved_context_ebx
	movl %ebp, saved_context_ebp
	movl %esi, saved_context_esi
	movl %edi, saved_context_edi
	pushfl
	popl saved_context_eflags
	movl $ret_point, saved_eip
	ret

restore_registers:
	movl saved_context_ebp, %ebp
	movl saved_context_ebx, %ebx
	movl saved_context_esi, %esi
	movl saved_context_edi, %edi
	pushl saved_context_eflags
	popfl
	ret

	.globl do_suspend_lowlevel
do_suspend_lowlevel:
	call save_processor_state
	call save_registers
	pushl $3
	call acpi_enter_sleep_state
	addl $4, %esp
	/* Reached on waking, or at once when the firmware did not sleep. */
ret_point:
	call restore_registers
	call restore_processor_state
	call acpi_restore_chipset_state
	ret

	.data
	.balign 4
	.globl saved_magic
saved_magic:	.long 0
saved_eip:	.long 0
saved_gdt:	.word 0
		.long 0
saved_idt:	.word 0
		.long 0
saved_ldt:	.word 0
saved_tss:	.word 0
