// What a sleeper needs of the scheduler without the task record: the task states, the sleeping
// and waking calls, and the current task (asm/current.h). Wait queues build on this alone.
#pragma once

#include <asm/current.h>
#include <quorv/spinlock_types.h>
#include <limits.h>

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define __TASK_STOPPED 4
#define __TASK_TRACED 8
#define TASK_DEAD 64
#define TASK_WAKEKILL 128
#define TASK_WAKING 256
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
// The traced-and-killable state a tracee sleeps in.
#define TASK_TRACED (TASK_WAKEKILL | __TASK_TRACED)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define MAX_SCHEDULE_TIMEOUT LONG_MAX

extern "C" {
void schedule(void);
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_killable(long timeout);
int wake_up_process(task_struct *p);
int wake_up_state(task_struct *p, unsigned int state);
int signal_pending(task_struct *p);
int fatal_signal_pending(task_struct *p);
// Sleeps counted as I/O wait.
void io_schedule(void);
long io_schedule_timeout(long timeout);
void yield(void);
// The current task's need-reschedule flag.
int need_resched(void);
int _cond_resched(void);
int __cond_resched_lock(spinlock_t *lock);
int __cond_resched_softirq(void);
}

#define cond_resched() _cond_resched()
#define cond_resched_lock(lock) __cond_resched_lock(lock)
#define cond_resched_softirq() __cond_resched_softirq()

// The state is the first field of the task record (sched.h checks it), so that a sleeper sets
// its state without the record's definition.
inline volatile long *task_state_word(task_struct *p) { return reinterpret_cast<volatile long *>(p); }
#define __set_current_state(s) (*task_state_word(current) = (s))
#define set_current_state(s) __atomic_store_n(task_state_word(current), (s), __ATOMIC_SEQ_CST)

inline int signal_pending_state(long state, task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}
