// Placeholder scheduler for the image until processes exist: one task, never sleeps.
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/wait.h>

extern "C" {
task_struct *get_current(void) { return &init_task; }
int raw_smp_processor_id(void) { return 0; }
void schedule(void) { current->state = TASK_RUNNING; }
long schedule_timeout(long timeout) { schedule(); return 0; }
long schedule_timeout_interruptible(long timeout) { return schedule_timeout(timeout); }
long schedule_timeout_uninterruptible(long timeout) { return schedule_timeout(timeout); }
int wake_up_state(task_struct *p, unsigned int state)
{
	if (!(p->state & state))
		return 0;
	p->state = TASK_RUNNING;
	return 1;
}
int wake_up_process(task_struct *p) { return wake_up_state(p, ~0u); }
// Only the current task runs, so any other task is already off the CPU.
unsigned long wait_task_inactive(task_struct *p, long match_state)
{
	if (match_state && p->state != match_state)
		return 0;
	return 1;
}
int _cond_resched(void) { return 0; }
void yield(void) {}
int need_resched(void) { return 0; }
int mutex_spin_on_owner(mutex *, thread_info *) { return 0; }
}

extern "C" {
void sched_init(void) {}
void init_idle_bootup_task(task_struct *) {}
// One CPU runs everything until the other CPUs are brought up.
int set_cpus_allowed_ptr(task_struct *, const cpumask *) { return 0; }
// No run queues yet: a tick only moves the scheduler clock on (printk's time stamps read it),
// with nothing to account or balance, and the only CPU is busy.
void scheduler_tick(void) { sched_clock_tick(); }
void account_process_tick(task_struct *, int) {}
int get_nohz_load_balancer(void) { return -1; }
void wake_up_idle_cpu(int) {}
// No run queues, so no load to average.
void calc_global_load(void) {}
// No CPU runs an idle task until the boot task becomes one.
int idle_cpu(int) { return 0; }
}
