// The task record as far as the built subsystems use it, and the scheduler entry points.
#pragma once

#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define __TASK_STOPPED 4
#define __TASK_TRACED 8
#define TASK_DEAD 64
#define TASK_WAKEKILL 128
#define TASK_WAKING 256
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define MAX_RT_PRIO 100
#define MAX_PRIO (MAX_RT_PRIO + 40)
#define DEFAULT_PRIO (MAX_RT_PRIO + 20)

#define TASK_COMM_LEN 16
#define MAX_SCHEDULE_TIMEOUT LONG_MAX

extern "C" {
struct ve_struct;

struct task_struct {
	volatile long state;
	void *stack;
	unsigned int flags;
	int lock_depth;  // big kernel lock nesting minus one; -1 when not held
	int prio, static_prio, normal_prio;
	unsigned int policy;
	pid_t pid;
	pid_t tgid;
	char comm[TASK_COMM_LEN];
	list_head tasks;
	ve_struct *ve_task_exec;  // the container the task executes in
};

extern task_struct init_task;

task_struct *get_current(void);

void schedule(void);
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
int wake_up_process(task_struct *p);
int wake_up_state(task_struct *p, unsigned int state);
int signal_pending(task_struct *p);
int fatal_signal_pending(task_struct *p);
int _cond_resched(void);
void yield(void);
}

#define current get_current()

#define __set_current_state(s) (current->state = (s))
#define set_current_state(s) __atomic_store_n(&current->state, (s), __ATOMIC_SEQ_CST)
#define cond_resched() _cond_resched()

inline int signal_pending_state(long state, task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}
