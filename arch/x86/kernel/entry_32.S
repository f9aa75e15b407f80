/*
 * The low-level entry code: the int 0x80 system-call entry, the external-interrupt and
 * system-vector stubs, the exception stubs with their common error_code body, the
 * breakpoint, debug and NMI entries, and the return path they all share. Every entry builds a pt_regs frame on the current kernel stack; C handlers are
 * called with their arguments on the stack.
 */
#include <asm/entry_offsets.h>
#include <asm/irq_vectors.h>
#include <asm/layout.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <quorv/audit_arch.h>
#include <quorv/lock_balance.h>
#include <quorv/errno.h>

#define STACK_SEG_32BIT 0x00400000	/* default-size bit of a stack segment's attributes */
#define SYSCALL_ARG_BYTES 24		/* the six argument words copied for a handler */

#define ENTRY(name) \
	.globl name; \
	.type name, @function; \
	.p2align 4; \
name:
#define END(name) .size name, . - name

/* An instruction at `from` that may fault resumes at `to`. */
.macro EXTABLE from, to
	.pushsection __ex_table, "a"
	.balign 4
	.long \from, \to
	.popsection
.endm

/* The interrupt flag and the exits go through the paravirt tables, each a recorded site that
 * boot-time patching may rewrite: the slot's type, the site's length, the registers the
 * replacement may change. The interrupt-flag slots may change EAX and EDX; EDX (and ECX, for
 * a guest's thunk) are kept around the call, so the entry code loses EAX only. */
.macro PV_RECORD type, clobbers
	.pushsection .parainstructions, "a"
	.balign 4
	.long 771b
	.byte \type
	.byte 772b - 771b
	.short \clobbers
	.popsection
.endm

.macro PV_IRQ_CALL type, slot
771:	pushl %ecx
	pushl %edx
	call *%cs:(pv_irq_ops + \slot)
	popl %edx
	popl %ecx
772:	PV_RECORD \type, PV_CLBR_EAX
.endm

.macro PV_EXIT type, slot
771:	jmp *%cs:(pv_cpu_ops + \slot)
772:	PV_RECORD \type, PV_CLBR_NONE
.endm

#define DISABLE_INTERRUPTS PV_IRQ_CALL PV_TYPE_irq_disable, PV_IRQ_irq_disable
#define ENABLE_INTERRUPTS PV_IRQ_CALL PV_TYPE_irq_enable, PV_IRQ_irq_enable
#define INTERRUPT_RETURN PV_EXIT PV_TYPE_iret, PV_CPU_iret
#define ENABLE_INTERRUPTS_SYSEXIT PV_EXIT PV_TYPE_irq_enable_sysexit, PV_CPU_irq_enable_sysexit

#define GET_THREAD_INFO(reg) \
	movl $-THREAD_SIZE, reg; \
	andl %esp, reg

.macro SAVE_ALL
	cld
	pushl %gs
	pushl %fs
	pushl %es
	pushl %ds
	pushl %eax
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %edx
	pushl %ecx
	pushl %ebx
	movl $(__USER_DS), %edx
	movl %edx, %ds
	movl %edx, %es
	movl $(__KERNEL_PERCPU), %edx
	movl %edx, %fs
	movl $(__KERNEL_STACK_CANARY), %edx
	movl %edx, %gs
.endm

.macro RESTORE_INT_REGS
	popl %ebx
	popl %ecx
	popl %edx
	popl %esi
	popl %edi
	popl %ebp
	popl %eax
.endm

/* A selector the processor refuses on the way out becomes the null selector. */
.macro RESTORE_REGS pop=0
	RESTORE_INT_REGS
1:	popl %ds
2:	popl %es
3:	popl %fs
4:	popl %gs
	addl $(4 + \pop), %esp
	.pushsection .text.fixup, "ax"
5:	movl $0, (%esp)
	jmp 1b
6:	movl $0, (%esp)
	jmp 2b
7:	movl $0, (%esp)
	jmp 3b
8:	movl $0, (%esp)
	jmp 4b
	.popsection
	EXTABLE 1b, 5b
	EXTABLE 2b, 6b
	EXTABLE 3b, 7b
	EXTABLE 4b, 8b
.endm

/* On the espfix stack (SS = 0xd0) with DS and ES usable: move to the flat kernel stack at
 * the same linear address. Changes EAX and EBX. */
.macro FIXUP_ESPFIX_STACK
	movl %fs:per_cpu__this_cpu_off, %ebx	/* this CPU's descriptor table */
	addl $per_cpu__gdt_page, %ebx
	movb GDT_ENTRY_ESPFIX_SS * 8 + 4(%ebx), %al
	movb GDT_ENTRY_ESPFIX_SS * 8 + 7(%ebx), %ah
	shll $16, %eax
	movw GDT_ENTRY_ESPFIX_SS * 8 + 2(%ebx), %ax
	addl %esp, %eax
	pushl $(__KERNEL_DS)
	pushl %eax
	lss (%esp), %esp
.endm

.macro UNWIND_ESPFIX_STACK
	movl %ss, %eax
	cmpw $(__ESPFIX_SS), %ax
	jne 27f
	movl $(__KERNEL_DS), %eax
	movl %eax, %ds
	movl %eax, %es
	FIXUP_ESPFIX_STACK
27:
.endm

/* The test image's lock-balance check (null hooks in the delivered image): no spinlock may
 * stay held on the way back to user mode. Interrupts are off; EAX, ECX and EDX are free. */
.macro CHECK_LOCK_BALANCE
	movl lock_balance, %ecx
	testl %ecx, %ecx
	je .Llock_balance_done\@
	movl %esp, %eax
	pushl %eax
	call *LOCK_BALANCE_USER_RETURN(%ecx)
	addl $4, %esp
.Llock_balance_done\@:
.endm

	.text

/* The shared return path. */
ENTRY(ret_from_exception)
ENTRY(ret_from_intr)
	GET_THREAD_INFO(%ebp)
	.globl check_userspace
check_userspace:
	movl PT_EFLAGS(%esp), %eax	/* EFLAGS with the privilege of CS */
	movb PT_CS(%esp), %al
	andl $(X86_EFLAGS_VM | SEGMENT_RPL_MASK), %eax
	cmpl $(USER_RPL), %eax
	jb restore_all			/* back to the kernel: no work */

	.globl resume_userspace
resume_userspace:
	DISABLE_INTERRUPTS		/* no new work between the test and the iret */
	CHECK_LOCK_BALANCE
	movl TI_flags(%ebp), %ecx
	andl $(THR_WORK_MASK), %ecx
	jne work_pending
	jmp restore_all
END(ret_from_exception)

/* int 0x80: EAX the call number, EBX to EBP the arguments. */
ENTRY(system_call)
	pushl %eax			/* orig_ax */
	SAVE_ALL
	GET_THREAD_INFO(%ebp)
	testl $(THR_WORK_SYSCALL_ENTRY), TI_flags(%ebp)
	jnz syscall_trace_entry
	cmpl $(NR_syscalls), %eax
	jae syscall_badsys
	.globl syscall_call
syscall_call:
	/* The handler gets a copy of the six argument words: a C function may reuse its
	 * argument slots (a tail call does), which must not change the user's registers. */
	pushl PT_EBP(%esp)
	pushl PT_EDI + 4(%esp)
	pushl PT_ESI + 8(%esp)
	pushl PT_EDX + 12(%esp)
	pushl PT_ECX + 16(%esp)
	pushl PT_EBX + 20(%esp)
	call *sys_call_table(, %eax, 4)
	addl $(SYSCALL_ARG_BYTES), %esp
	movl %eax, PT_EAX(%esp)
	.globl syscall_exit
syscall_exit:
	DISABLE_INTERRUPTS
	CHECK_LOCK_BALANCE
	movl TI_flags(%ebp), %ecx
	testl $(THR_ALLWORK_MASK), %ecx
	jne syscall_exit_work

	.globl restore_all
restore_all:
	movl PT_EFLAGS(%esp), %eax	/* VM, the table bit of SS and the privilege of CS */
	movb PT_OLDSS(%esp), %ah
	movb PT_CS(%esp), %al
	andl $(X86_EFLAGS_VM | (SEGMENT_TI_MASK << 8) | SEGMENT_RPL_MASK), %eax
	cmpl $((SEGMENT_LDT << 8) | USER_RPL), %eax
	je ldt_ss
	.globl restore_nocheck
restore_nocheck:
	RESTORE_REGS 0
	.globl irq_return
irq_return:
	INTERRUPT_RETURN
	EXTABLE irq_return, iret_exc

/* Back to user mode on a 16-bit stack segment of the LDT: iret would restore only the low
 * half of ESP, leaking the high half of the kernel stack address, so the iret runs on the
 * espfix segment at an offset whose high half is the user's: that is what ESP keeps. */
ldt_ss:
	larl PT_OLDSS(%esp), %eax
	jnz restore_nocheck
	testl $(STACK_SEG_32BIT), %eax
	jnz restore_nocheck
	cmpl $0, pv_info + PV_INFO_paravirt_enabled
	jne restore_nocheck
	movl %esp, %edx			/* kernel ESP */
	movl PT_OLDESP(%esp), %eax	/* user ESP */
	movw %dx, %ax			/* the user's high half over the kernel's low half... */
	subl %eax, %edx			/* ...and the base that makes it the same address */
	shrl $16, %edx
	movl %fs:per_cpu__this_cpu_off, %ebx	/* this CPU's descriptor table */
	addl $per_cpu__gdt_page, %ebx
	movb %dl, GDT_ENTRY_ESPFIX_SS * 8 + 4(%ebx)
	movb %dh, GDT_ENTRY_ESPFIX_SS * 8 + 7(%ebx)
	pushl $(__ESPFIX_SS)
	pushl %eax
	DISABLE_INTERRUPTS
	lss (%esp), %esp
	jmp restore_nocheck
END(system_call)

/*
 * sysenter: EAX the call number, EBX, ECX, EDX, ESI, EDI the first five arguments, EBP the
 * user stack pointer with the sixth argument at it. The processor enters on the stack at
 * the end of this CPU's TSS with interrupts off; the frame is built by hand on the task's
 * kernel stack, and the way out is sysexit to thread_info's sysenter_return with ECX the
 * user stack pointer. A call whose only work is audit records its entry and exit here and
 * still leaves through sysexit; any other work takes the traced path.
 */
ENTRY(ia32_sysenter_target)
	movl TSS_sysenter_sp0(%esp), %esp
	.globl sysenter_past_esp
sysenter_past_esp:
	pushl $(__USER_DS)		/* SS */
	pushl %ebp			/* ESP */
	pushfl
	orl $(X86_EFLAGS_IF), (%esp)
	pushl $(__USER_CS)
	/* EIP: sysenter_return of the thread_info at the base of this stack; ESP is sp0 - 16,
	 * and sp0 lies 8 bytes below the top. */
	pushl (TI_sysenter_return - THREAD_SIZE + 8 + 4 * 4)(%esp)
	pushl %eax			/* orig_ax */
	SAVE_ALL
	ENABLE_INTERRUPTS
	movl PT_ORIG_EAX(%esp), %eax	/* the interrupt-flag slot may change EAX */
	cmpl $(USER_ADDR_LIMIT - 3), %ebp
	jae syscall_fault
1:	movl (%ebp), %ebp		/* the sixth argument */
	movl %ebp, PT_EBP(%esp)
	EXTABLE 1b, syscall_fault
	GET_THREAD_INFO(%ebp)
	testl $(THR_WORK_SYSCALL_ENTRY), TI_flags(%ebp)
	jnz sysenter_audit
sysenter_do_call:
	cmpl $(NR_syscalls), %eax
	jae syscall_badsys
	pushl PT_EBP(%esp)
	pushl PT_EDI + 4(%esp)
	pushl PT_ESI + 8(%esp)
	pushl PT_EDX + 12(%esp)
	pushl PT_ECX + 16(%esp)
	pushl PT_EBX + 20(%esp)
	call *sys_call_table(, %eax, 4)
	addl $(SYSCALL_ARG_BYTES), %esp
	movl %eax, PT_EAX(%esp)
	DISABLE_INTERRUPTS
	CHECK_LOCK_BALANCE
	movl TI_flags(%ebp), %ecx
	testl $(THR_ALLWORK_MASK), %ecx
	jne sysexit_audit
sysenter_exit:
	movl PT_EAX(%esp), %eax
	movl PT_EIP(%esp), %edx
	movl PT_OLDESP(%esp), %ecx
	xorl %ebp, %ebp
2:	movw PT_FS(%esp), %fs
3:	movw PT_GS(%esp), %gs
	ENABLE_INTERRUPTS_SYSEXIT
	.pushsection .text.fixup, "ax"
4:	movl $0, PT_FS(%esp)
	jmp 2b
5:	movl $0, PT_GS(%esp)
	jmp 3b
	.popsection
	EXTABLE 2b, 4b
	EXTABLE 3b, 5b
END(ia32_sysenter_target)

/* Entry work on sysenter: audit alone is recorded here (architecture, number and the first
 * four arguments), anything else takes the traced path. */
sysenter_audit:
	testl $(THR_WORK_SYSCALL_ENTRY_NOAUDIT), TI_flags(%ebp)
	jnz syscall_trace_entry
	pushl PT_ESI(%esp)
	pushl PT_EDX + 4(%esp)
	pushl PT_ECX + 8(%esp)
	pushl PT_EBX + 12(%esp)
	pushl %eax
	pushl $(AUDIT_ARCH_I386)
	call audit_syscall_entry
	addl $24, %esp
	movl PT_EAX(%esp), %eax		/* the call number again */
	jmp sysenter_do_call

/* Exit work on sysenter, interrupts off: audit alone is recorded (1 for a result of 0 or
 * more, else 2) and the way out stays sysexit; other work goes to the common exit. */
sysexit_audit:
	testl $(THR_ALLWORK_MASK_NOAUDIT), %ecx
	jne syscall_exit_work
	ENABLE_INTERRUPTS
	movl PT_EAX(%esp), %edx
	xorl %eax, %eax
	testl %edx, %edx
	setl %al
	incl %eax
	pushl %edx
	pushl %eax
	call audit_syscall_exit
	addl $8, %esp
	DISABLE_INTERRUPTS
	movl TI_flags(%ebp), %ecx
	testl $(THR_ALLWORK_MASK_NOAUDIT), %ecx
	jne syscall_exit_work
	jmp sysenter_exit

/* A bad sysenter stack pointer, or a fault reading the sixth argument. */
syscall_fault:
	GET_THREAD_INFO(%ebp)
	movl $-EFAULT, PT_EAX(%esp)
	jmp resume_userspace

/* The calls whose handlers read or rewrite the user's registers: each gets the address of
 * the frame, which lies above the stub's return address and the argument copy. */
.macro PTREGS_STUB stub, handler
ENTRY(\stub)
	leal 4 + SYSCALL_ARG_BYTES(%esp), %eax
	pushl %eax
	call \handler
	addl $4, %esp
	ret
END(\stub)
.endm
#define SYSCALL(nr, handler)
#define SYSCALL_NI(nr)
#define SYSCALL_PTREGS(nr, stub, handler) PTREGS_STUB stub, handler
#include <asm/syscall_list.h>
#undef SYSCALL
#undef SYSCALL_NI
#undef SYSCALL_PTREGS

/* A new task's first instructions: EAX is the task switched away from. The child's frame is
 * the parent's copy (with EAX 0), left through the system-call exit and its work. */
ENTRY(ret_from_fork)
	pushl %eax
	call schedule_tail
	addl $4, %esp
	GET_THREAD_INFO(%ebp)
	pushl $0x0202			/* interrupts on */
	popfl
	jmp syscall_exit
END(ret_from_fork)

/* ret_from_fork for a task whose kernel stack was rebuilt outside the image: an optional
 * function at the top of the stack is called with that word's address, then the 256 bytes
 * the restoring code laid there are dropped. */
ENTRY(i386_ret_from_resume)
	pushl %eax
	call schedule_tail
	addl $4, %esp
	movl (%esp), %eax
	testl %eax, %eax
	jz 1f
	movl %esp, %ecx
	pushl %ecx
	call *%eax
	addl $4, %esp
1:	addl $256, %esp
	GET_THREAD_INFO(%ebp)
	pushl $0x0202
	popfl
	jmp syscall_exit
END(i386_ret_from_resume)

/* The first code of a kernel thread: the function in EBX with the argument in EDX, then exit
 * with its result. The zero word ends frame-pointer walks. */
ENTRY(kernel_thread_helper)
	pushl $0
	pushl %edx
	call *%ebx
	addl $4, %esp
	pushl %eax
	call do_exit
	ud2
END(kernel_thread_helper)

/* Entered by switch_to on next's stack, with prev in EAX, next in EDX and next's resume
 * address on the stack: calls __switch_to(prev, next) and returns there with prev in EAX. */
ENTRY(__switch_to_asm)
	pushl %edx
	pushl %eax
	call __switch_to
	addl $8, %esp
	ret
END(__switch_to_asm)

/* Return work: rescheduling and the call-backs before user mode; loops until none is left. */
work_pending:
	testb $(1 << THR_NEED_RESCHED), %cl
	jz work_notifysig
work_resched:
	call schedule
	DISABLE_INTERRUPTS
	movl TI_flags(%ebp), %ecx
	andl $(THR_WORK_MASK), %ecx
	jz restore_all
	testb $(1 << THR_NEED_RESCHED), %cl
	jnz work_resched

work_notifysig:
	testl $(X86_EFLAGS_VM), PT_EFLAGS(%esp)
	jne work_notifysig_v86
	movl %esp, %eax
	pushl %ecx			/* thread flags */
	pushl $0
	pushl %eax			/* frame */
	call do_notify_resume
	addl $12, %esp
	jmp check_userspace

work_notifysig_v86:
	movl %esp, %eax
	pushl %ecx
	pushl %eax
	call save_v86_state		/* returns the 32-bit frame to go on with */
	addl $4, %esp
	popl %ecx
	movl %eax, %esp
	pushl %ecx
	pushl $0
	pushl %eax
	call do_notify_resume
	addl $12, %esp
	jmp check_userspace

syscall_trace_entry:
	movl $-ENOSYS, PT_EAX(%esp)	/* the result if the call is skipped */
	movl %esp, %eax
	pushl %eax
	call syscall_trace_enter
	addl $4, %esp
	cmpl $(NR_syscalls), %eax	/* the number to run, as the tracer left it */
	jnb syscall_exit
	jmp syscall_call

syscall_exit_work:
	testl $(THR_WORK_SYSCALL_EXIT), %ecx
	jz work_pending
	ENABLE_INTERRUPTS
	movl %esp, %eax
	pushl %eax
	call syscall_trace_leave
	addl $4, %esp
	jmp resume_userspace

syscall_badsys:
	movl $-ENOSYS, PT_EAX(%esp)
	jmp resume_userspace

/*
 * External interrupts: one stub per vector 0x20-0xff, seven to a 32-byte block. Each pushes
 * ~vector + 0x80, which always fits a signed byte (a two-byte push), and jumps to the block's
 * last stub, whose jump reaches common_interrupt. The stubs' addresses, in vector order,
 * form the start-up table `interrupt`.
 */
	.pushsection .init.rodata, "a"
	.balign 4
	.globl interrupt
interrupt:
	.popsection

	.p2align 5
ENTRY(irq_entries_start)
	vector = FIRST_EXTERNAL_VECTOR
	.rept (NR_VECTORS - FIRST_EXTERNAL_VECTOR + 6) / 7
	.balign 32
	.rept 7
	.if vector < NR_VECTORS
1:	pushl $(~vector + 0x80)
	.if ((vector - FIRST_EXTERNAL_VECTOR) % 7) != 6
	jmp 2f
	.endif
	.pushsection .init.rodata, "a"
	.long 1b
	.popsection
	vector = vector + 1
	.endif
	.endr
2:	jmp common_interrupt
	.endr
END(irq_entries_start)

	.pushsection .init.rodata, "a"
	.size interrupt, . - interrupt
	.popsection

/* orig_ax = ~vector: negative, so the frame never passes for a system call. */
	.p2align 5
ENTRY(common_interrupt)
	addl $-0x80, (%esp)
	SAVE_ALL
	movl %esp, %eax
	pushl %eax
	call do_IRQ
	addl $4, %esp
	jmp ret_from_intr
END(common_interrupt)

/* A system-vector stub: its own vector, its own handler, the same frame and return. */
.macro BUILD_INTERRUPT name, nr, fn
ENTRY(\name)
	pushl $~(\nr)
	SAVE_ALL
	movl %esp, %eax
	pushl %eax
	call \fn
	addl $4, %esp
	jmp ret_from_intr
END(\name)
.endm

BUILD_INTERRUPT irq_move_cleanup_interrupt, IRQ_MOVE_CLEANUP_VECTOR, smp_irq_move_cleanup_interrupt
BUILD_INTERRUPT mce_self_interrupt, MCE_SELF_VECTOR, smp_mce_self_interrupt
BUILD_INTERRUPT perf_pending_interrupt, LOCAL_PENDING_VECTOR, smp_perf_pending_interrupt
BUILD_INTERRUPT generic_interrupt, GENERIC_INTERRUPT_VECTOR, smp_generic_interrupt
BUILD_INTERRUPT apic_timer_interrupt, LOCAL_TIMER_VECTOR, smp_apic_timer_interrupt
BUILD_INTERRUPT invalidate_interrupt0, INVALIDATE_TLB_VECTOR_START + 0, smp_invalidate_interrupt
BUILD_INTERRUPT invalidate_interrupt1, INVALIDATE_TLB_VECTOR_START + 1, smp_invalidate_interrupt
BUILD_INTERRUPT invalidate_interrupt2, INVALIDATE_TLB_VECTOR_START + 2, smp_invalidate_interrupt
BUILD_INTERRUPT invalidate_interrupt3, INVALIDATE_TLB_VECTOR_START + 3, smp_invalidate_interrupt
BUILD_INTERRUPT invalidate_interrupt4, INVALIDATE_TLB_VECTOR_START + 4, smp_invalidate_interrupt
BUILD_INTERRUPT invalidate_interrupt5, INVALIDATE_TLB_VECTOR_START + 5, smp_invalidate_interrupt
BUILD_INTERRUPT invalidate_interrupt6, INVALIDATE_TLB_VECTOR_START + 6, smp_invalidate_interrupt
BUILD_INTERRUPT invalidate_interrupt7, INVALIDATE_TLB_VECTOR_START + 7, smp_invalidate_interrupt
BUILD_INTERRUPT reboot_interrupt, REBOOT_VECTOR, smp_reboot_interrupt
BUILD_INTERRUPT threshold_interrupt, THRESHOLD_APIC_VECTOR, smp_threshold_interrupt
BUILD_INTERRUPT thermal_interrupt, THERMAL_APIC_VECTOR, smp_thermal_interrupt
BUILD_INTERRUPT call_function_single_interrupt, CALL_FUNCTION_SINGLE_VECTOR, smp_call_function_single_interrupt
BUILD_INTERRUPT call_function_interrupt, CALL_FUNCTION_VECTOR, smp_call_function_interrupt
BUILD_INTERRUPT reschedule_interrupt, RESCHEDULE_VECTOR, smp_reschedule_interrupt
BUILD_INTERRUPT error_interrupt, ERROR_APIC_VECTOR, smp_error_interrupt
BUILD_INTERRUPT spurious_interrupt, SPURIOUS_APIC_VECTOR, smp_spurious_interrupt
BUILD_INTERRUPT xen_hvm_callback_vector, XEN_HVM_EVTCHN_CALLBACK, xen_evtchn_do_upcall

/*
 * Exception stubs: each leaves the error code (pushed by the processor, or by the stub) and
 * then its handler's address on the stack and goes to error_code.
 */
.macro EXCEPTION name, handler, code=none
ENTRY(\name)
	.ifnc \code, none
	pushl $\code
	.endif
	pushl $\handler
	jmp error_code
END(\name)
.endm

EXCEPTION divide_error, do_divide_error, 0
EXCEPTION overflow, do_overflow, 0
EXCEPTION bounds, do_bounds, 0
EXCEPTION invalid_op, do_invalid_op, 0
EXCEPTION device_not_available, do_device_not_available, -1
EXCEPTION coprocessor_segment_overrun, do_coprocessor_segment_overrun, 0
EXCEPTION invalid_TSS, do_invalid_TSS
EXCEPTION segment_not_present, do_segment_not_present
EXCEPTION stack_segment, do_stack_segment
EXCEPTION general_protection, do_general_protection
EXCEPTION page_fault, do_page_fault
EXCEPTION spurious_interrupt_bug, do_spurious_interrupt_bug, 0
EXCEPTION coprocessor_error, do_coprocessor_error, 0
EXCEPTION alignment_check, do_alignment_check
EXCEPTION simd_coprocessor_error, do_simd_coprocessor_error, 0

/* The machine-check handler is whatever machine_check_vector holds at the time. */
ENTRY(machine_check)
	pushl $0
	pushl machine_check_vector
	jmp error_code
END(machine_check)

/* Where a faulting iret resumes: the task gets a signal instead of the kernel an oops. */
ENTRY(iret_exc)
	pushl $0
	pushl $do_iret_error
	jmp error_code
END(iret_exc)

/* The GS slot holds the handler, the orig_ax slot the error code. */
ENTRY(error_code)
	pushl %fs
	pushl %es
	pushl %ds
	pushl %eax
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %edx
	pushl %ecx
	pushl %ebx
	cld
	movl $(__KERNEL_PERCPU), %ecx
	movl %ecx, %fs
	UNWIND_ESPFIX_STACK
	movl %gs, %ecx
	movl PT_GS(%esp), %edi		/* the handler */
	movl PT_ORIG_EAX(%esp), %edx	/* the error code */
	movl $-1, PT_ORIG_EAX(%esp)	/* not a system call */
	movl %ecx, PT_GS(%esp)
	movl $(__KERNEL_STACK_CANARY), %ecx
	movl %ecx, %gs
	movl $(__USER_DS), %ecx
	movl %ecx, %ds
	movl %ecx, %es
	movl %esp, %eax
	pushl %edx
	pushl %eax
	call *%edi
	addl $8, %esp
	jmp ret_from_exception
END(error_code)

/* A trap or NMI taken before the first instruction of the sysenter entry ran is still on the
 * entry stack at the end of the TSS, \offset bytes below its top: move to the task's stack and
 * put there a kernel frame that resumes just after the switch. */
.macro SWITCH_FROM_SYSENTER_STACK offset
	movl TSS_sysenter_sp0 + \offset(%esp), %esp
	pushfl
	pushl $(__KERNEL_CS)
	pushl $sysenter_past_esp
.endm

/* Single-stepping into sysenter traps on the entry's first instruction. Nothing is pushed
 * before the switch, so an NMI inside this check finds the trap frame at a fixed depth. */
ENTRY(debug)
	cmpl $ia32_sysenter_target, (%esp)
	jne debug_on_task_stack
	cmpw $(__KERNEL_CS), 4(%esp)
	jne debug_on_task_stack
debug_switch_stack:
	SWITCH_FROM_SYSENTER_STACK 12
debug_on_task_stack:
	pushl $-1			/* not a system call */
	SAVE_ALL
	movl %esp, %eax
	pushl $0
	pushl %eax
	call do_debug
	addl $8, %esp
	jmp ret_from_exception
END(debug)

ENTRY(int3)
	pushl $-1
	SAVE_ALL
	movl %esp, %eax
	pushl $0
	pushl %eax
	call do_int3
	addl $8, %esp
	jmp ret_from_exception
END(int3)

/* An NMI never runs the return work. On the espfix stack (an NMI just before an iret to
 * a 16-bit stack) the handler runs on a copy of the frame on the flat stack; one on the
 * sysenter entry stack (at the entry's first instruction, or inside debug's check of a trap
 * there) moves to the task's stack first. */
ENTRY(nmi)
	pushl %eax
	movl %ss, %eax
	cmpw $(__ESPFIX_SS), %ax
	popl %eax
	je nmi_espfix_stack
	cmpl $ia32_sysenter_target, (%esp)
	je nmi_at_sysenter
	/* An NMI inside debug's check of a sysenter trap: debug's frame lies just above this
	 * one, unless that would reach past the end of this stack's area. */
	pushl %eax
	leal 4(%esp), %eax
	andl $(THREAD_SIZE - 1), %eax
	cmpl $(THREAD_SIZE - 20), %eax
	popl %eax
	jae nmi_on_task_stack
	cmpl $ia32_sysenter_target, 12(%esp)
	je nmi_in_debug
nmi_on_task_stack:
	pushl %eax			/* orig_ax: the interrupted EAX */
	SAVE_ALL
	movl %esp, %eax
	pushl $0
	pushl %eax
	call do_nmi
	addl $8, %esp
	jmp restore_all

nmi_at_sysenter:
	cmpw $(__KERNEL_CS), 4(%esp)
	jne nmi_on_task_stack
	SWITCH_FROM_SYSENTER_STACK 12
	jmp nmi_on_task_stack

nmi_in_debug:
	cmpw $(__KERNEL_CS), 16(%esp)
	jne nmi_on_task_stack
	cmpw $(__KERNEL_CS), 4(%esp)
	jne nmi_on_task_stack
	cmpl $debug, (%esp)
	jb nmi_on_task_stack
	cmpl $debug_switch_stack, (%esp)
	ja nmi_on_task_stack
	SWITCH_FROM_SYSENTER_STACK 24
	jmp nmi_on_task_stack

nmi_espfix_stack:
	pushl %ss			/* where lss finds the espfix stack again */
	pushl %esp
	addl $4, (%esp)
	.rept 3				/* EIP, CS, EFLAGS of the interrupted code */
	pushl 16(%esp)
	.endr
	pushl %eax
	SAVE_ALL
	FIXUP_ESPFIX_STACK
	movl %esp, %eax
	pushl $0
	pushl %eax
	call do_nmi
	addl $8, %esp
	RESTORE_REGS 0
	lss 12(%esp), %esp		/* back to the espfix stack */
	jmp irq_return
END(nmi)

/* The Xen guest's entries. Sysenter: Xen has pushed five words of its own. */
ENTRY(xen_sysenter_target)
	addl $(5 * 4), %esp
	jmp sysenter_past_esp
END(xen_sysenter_target)

/* An event upcall: a frame like an interrupt's, then the event-channel demultiplexer. One
 * that came inside xen_iret's critical region first merges with the frame being returned to. */
ENTRY(xen_hypervisor_callback)
	pushl $0			/* orig_ax */
	SAVE_ALL
	movl PT_EIP(%esp), %eax
	cmpl $xen_iret_start_crit, %eax
	jb 1f
	cmpl $xen_iret_end_crit, %eax
	jae 1f
	jmp xen_iret_crit_fixup
1:
	.globl xen_do_upcall
xen_do_upcall:
	movl %esp, %eax
	pushl %eax
	call xen_evtchn_do_upcall
	addl $4, %esp
	jmp ret_from_exception
END(xen_hypervisor_callback)

/* Xen could not load a user data segment or complete an iret; it pushed DS, ES, FS and GS
 * above the return frame. Each is reloaded, a faulting one zeroed (EAX = 0 marks that). With
 * every load good the iret itself failed: the task gets iret_exc's signal. */
ENTRY(xen_failsafe_callback)
	pushl %eax
	movl $1, %eax
1:	mov 4(%esp), %ds
2:	mov 8(%esp), %es
3:	mov 12(%esp), %fs
4:	mov 16(%esp), %gs
	testl %eax, %eax
	popl %eax
	lea 16(%esp), %esp
	jz 5f
	jmp iret_exc
5:	pushl $0			/* orig_ax */
	SAVE_ALL
	jmp ret_from_exception
	.pushsection .text.fixup, "ax"
6:	xorl %eax, %eax
	movl %eax, 4(%esp)
	jmp 1b
7:	xorl %eax, %eax
	movl %eax, 8(%esp)
	jmp 2b
8:	xorl %eax, %eax
	movl %eax, 12(%esp)
	jmp 3b
9:	xorl %eax, %eax
	movl %eax, 16(%esp)
	jmp 4b
	.popsection
	EXTABLE 1b, 6b
	EXTABLE 2b, 7b
	EXTABLE 3b, 8b
	EXTABLE 4b, 9b
END(xen_failsafe_callback)

/* The native forms of the paravirt exits. */
ENTRY(native_iret)
1:	iret
	EXTABLE 1b, iret_exc
END(native_iret)

ENTRY(native_irq_enable_sysexit)
	sti
	sysexit
END(native_irq_enable_sysexit)
