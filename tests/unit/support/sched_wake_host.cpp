// Host stand-ins of the scheduler services the locks and wait queues use: the wait-queue
// walk, the need-reschedule flag (per thread, settable) and owner spinning (never spins).
#include "sched_wake_host.h"

#include <quorv/wait.h>

namespace {
thread_local bool host_need_resched;
}

void host_set_need_resched(bool on) { host_need_resched = on; }

extern "C" {
int need_resched(void) { return host_need_resched; }
int mutex_spin_on_owner(mutex *, thread_info *) { return 0; }
void __put_task_struct(task_struct *) {}

int default_wake_function(wait_queue_t *curr, unsigned mode, int sync, void *key)
{
	return wake_up_state((task_struct *)curr->private_, mode);
}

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
