// Placeholder scheduler for the image until processes exist: one task, never sleeps.
#include <quorv/sched.h>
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
int signal_pending(task_struct *) { return 0; }
int fatal_signal_pending(task_struct *) { return 0; }
int _cond_resched(void) { return 0; }
void yield(void) {}
int need_resched(void) { return 0; }
int mutex_spin_on_owner(mutex *, thread_info *) { return 0; }

int default_wake_function(wait_queue_t *curr, unsigned mode, int sync, void *key)
{
	return wake_up_state((task_struct *)curr->private_, mode);
}

// Walks from the head; the next link is taken first so that a wake function may unlink.
void __wake_up_common(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, int wake_flags, void *key)
{
	list_head *next;
	for (list_head *pos = q->task_list.next; pos != &q->task_list; pos = next) {
		next = pos->next;
		wait_queue_t *curr = container_of(pos, wait_queue_t, task_list);
		unsigned int flags = curr->flags;
		if (curr->func(curr, mode, wake_flags, key) && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__wake_up_common(q, mode, nr_exclusive, 0, key);
	spin_unlock_irqrestore(&q->lock, flags);
}

void __wake_up_locked(wait_queue_head_t *q, unsigned int mode) { __wake_up_common(q, mode, 1, 0, nullptr); }
void __wake_up_locked_key(wait_queue_head_t *q, unsigned int mode, void *key) { __wake_up_common(q, mode, 1, 0, key); }
}

extern "C" {
void sched_init(void) {}
void init_idle_bootup_task(task_struct *) {}
// One CPU runs everything until the other CPUs are brought up.
int set_cpus_allowed_ptr(task_struct *, const cpumask *) { return 0; }
}
