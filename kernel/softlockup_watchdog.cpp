// Soft-lockup detection, the threads' half: a real-time thread per CPU renews the CPU's stamp
// whenever it runs; the hotplug notifier makes and stops them.
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/softlockup.h>
#include <quorv/sprintf.h>

// Each thread writes the current time into its CPU's touch_timestamp and sleeps again.
// softlockup_tick reads that stamp and wakes the thread through watchdog_task, so a stamp that
// stays old means the woken thread could not get the CPU. cpu_callback creates a thread at
// CPU_UP_PREPARE and first wakes it at CPU_ONLINE. spawn_softlockup_task makes both calls itself
// for the boot CPU and then registers the notifiers, unless nosoftlockup is set. After a panic,
// softlock_panic sets the flag that silences further reports.
DECLARE_PER_CPU(unsigned long, touch_timestamp);
DECLARE_PER_CPU(task_struct *, watchdog_task);

namespace {
int softlock_panic(notifier_block *, unsigned long, void *)
{
	softlockup_did_panic = 1;
	return NOTIFY_DONE;
}

notifier_block panic_block = {softlock_panic, nullptr, 0};

int watchdog(void *)
{
	sched_param param = {MAX_RT_PRIO - 1};
	sched_setscheduler_nocheck(current, SCHED_FIFO, &param);

	__touch_softlockup_watchdog();
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		__touch_softlockup_watchdog();
		// Sleeps until softlockup_tick wakes it, once the stamp is more than half the threshold
		// old: over 30 with the default 60.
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
		// Zero makes the next softlockup_tick start a fresh stamp instead of judging one left from
		// before.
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
