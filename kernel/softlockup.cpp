// Soft-lockup detection, the tick's half: a CPU whose stamp (renewed by its watchdog thread)
// has grown older than the threshold never rescheduled, and is reported.
#include <asm/irq_regs.h>
#include <asm/ptrace.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/module.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/softlockup.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

DEFINE_PER_CPU(unsigned long, touch_timestamp);
DEFINE_PER_CPU(unsigned long, print_timestamp);
DEFINE_PER_CPU(task_struct *, watchdog_task);

extern "C" {
int softlockup_did_panic;
int softlockup_thresh = 60;
unsigned int softlockup_panic;
int nosoftlockup;
}

namespace {
DEFINE_SPINLOCK(print_lock);

// Seconds, roughly: the CPU clock in nanoseconds divided by 2^30.
unsigned long get_timestamp(int this_cpu) { return cpu_clock(this_cpu) >> 30LL; }

}  // namespace

extern "C" void __touch_softlockup_watchdog(void)
{
	int this_cpu = raw_smp_processor_id();
	__raw_get_cpu_var(touch_timestamp) = get_timestamp(this_cpu);
}

namespace {
bool time_after_ul(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }

}  // namespace

extern "C" {
void touch_softlockup_watchdog(void) { __raw_get_cpu_var(touch_timestamp) = 0; }
EXPORT_SYMBOL(touch_softlockup_watchdog);

void touch_all_softlockup_watchdogs(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
		per_cpu(touch_timestamp, cpu) = 0;
}
EXPORT_SYMBOL(touch_all_softlockup_watchdogs);

int softlockup_due(unsigned long touch_ts, unsigned long now, int thresh)
{
	if (time_after_ul(now - thresh, touch_ts))
		return 2;
	if (time_after_ul(now - thresh / 2, touch_ts))
		return 1;
	return 0;
}

void softlockup_tick(void)
{
	int this_cpu = smp_processor_id();
	unsigned long touch_ts = per_cpu(touch_timestamp, this_cpu);

	// Off (no thread, or a threshold of 0 or less): leave no old stamp to trip over later.
	if (!per_cpu(watchdog_task, this_cpu) || softlockup_thresh <= 0) {
		if (touch_ts)
			per_cpu(touch_timestamp, this_cpu) = 0;
		return;
	}
	if (touch_ts == 0) {
		__touch_softlockup_watchdog();
		return;
	}
	if (touch_ts == per_cpu(print_timestamp, this_cpu) || softlockup_did_panic)
		return;
	// Early boot may legitimately keep the CPU for long.
	if (system_state != SYSTEM_RUNNING) {
		__touch_softlockup_watchdog();
		return;
	}

	unsigned long now = get_timestamp(this_cpu);
	int due = softlockup_due(touch_ts, now, softlockup_thresh);
	if (due >= 1)
		wake_up_process(per_cpu(watchdog_task, this_cpu));
	if (due < 2)
		return;

	per_cpu(print_timestamp, this_cpu) = touch_ts;
	spin_lock(&print_lock);
	printk(KERN_ERR "BUG: soft lockup - CPU#%d stuck for %lus! [%s:%d]\n", this_cpu,
	       now - touch_ts, current->comm, current->pid);
	print_modules();
	// The registers the tick interrupted, when it interrupted a context that has them.
	if (pt_regs *regs = get_irq_regs())
		show_regs(regs);
	else
		dump_stack();
	spin_unlock(&print_lock);
	if (softlockup_panic)
		panic("softlockup: hung tasks");
}
}
