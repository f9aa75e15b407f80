// The interrupt descriptor table and the C handlers behind the exception stubs: kernel-mode
// traps end at an exception-table fix-up or in an oops, user-mode ones in a signal.
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/entry_offsets.h>
#include <asm/i387.h>
#include <asm/io.h>
#include <asm/hardirq.h>
#include <asm/kdebug.h>
#include <asm/nmi.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <asm/x86_init.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <asm/delay.h>
#include <quorv/edac.h>
#include <quorv/hardirq.h>
#include <quorv/kdebug.h>
#include <asm/vm86.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/ptrace.h>
#include <quorv/exit.h>
#include <quorv/mm.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>
#include <quorv/smp.h>

// The entry assembly reads these records at fixed offsets.
static_assert(offsetof(pt_regs, bx) == PT_EBX && offsetof(pt_regs, cx) == PT_ECX &&
	      offsetof(pt_regs, dx) == PT_EDX && offsetof(pt_regs, si) == PT_ESI &&
	      offsetof(pt_regs, di) == PT_EDI && offsetof(pt_regs, bp) == PT_EBP &&
	      offsetof(pt_regs, ax) == PT_EAX && offsetof(pt_regs, ds) == PT_DS &&
	      offsetof(pt_regs, es) == PT_ES && offsetof(pt_regs, fs) == PT_FS &&
	      offsetof(pt_regs, gs) == PT_GS && offsetof(pt_regs, orig_ax) == PT_ORIG_EAX &&
	      offsetof(pt_regs, ip) == PT_EIP && offsetof(pt_regs, cs) == PT_CS &&
	      offsetof(pt_regs, flags) == PT_EFLAGS && offsetof(pt_regs, sp) == PT_OLDESP &&
	      offsetof(pt_regs, ss) == PT_OLDSS);
static_assert(offsetof(struct pv_irq_ops, irq_disable) == PV_IRQ_irq_disable &&
	      offsetof(struct pv_irq_ops, irq_enable) == PV_IRQ_irq_enable);
static_assert(offsetof(struct pv_cpu_ops, iret) == PV_CPU_iret &&
	      offsetof(struct pv_cpu_ops, irq_enable_sysexit) == PV_CPU_irq_enable_sysexit);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.irq_enable_sysexit) == PV_TYPE_irq_enable_sysexit &&
	      PARAVIRT_PATCH(pv_cpu_ops.iret) == PV_TYPE_iret &&
	      PARAVIRT_PATCH(pv_irq_ops.irq_disable) == PV_TYPE_irq_disable &&
	      PARAVIRT_PATCH(pv_irq_ops.irq_enable) == PV_TYPE_irq_enable);
static_assert(PV_CLBR_NONE == CLBR_NONE && PV_CLBR_EAX == CLBR_EAX);
static_assert(offsetof(struct pv_info, paravirt_enabled) == PV_INFO_paravirt_enabled);

#define SYSTEM_CONTROL_PORT 0x61
#define NMI_REASON_SERR 0x80   // memory parity or system error
#define NMI_REASON_IOCHK 0x40  // I/O channel check
#define NMI_REASON_CLEAR_SERR 0x04
#define NMI_REASON_CLEAR_IOCHK 0x08
#define X87_CWD_OFFSET_FSAVE 0

extern "C" {
char ignore_fpu_irq;
int ignore_nmis;
int panic_on_unrecovered_nmi;
int panic_on_io_nmi;
}

namespace {

inline bool user_mode(const pt_regs *regs) { return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL; }
inline bool user_mode_vm(const pt_regs *regs)
{
	return user_mode(regs) || (regs->flags & X86_EFLAGS_VM);
}

inline void conditional_sti(const pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

inline void preempt_conditional_sti(const pt_regs *regs)
{
	current_thread_info()->preempt_count++;
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

inline void preempt_conditional_cli(const pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_disable();
	current_thread_info()->preempt_count--;
}

void record_fault(task_struct *tsk, int trapnr, long error_code)
{
	tsk->thread.error_code = error_code;
	tsk->thread.trap_no = trapnr;
}

// The fault record of a trap's signal: its code and the address it reports.
siginfo_t trap_info(int signr, int si_code, unsigned long addr)
{
	siginfo_t info;
	memset(&info, 0, sizeof(info));
	info.si_signo = signr;
	info.si_errno = 0;
	info.si_code = __SI_FAULT | si_code;
	info.si_addr = (void __user *)addr;
	return info;
}

}  // namespace

// A signal for the task that trapped in user mode, with its fault record when it has one.
static void force_trap_signal(int signr, task_struct *tsk, siginfo_t *info)
{
	if (info)
		force_sig_info(signr, info, tsk);
	else
		force_sig(signr, tsk);
}

extern "C" {

void do_trap(int trapnr, int signr, const char *str, pt_regs *regs, long error_code, siginfo_t *info)
{
	task_struct *tsk = current;

	// The first traps of vm86 code go back into it or to its 32-bit caller when they can.
	if ((regs->flags & X86_EFLAGS_VM) && trapnr < 6 &&
	    !handle_vm86_trap((kernel_vm86_regs *)regs, error_code, trapnr))
		return;
	if (!user_mode_vm(regs)) {
		if (fixup_exception(regs))
			return;
		record_fault(tsk, trapnr, error_code);
		die(str, regs, error_code);
		return;
	}
	record_fault(tsk, trapnr, error_code);
	force_trap_signal(signr, tsk, info);
}

}  // extern "C"

#define DO_ERROR(trapnr, signr, str, name)                                                  \
	extern "C" void do_##name(pt_regs *regs, long error_code)                           \
	{                                                                                   \
		if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr) == NOTIFY_STOP) \
			return;                                                             \
		conditional_sti(regs);                                                      \
		do_trap(trapnr, signr, str, regs, error_code, nullptr);                     \
	}

#define DO_ERROR_INFO(trapnr, signr, str, name, sicode, siaddr)                             \
	extern "C" void do_##name(pt_regs *regs, long error_code)                           \
	{                                                                                   \
		siginfo_t info = trap_info(signr, sicode, siaddr);                          \
		if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr) == NOTIFY_STOP) \
			return;                                                             \
		conditional_sti(regs);                                                      \
		do_trap(trapnr, signr, str, regs, error_code, &info);                       \
	}

DO_ERROR_INFO(0, SIGFPE, "divide error", divide_error, FPE_INTDIV, regs->ip)
DO_ERROR(4, SIGSEGV, "overflow", overflow)
DO_ERROR(5, SIGSEGV, "bounds", bounds)
DO_ERROR_INFO(6, SIGILL, "invalid opcode", invalid_op, ILL_ILLOPN, regs->ip)
DO_ERROR(9, SIGFPE, "coprocessor segment overrun", coprocessor_segment_overrun)
DO_ERROR(10, SIGSEGV, "invalid TSS", invalid_TSS)
DO_ERROR(11, SIGBUS, "segment not present", segment_not_present)
DO_ERROR(12, SIGBUS, "stack segment", stack_segment)
DO_ERROR_INFO(17, SIGBUS, "alignment check", alignment_check, BUS_ADRALN, 0)

extern "C" {

// The fault of an iret to a bad user frame: the task gets the signal, never the kernel.
void do_iret_error(pt_regs *regs, long error_code)
{
	siginfo_t info = trap_info(SIGILL, ILL_BADSTK, 0);
	if (notify_die(DIE_TRAP, "iret exception", regs, error_code, 32, SIGILL) == NOTIFY_STOP)
		return;
	local_irq_enable();
	do_trap(32, SIGILL, "iret exception", regs, error_code, &info);
}

void do_general_protection(pt_regs *regs, long error_code)
{
	task_struct *tsk = current;
	conditional_sti(regs);

	if (!user_mode_vm(regs)) {
		if (fixup_exception(regs))
			return;
		record_fault(tsk, 13, error_code);
		if (notify_die(DIE_GPF, "general protection fault", regs, error_code, 13, SIGSEGV) ==
		    NOTIFY_STOP)
			return;
		die("general protection fault", regs, error_code);
		return;
	}

	if (regs->flags & X86_EFLAGS_VM) {
		local_irq_enable();
		handle_vm86_fault((kernel_vm86_regs *)regs, error_code);
		return;
	}
	record_fault(tsk, 13, error_code);
	if (show_unhandled_signals && unhandled_signal(tsk, SIGSEGV) && printk_ratelimit()) {
		printk(KERN_INFO "%s[%d] general protection ip:%lx sp:%lx error:%lx", tsk->comm, tsk->pid,
		       regs->ip, regs->sp, error_code);
		print_vma_addr(" in ", regs->ip);
		printk(KERN_CONT "\n");
	}
	force_sig(SIGSEGV, tsk);
}

void do_int3(pt_regs *regs, long error_code)
{
	if (notify_die(DIE_INT3, "int3", regs, error_code, 3, SIGTRAP) == NOTIFY_STOP)
		return;
	preempt_conditional_sti(regs);
	do_trap(3, SIGTRAP, "int3", regs, error_code, nullptr);
	preempt_conditional_cli(regs);
}

void do_debug(pt_regs *regs, long error_code)
{
	task_struct *tsk = current;
	unsigned long condition;
	get_debugreg(condition, 6);

	// The processor cleared the branch-trace flag when it took the trap.
	clear_bit(THR_DEBUGCTLMSR, &task_thread_info(tsk)->flags);
	tsk->thread.debugctlmsr = 0;

	if (notify_die(DIE_DEBUG, "debug", regs, condition, error_code, SIGTRAP) == NOTIFY_STOP)
		return;
	preempt_conditional_sti(regs);

	// A breakpoint hit while the task's DR7 is off is a leftover of lazy DR7 switching.
	if ((condition & 0x0f) && !tsk->thread.debugreg7)
		goto clear_dr7;

	if (regs->flags & X86_EFLAGS_VM) {
		current_thread_info()->preempt_count--;
		handle_vm86_trap((kernel_vm86_regs *)regs, error_code, 1);
		if (regs->flags & X86_EFLAGS_IF)
			local_irq_disable();
		return;
	}

	tsk->thread.debugreg6 = condition;
	if ((condition & 0x4000) && !user_mode_vm(regs)) {
		// A single step inside the kernel (a system call of a stepped task): stepping
		// resumes on the way back to user mode.
		set_bit(THR_SINGLESTEP, &task_thread_info(tsk)->flags);
		regs->flags &= ~X86_EFLAGS_TF;
		preempt_conditional_cli(regs);
		return;
	}
	{
		int si_code = TRAP_BRKPT;
		if (condition & 0x4000)
			si_code = TRAP_TRACE;
		else if (condition & 0x0f)
			si_code = TRAP_HWBKPT;
		send_sigtrap(tsk, regs, error_code, si_code);
	}

clear_dr7:
	set_debugreg(0, 7);
	preempt_conditional_cli(regs);
}

}  // extern "C"

namespace {

void nmi_enter_context()
{
	thread_info *ti = current_thread_info();
	BUG_ON(ti->preempt_count & NMI_MASK);
	ti->preempt_count += NMI_OFFSET + HARDIRQ_OFFSET;
	// An NMI on an idle CPU reads RCU-protected data: grace periods must wait for it.
	rcu_nmi_enter();
}

void nmi_exit_context()
{
	rcu_nmi_exit();
	thread_info *ti = current_thread_info();
	BUG_ON(!(ti->preempt_count & NMI_MASK));
	ti->preempt_count -= NMI_OFFSET + HARDIRQ_OFFSET;
}

void unknown_nmi_error(unsigned char reason, pt_regs *regs)
{
	if (notify_die(DIE_NMIUNKNOWN, "nmi", regs, reason, 2, SIGINT) == NOTIFY_STOP)
		return;
	printk(KERN_EMERG "Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason,
	       smp_processor_id());
	printk(KERN_EMERG "Do you have a strange power saving mode enabled?\n");
	if (panic_on_unrecovered_nmi)
		panic("NMI: Not continuing");
	printk(KERN_EMERG "Dazed and confused, but trying to continue\n");
}

void mem_parity_error(unsigned char reason, pt_regs *)
{
	printk(KERN_EMERG "Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason,
	       smp_processor_id());
	printk(KERN_EMERG "You have some hardware problem, likely on the PCI bus.\n");
	// A memory-error driver that wants the report polls for it.
	if (edac_handler_set()) {
		edac_atomic_assert_error();
		return;
	}
	if (panic_on_unrecovered_nmi)
		panic("NMI: Not continuing");
	printk(KERN_EMERG "Dazed and confused, but trying to continue\n");
	outb((reason & 0x0f) | NMI_REASON_CLEAR_SERR, SYSTEM_CONTROL_PORT);
}

void io_check_error(unsigned char reason, pt_regs *regs)
{
	printk(KERN_EMERG "NMI: IOCK error (debug interrupt?)\n");
	show_registers(regs);
	if (panic_on_io_nmi)
		panic("NMI IOCK error: Not continuing");
	reason = (reason & 0x0f) | NMI_REASON_CLEAR_IOCHK;
	outb(reason, SYSTEM_CONTROL_PORT);
	for (int i = 0; i < 1999; i++)
		mdelay(1);
	outb(reason & ~NMI_REASON_CLEAR_IOCHK, SYSTEM_CONTROL_PORT);
}

// Re-arms the NMI line through the CMOS index port, under the clock's index lock. The NMI may
// have come in the middle of this CPU's own register access: the lock is then held already,
// and the index that access selected is selected again afterwards.
void reassert_nmi()
{
	const bool held = cmos_lock_held_here();
	const unsigned char index = cmos_lock_index();
	if (!held)
		lock_cmos(0);
	outb(0x8f, 0x70);
	inb(0x71);
	outb(0x0f, 0x70);
	inb(0x71);
	if (held)
		outb(index, 0x70);
	else
		unlock_cmos();
}

void default_do_nmi(pt_regs *regs)
{
	unsigned char reason = 0;
	int cpu = smp_processor_id();

	// Only the boot CPU reads the system control port.
	if (!cpu)
		reason = inb(SYSTEM_CONTROL_PORT);

	if (!(reason & (NMI_REASON_SERR | NMI_REASON_IOCHK))) {
		if (notify_die(DIE_NMI_IPI, "nmi_ipi", regs, reason, 2, SIGINT) == NOTIFY_STOP)
			return;
		if (nmi_watchdog_tick(regs, reason))
			return;
		if (do_nmi_show_regs(regs, cpu))
			return;
		if (!do_nmi_callback(regs, cpu))
			unknown_nmi_error(reason, regs);
		return;
	}
	if (notify_die(DIE_NMI, "nmi", regs, reason, 2, SIGINT) == NOTIFY_STOP)
		return;
	if (reason & NMI_REASON_SERR)
		mem_parity_error(reason, regs);
	if (reason & NMI_REASON_IOCHK)
		io_check_error(reason, regs);
	reassert_nmi();
}

}  // namespace

extern "C" {

void do_nmi(pt_regs *regs, long)
{
	nmi_enter_context();
	inc_irq_stat(__nmi_count);
	if (!ignore_nmis)
		default_do_nmi(regs);
	nmi_exit_context();
}

void stop_nmi(void)
{
	__atomic_add_fetch(&ignore_nmis, 1, __ATOMIC_SEQ_CST);
}

void restart_nmi(void)
{
	__atomic_sub_fetch(&ignore_nmis, 1, __ATOMIC_SEQ_CST);
}


// The first FPU instruction after a switch: load the task's state (a first use gets a fresh
// state area).
void math_state_restore(void)
{
	thread_info *thread = current_thread_info();
	task_struct *tsk = thread->task;

	if (!tsk_used_math(tsk)) {
		local_irq_enable();
		if (init_fpu(tsk)) {
			// Without a state area the task cannot go on.
			do_group_exit(SIGKILL);
			return;
		}
		local_irq_disable();
	}
	clts();
	__math_state_restore();
}

// No coprocessor and no emulation of one: the task cannot go on with its FPU instruction.
void math_emulate(pt_regs *)
{
	printk(KERN_EMERG "math-emulation not enabled and no coprocessor found.\n");
	printk(KERN_EMERG "killing %s.\n", current->comm);
	force_trap_signal(SIGFPE, current, nullptr);
	schedule();
}

void do_device_not_available(pt_regs *regs, long)
{
	if (read_cr0() & X86_CR0_EM) {
		conditional_sti(regs);
		math_emulate(regs);
		return;
	}
	math_state_restore();
	conditional_sti(regs);
}

// The si_code of an x87 exception: the first unmasked one of invalid operation, divide by
// zero, overflow, denormal or underflow, precision; 0 when none is unmasked.
int x87_exception_code(unsigned short cwd, unsigned short swd)
{
	unsigned short err = swd & ~cwd;
	if (err & 0x001)
		return FPE_FLTINV;
	if (err & 0x004)
		return FPE_FLTDIV;
	if (err & 0x008)
		return FPE_FLTOVF;
	if (err & 0x012)
		return FPE_FLTUND;
	if (err & 0x020)
		return FPE_FLTRES;
	return 0;
}

// The si_code of a SIMD exception: exactly one unmasked flag names it, anything else is 0.
int simd_exception_code(u32 mxcsr)
{
	u32 err = (mxcsr & 0x3f) & ~((mxcsr & 0x1f80) >> 7);
	switch (err) {
	case 0x01:
		return FPE_FLTINV;
	case 0x02:
	case 0x10:
		return FPE_FLTUND;
	case 0x04:
		return FPE_FLTDIV;
	case 0x08:
		return FPE_FLTOVF;
	case 0x20:
		return FPE_FLTRES;
	default:
		return 0;
	}
}

void math_error(void *ip)
{
	task_struct *tsk = current;
	unsigned short cwd, swd;

	save_init_fpu(tsk);
	tsk->thread.trap_no = 16;
	tsk->thread.error_code = 0;
	if (cpu_has_fxsr) {
		cwd = tsk->thread.xstate->fxsave.cwd;
		swd = tsk->thread.xstate->fxsave.swd;
	} else {
		cwd = (unsigned short)tsk->thread.xstate->fsave.cwd;
		swd = (unsigned short)tsk->thread.xstate->fsave.swd;
	}
	int code = x87_exception_code(cwd, swd);
	if (!code)
		return;
	siginfo_t info = trap_info(SIGFPE, code, (unsigned long)ip);
	force_trap_signal(SIGFPE, tsk, &info);
}

void do_coprocessor_error(pt_regs *regs, long)
{
	conditional_sti(regs);
	ignore_fpu_irq = 1;
	math_error((void *)regs->ip);
}

void do_simd_coprocessor_error(pt_regs *regs, long error_code)
{
	task_struct *tsk = current;
	conditional_sti(regs);

	if (cpu_has_xmm) {
		ignore_fpu_irq = 1;
		save_init_fpu(tsk);
		tsk->thread.trap_no = 19;
		tsk->thread.error_code = 0;
		siginfo_t info = trap_info(SIGFPE, simd_exception_code(tsk->thread.xstate->fxsave.mxcsr), regs->ip);
		force_trap_signal(SIGFPE, tsk, &info);
		return;
	}
	// Without SSE the vector is a cache-flush fault of early processors.
	if (regs->flags & X86_EFLAGS_VM) {
		handle_vm86_fault((kernel_vm86_regs *)regs, error_code);
		return;
	}
	tsk->thread.trap_no = 19;
	tsk->thread.error_code = error_code;
	if (!user_mode_vm(regs)) {
		die("cache flush denied", regs, error_code);
		return;
	}
	force_trap_signal(SIGSEGV, tsk, nullptr);
}

// A processor erratum; nothing to do.
void do_spurious_interrupt_bug(pt_regs *regs, long)
{
	conditional_sti(regs);
}

void trap_init(void)
{
	set_intr_gate(0, (const void *)divide_error);
	set_intr_gate(1, (const void *)debug);
	set_intr_gate(2, (const void *)nmi);
	set_system_intr_gate(3, (const void *)int3);  // int3 and into work from user mode
	set_system_intr_gate(4, (const void *)overflow);
	set_intr_gate(5, (const void *)bounds);
	set_intr_gate(6, (const void *)invalid_op);
	set_intr_gate(7, (const void *)device_not_available);
	set_task_gate(8, __DOUBLEFAULT_TSS);
	set_intr_gate(9, (const void *)coprocessor_segment_overrun);
	set_intr_gate(10, (const void *)invalid_TSS);
	set_intr_gate(11, (const void *)segment_not_present);
	set_intr_gate(12, (const void *)stack_segment);
	set_intr_gate(13, (const void *)general_protection);
	set_intr_gate(14, (const void *)page_fault);
	set_intr_gate(15, (const void *)spurious_interrupt_bug);
	set_intr_gate(16, (const void *)coprocessor_error);
	set_intr_gate(17, (const void *)alignment_check);
	set_intr_gate(18, (const void *)machine_check);
	set_intr_gate(19, (const void *)simd_coprocessor_error);

	for (int i = 0; i < FIRST_EXTERNAL_VECTOR; i++)
		set_bit(i, used_vectors);

	if (cpu_has_fxsr) {
		printk(KERN_INFO "Enabling fast FPU save and restore... ");
		set_in_cr4(X86_CR4_OSFXSR);
		printk(KERN_CONT "done.\n");
	}
	if (cpu_has_xmm) {
		printk(KERN_INFO "Enabling unmasked SIMD FPU exception support... ");
		set_in_cr4(X86_CR4_OSXMMEXCPT);
		printk(KERN_CONT "done.\n");
	}

	set_system_trap_gate(SYSCALL_VECTOR, (const void *)system_call);
	set_bit(SYSCALL_VECTOR, used_vectors);

	cpu_init();
	x86_init.irqs.trap_init();
}

}  // extern "C"
