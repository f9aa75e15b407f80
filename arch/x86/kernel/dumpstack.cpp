// Oops reports and call traces: serialising a report across CPUs, its header, the stack
// walker's printing call-backs, dump_stack, and the boot options that tune the dumps.
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/kdebug.h>
#include <quorv/kernel.h>
#include <quorv/kernel_text.h>
#include <quorv/kexec.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#define CODE_BYTES_MAX 8192

extern "C" {
int kstack_depth_to_print = 24;
unsigned int code_bytes = 64;
int decode_call_traces = 1;
int die_owner = -1;
int die_counter;
}

namespace {
raw_spinlock_t die_lock;
unsigned int die_nest_count;

void print_trace_warning(void *data, const char *msg) { printk("%s%s\n", (const char *)data, msg); }

// msg formats the symbol's name with "%s".
void print_trace_warning_symbol(void *data, const char *msg, unsigned long symbol)
{
	char name[32], line[128];
	snprintf(name, sizeof(name), "%pS", (void *)symbol);
	snprintf(line, sizeof(line), msg, name);
	printk("%s%s\n", (const char *)data, line);
}

int print_trace_stack(void *data, const char *name)
{
	printk("%s <%s> ", (const char *)data, name);
	return 0;
}

void print_trace_address(void *data, unsigned long addr, int reliable)
{
	touch_nmi_watchdog();
	printk("%s [<%p>] %s%pS\n", (const char *)data, (void *)addr, reliable ? "" : "? ", (void *)addr);
}

bool inside_stack(thread_info *tinfo, const unsigned long *p, const unsigned long *end)
{
	if (end)
		return p < end && p >= (const unsigned long *)((const char *)end - THREAD_SIZE);
	const char *t = (const char *)tinfo;
	return (const char *)p > t && (const char *)p < t + THREAD_SIZE - sizeof(*p);
}

// A task that oopsed is killed; tasks cannot be killed before processes exist.
__attribute__((noreturn)) void exit_oopsed_task(int signr)
{
	panic("Fatal exception in %s (signal %d): killing a task is not built yet", current->comm, signr);
}
}  // namespace

extern "C" {

const stacktrace_ops print_trace_ops = {
	.warning = print_trace_warning,
	.warning_symbol = print_trace_warning_symbol,
	.address = print_trace_address,
	.stack = print_trace_stack,
};

void printk_address(unsigned long address, int reliable)
{
	printk(" [<%p>] %s%pS\n", (void *)address, reliable ? "" : "? ", (void *)address);
}

// The frame-pointer chain: a frame holds the caller's frame pointer, then the return address.
__no_sanitize_address unsigned long print_context_stack(thread_info *tinfo, unsigned long *stack,
							unsigned long bp, const stacktrace_ops *ops,
							void *data, unsigned long *end)
{
	while (inside_stack(tinfo, stack, end)) {
		unsigned long addr = *stack;
		if (__kernel_text_address(addr)) {
			if ((unsigned long)stack == bp + sizeof(long)) {
				ops->address(data, addr, 1);
				bp = *(unsigned long *)bp;
			} else {
				ops->address(data, addr, 0);
			}
		}
		stack++;
	}
	return bp;
}

void show_trace_log_lvl(task_struct *task, pt_regs *regs, unsigned long *stack, unsigned long bp,
			const char *log_lvl)
{
	printk("%sCall Trace:\n", log_lvl);
	dump_trace(task, regs, stack, bp, &print_trace_ops, (void *)log_lvl);
}

void show_trace(task_struct *task, pt_regs *regs, unsigned long *stack, unsigned long bp)
{
	show_trace_log_lvl(task, regs, stack, bp, "");
}

void show_stack(task_struct *task, unsigned long *sp)
{
	show_stack_log_lvl(task, nullptr, sp, 0, "");
}

void dump_stack(void)
{
	unsigned long stack;
	printk("Pid: %d, comm: %.20s %s %s %.*s\n", current->pid, current->comm, print_tainted(),
	       quorv_release, (int)strcspn(quorv_version, " "), quorv_version);
	show_trace(nullptr, nullptr, &stack, 0);
}

unsigned long oops_begin(void)
{
	oops_enter();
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
	if (regs && kexec_should_crash(current))
		crash_kexec(regs);
	bust_spinlocks(0);
	die_owner = -1;
	add_taint(TAINT_DIE);
	die_nest_count--;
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
	exit_oopsed_task(signr);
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
	current_thread_info()->preempt_count &= ~(NMI_MASK | HARDIRQ_MASK);
	local_irq_enable();
	exit_oopsed_task(SIGBUS);
}

}  // extern "C"

extern "C" {

int __init kstack_setup(char *s)
{
	if (!s)
		return -EINVAL;
	kstack_depth_to_print = (int)simple_strtoul(s, nullptr, 0);
	return 0;
}

int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}

int __init code_bytes_setup(char *s)
{
	unsigned long n = simple_strtoul(s, nullptr, 0);
	code_bytes = n > CODE_BYTES_MAX ? CODE_BYTES_MAX : (unsigned int)n;
	return 1;
}

}  // extern "C"

early_param("kstack", kstack_setup);
early_param("oops", oops_setup);
__setup("code_bytes=", code_bytes_setup);
