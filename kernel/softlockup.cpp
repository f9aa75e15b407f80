// Soft-lockup detection: a real-time thread per CPU stamps the time whenever it runs, and the
// tick reports a CPU whose stamp has grown older than the threshold (it never rescheduled).
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/softlockup.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

DEFINE_PER_CPU(unsigned long, touch_timestamp);
DEFINE_PER_CPU(unsigned long, print_timestamp);
DEFINE_PER_CPU(task_struct *, watchdog_task);

extern "C" {
int softlockup_thresh = 60;
unsigned int softlockup_panic;
int nosoftlockup;
}

namespace {
DEFINE_SPINLOCK(print_lock);
int did_panic;

int softlock_panic(notifier_block *, unsigned long, void *)
{
	did_panic = 1;
	return NOTIFY_DONE;
}

notifier_block panic_block = {softlock_panic, nullptr, 0};

// Seconds, roughly: the CPU clock in nanoseconds divided by 2^30.
unsigned long get_timestamp(int this_cpu) { return cpu_clock(this_cpu) >> 30LL; }

void __touch_softlockup_watchdog()
{
	int this_cpu = raw_smp_processor_id();
	__raw_get_cpu_var(touch_timestamp) = get_timestamp(this_cpu);
}

bool time_after_ul(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }

int watchdog(void *)
{
	sched_param param = {MAX_RT_PRIO - 1};
	sched_setscheduler_nocheck(current, SCHED_FIFO, &param);

	__touch_softlockup_watchdog();
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		__touch_softlockup_watchdog();
		schedule();
		set_current_state(TASK_INTERRUPTIBLE);
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

int cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	int hotcpu = (unsigned long)hcpu;
	task_struct *p;

	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_UP_PREPARE:
		BUG_ON(per_cpu(watchdog_task, hotcpu));
		p = kthread_create(watchdog, hcpu, "watchdog/%d", hotcpu);
		if (IS_ERR(p)) {
			printk(KERN_ERR "watchdog for %i failed\n", hotcpu);
			return NOTIFY_BAD;
		}
		per_cpu(touch_timestamp, hotcpu) = 0;
		per_cpu(watchdog_task, hotcpu) = p;
		kthread_bind(p, hotcpu);
		break;
	case CPU_ONLINE:
		wake_up_process(per_cpu(watchdog_task, hotcpu));
		break;
	case CPU_UP_CANCELED:
		if (!per_cpu(watchdog_task, hotcpu))
			break;
		kthread_bind(per_cpu(watchdog_task, hotcpu), cpumask_any(cpu_online_mask));
		[[fallthrough]];
	case CPU_DEAD:
		p = per_cpu(watchdog_task, hotcpu);
		per_cpu(watchdog_task, hotcpu) = nullptr;
		kthread_stop(p);
		break;
	}
	return NOTIFY_OK;
}

notifier_block cpu_nfb = {cpu_callback, nullptr, 0};

int nosoftlockup_setup(char *)
{
	nosoftlockup = 1;
	return 1;
}
__setup("nosoftlockup", nosoftlockup_setup);

int softlockup_panic_setup(char *str)
{
	softlockup_panic = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("softlockup_panic=", softlockup_panic_setup);

int spawn_softlockup_task(void)
{
	void *cpu = (void *)(long)smp_processor_id();

	if (nosoftlockup)
		return 0;
	int err = cpu_callback(&cpu_nfb, CPU_UP_PREPARE, cpu);
	if (err == NOTIFY_BAD) {
		BUG();
		return 1;
	}
	cpu_callback(&cpu_nfb, CPU_ONLINE, cpu);
	register_cpu_notifier(&cpu_nfb);
	atomic_notifier_chain_register(&panic_notifier_list, &panic_block);
	return 0;
}
early_initcall(spawn_softlockup_task);
}  // namespace

extern "C" {
void touch_softlockup_watchdog(void) { __raw_get_cpu_var(touch_timestamp) = 0; }

void touch_all_softlockup_watchdogs(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
		per_cpu(touch_timestamp, cpu) = 0;
}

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
	if (touch_ts == per_cpu(print_timestamp, this_cpu) || did_panic)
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
	// No printer of the loaded modules exists yet; the stack dump follows at once.
	dump_stack();
	spin_unlock(&print_lock);
	if (softlockup_panic)
		panic("softlockup: hung tasks");
}
}
