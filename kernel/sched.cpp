// Placeholder scheduler for the image until processes exist: one task, never sleeps.
#include <quorv/sched.h>
#include <quorv/smp.h>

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
int signal_pending(task_struct *) { return 0; }
int fatal_signal_pending(task_struct *) { return 0; }
int _cond_resched(void) { return 0; }
void yield(void) {}
}
