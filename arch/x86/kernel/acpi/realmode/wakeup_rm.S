/* The real-mode program the firmware jumps to on waking from S3, run from its 16 KiB copy in
 * low memory: it settles in real mode, checks its copy, optionally beeps, calls the video BIOS
 * and sets the boot video mode again, then turns protection and paging back on and jumps into the
 * kernel. The header the kernel fills sits at a fixed offset of the copy. */
#include <asm/acpi_wakeup.h>
#include <asm/segment.h>

#define HDR(field) (WAKEUP_HEADER_OFFSET + (field))

	.section .text.wakeup, "ax"
	.globl wakeup_start
wakeup_start:
	.code16
	cli
	cld
	/* Through protected mode once, so every segment is set up the same way (the code up to
	 * the continuation must end before it: every byte counts). */
	lgdtw %cs:HDR(WH_WAKEUP_GDT)	/* below 1 MiB: a 24-bit base is enough */
	movl %cr0, %eax
	orb $1, %al
	movl %eax, %cr0
	ljmpw $8, $pm16
pm16:
	movw $0x10, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	movw %ax, %fs
	movw %ax, %gs
	movl %cr0, %eax
	andb $0xfe, %al
	movl %eax, %cr0
	jmp header_wakeup_jmp		/* reloads CS with the copy's real-mode segment */

	.org WAKEUP_REALMODE_CONTINUE
realmode:
	movw %cs, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	lidtl realmode_idt
	movl $WAKEUP_STACK_TOP, %esp
	pushl $0
	popfl

	cmpl $WAKEUP_HEADER_SIGNATURE, HDR(WH_SIGNATURE)
	jne bad_copy
	cmpl $WAKEUP_PROGRAM_MARKER, program_marker
	jne bad_copy
	cmpl $WAKEUP_MAGIC, HDR(WH_REAL_MAGIC)
	jne bad_magic

	testl $ACPI_REALMODE_S3_BEEP, HDR(WH_REALMODE_FLAGS)
	jz 1f
	calll wakeup_beep
1:
	/* The firmware's resume may leave write-protected the shadow RAM its video code keeps a
	 * stack in: the host bridge's settings as the system ran, one byte at a time. */
	movzbl WAKEUP_SHADOW_OFFSET + WS_COUNT, %ecx
	movl WAKEUP_SHADOW_OFFSET + WS_ADDRESS, %ebx
	movw $(WAKEUP_SHADOW_OFFSET + WS_VALUES), %si
	jecxz 1f
2:
	movl %ebx, %eax
	andb $0xfc, %al
	movw $0xcf8, %dx
	outl %eax, %dx
	movw %bx, %dx
	andw $3, %dx
	addw $0xcfc, %dx
	lodsb
	outb %al, %dx
	incl %ebx
	loop 2b
1:
	testl $ACPI_REALMODE_S3_BIOS, HDR(WH_REALMODE_FLAGS)
	jz 1f
	lcallw $0xc000, $3
	movw %cs, %ax			/* the video BIOS may leave other segments */
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	movl $WAKEUP_STACK_TOP, %esp
1:
	testl $ACPI_REALMODE_S3_MODE, HDR(WH_REALMODE_FLAGS)
	jz 1f
	movzwl HDR(WH_VIDEO_MODE), %eax
	pushl %eax
	calll wakeup_video_mode
	addl $4, %esp
1:
	movl HDR(WH_PMODE_CR3), %eax
	movl %eax, %cr3
	movl HDR(WH_PMODE_CR4), %eax
	testl %eax, %eax
	jz 1f
	movl %eax, %cr4
1:
	movl HDR(WH_PMODE_EFER_LOW), %eax
	movl HDR(WH_PMODE_EFER_HIGH), %edx
	movl %eax, %ecx
	orl %edx, %ecx
	jz 1f
	movl $0xc0000080, %ecx
	wrmsr
1:
	lgdtl HDR(WH_PMODE_GDT)
	movl HDR(WH_PMODE_CR0), %eax
	movl %eax, %cr0
	jmp header_jmp1			/* the 32-bit far jump into the kernel */

bad_copy:
	hlt
	jmp bad_copy
bad_magic:
	jmp bad_magic

	.balign 4
realmode_idt:
	.word 0x3ff
	.long 0
program_marker:
	.long WAKEUP_PROGRAM_MARKER

	.section .header, "aw"
wakeup_header:
	.word 0				/* video_mode */
header_jmp1:
	.byte 0x66, 0xea
	.long 0				/* pmode_entry */
	.word __KERNEL_CS
	.long 0, 0, 0, 0, 0		/* pmode_cr0, cr3, cr4, efer low and high */
	.quad 0				/* pmode_gdt */
	.long 0				/* realmode_flags */
	.long 0				/* real_magic */
	.word 0				/* trampoline_segment */
	.byte 0
header_wakeup_jmp:
	.byte 0xea
	.word WAKEUP_REALMODE_CONTINUE
	.word 0				/* the copy's segment */
	.quad 0, 0, 0			/* wakeup_gdt */
	.long WAKEUP_HEADER_SIGNATURE
	.org WAKEUP_SIZE - WAKEUP_HEADER_OFFSET
