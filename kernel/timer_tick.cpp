// The timer work of every tick on each CPU, apart from the wheel so that code which only arms
// timers does not reach the services a tick feeds.
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/posix-timers.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/timer.h>

extern "C" {
void update_process_times(int user_tick)
{
	task_struct *p = current;
	int cpu = smp_processor_id();

	account_process_tick(p, user_tick);
	run_local_timers();
	rcu_check_callbacks(cpu, user_tick);
	printk_tick();
	scheduler_tick();
	run_posix_cpu_timers(p);
}

void run_local_timers(void)
{
	hrtimer_run_queues();
	raise_softirq(TIMER_SOFTIRQ);
	softlockup_tick();
}
}
