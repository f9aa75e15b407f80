// The periodic fold of the per-CPU counter deltas, and its start and stop as CPUs come and go.
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <quorv/timer.h>
#include <quorv/vmstat.h>
#include <quorv/workqueue.h>

namespace {

DEFINE_PER_CPU(delayed_work, vmstat_work);

// Deltas below their threshold would stay unseen: each CPU folds its own about once a second.
void vmstat_update(work_struct *)
{
	refresh_cpu_vm_stats(smp_processor_id());
	schedule_delayed_work(&__get_cpu_var(vmstat_work), round_jiffies_relative(sysctl_stat_interval));
}

// Deferrable: an idle CPU is not woken only to fold deltas it no longer changes.
void start_cpu_timer(int cpu)
{
	delayed_work *work = &per_cpu(vmstat_work, cpu);
	INIT_WORK(&work->work, vmstat_update);
	init_timer_deferrable(&work->timer);
	schedule_delayed_work_on(cpu, work, __round_jiffies_relative(HZ, cpu));
}

int vmstat_cpuup_callback(notifier_block *, unsigned long action, void *hcpu)
{
	long cpu = (long)hcpu;
	switch (action) {
	case CPU_ONLINE:
	case CPU_ONLINE_FROZEN:
	case CPU_DOWN_FAILED:
	case CPU_DOWN_FAILED_FROZEN:
		start_cpu_timer((int)cpu);
		break;
	case CPU_DOWN_PREPARE:
	case CPU_DOWN_PREPARE_FROZEN:
		cancel_delayed_work_sync(&per_cpu(vmstat_work, cpu));
		per_cpu(vmstat_work, cpu).work.func = nullptr;
		break;
	case CPU_DEAD:
	case CPU_DEAD_FROZEN:
		refresh_zone_stat_thresholds();
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

notifier_block vmstat_notifier = {vmstat_cpuup_callback, nullptr, 0};

}  // namespace

extern "C" {

int setup_vmstat(void)
{
	refresh_zone_stat_thresholds();
	register_cpu_notifier(&vmstat_notifier);
	int cpu;
	for_each_online_cpu(cpu)
		start_cpu_timer(cpu);
	return 0;
}
}

device_initcall(setup_vmstat);
