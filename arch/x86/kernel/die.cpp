// Ending a fatal kernel-mode fault: the oops report serialised across CPUs, its header, and
// what follows it (the oopsing task ends, or the machine panics).
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/kdebug.h>
#include <quorv/kexec.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

extern "C" {
// Carries a fatal fault from report to outcome. die and die_nmi bracket their output with
// oops_begin and oops_end, which share die_lock, die_owner and die_nest_count so that one CPU
// reports at a time, yet a fault inside the report can still be printed. oops_end then returns,
// panics or ends the task, depending on the signal it gets. The owner is -1 while no CPU is
// recorded as reporting.
int die_owner = -1;
int die_counter;
}

namespace {
raw_spinlock_t die_lock;
unsigned int die_nest_count;
}  // namespace

extern "C" {

unsigned long oops_begin(void)
{
	oops_enter();
	// Interrupts go off before the CPU number is read, so the task cannot move to another CPU
	// between that and taking the lock.
	unsigned long flags = arch_local_irq_save();
	int cpu = smp_processor_id();
	if (!__raw_spin_trylock(&die_lock)) {
		// A nested oops on the CPU that is reporting goes on without the lock.
		if (cpu != die_owner)
			__raw_spin_lock(&die_lock);
	}
	die_nest_count++;
	die_owner = cpu;
	if (console_loglevel)
		console_loglevel = 15;
	bust_spinlocks(1);
	return flags;
}

void oops_end(unsigned long flags, pt_regs *regs, int signr)
{
	// The crash kernel is tried first, while the lock is still held and interrupts are still off.
	if (regs && kexec_should_crash(current))
		crash_kexec(regs);
	bust_spinlocks(0);
	die_owner = -1;
	add_taint(TAINT_DIE);
	die_nest_count--;
	// A nested report leaves the lock to the outer one: the count goes 1, 2, 1, and the release
	// comes at 0.
	if (!die_nest_count)
		__raw_spin_unlock(&die_lock);
	arch_local_irq_restore(flags);
	oops_exit();

	if (!signr)
		return;
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	do_exit(signr);
}

int __die(const char *str, pt_regs *regs, long err)
{
	printk(KERN_EMERG "%s: %04lx [#%d] ", str, err & 0xffff, ++die_counter);
	printk(KERN_CONT "SMP ");
	printk(KERN_CONT "\n");
	sysfs_printk_last_file();
	if (notify_die(DIE_OOPS, str, regs, err, current->thread.trap_no, SIGSEGV) == NOTIFY_STOP)
		return 1;

	show_registers(regs);
	unsigned long sp;
	unsigned short ss;
	if ((regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM)) {
		sp = regs->sp;
		ss = regs->ss & 0xffff;
	} else {
		// A trap from kernel mode pushes no SP or SS on 32-bit x86, so the interrupted stack
		// begins where the sp slot would be.
		sp = (unsigned long)&regs->sp;
		__asm__("movw %%ss, %0" : "=r"(ss));
	}
	printk(KERN_EMERG "EIP: [<%08lx>] %pS SS:ESP %04x:%08lx\n", regs->ip, (void *)regs->ip, ss, sp);
	return 0;
}

void die(const char *str, pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;
	if ((regs->cs & SEGMENT_RPL_MASK) != USER_RPL && !(regs->flags & X86_EFLAGS_VM))
		report_bug(regs->ip, regs);
	// A notifier that stops the report turns the signal into 0, and oops_end then returns instead
	// of killing the task.
	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

// The NMI watchdog's report of a CPU that stopped responding.
void die_nmi(const char *str, pt_regs *regs, int do_panic)
{
	if (notify_die(DIE_NMIWATCHDOG, str, regs, 0, 2, SIGINT) == NOTIFY_STOP)
		return;
	unsigned long flags = oops_begin();
	printk(KERN_EMERG "%s", str);
	printk(KERN_CONT " on CPU%d, ip %08lx, registers:\n", smp_processor_id(), regs->ip);
	show_registers(regs);
	nmi_show_regs(regs, 1);
	oops_end(flags, regs, 0);
	if (do_panic || panic_on_oops)
		panic("Non maskable interrupt");
	// The task is ended from NMI context, so these bits must be cleared first or the exit path
	// would still count as running in an interrupt.
	current_thread_info()->preempt_count &= ~(NMI_MASK | HARDIRQ_MASK);
	local_irq_enable();
	do_exit(SIGBUS);
}

}  // extern "C"

extern "C" int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}

early_param("oops", oops_setup);
