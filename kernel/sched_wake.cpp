// Waking a wait queue: the walk that calls each entry's wake function, and the default
// wake function that wakes the entry's task.
#include <quorv/sched.h>
#include <quorv/wait.h>

extern "C" {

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
