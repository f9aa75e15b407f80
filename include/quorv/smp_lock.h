// The big kernel lock: recursive per task, released while its holder sleeps.
#pragma once

#include <quorv/sched.h>
#include <quorv/spinlock.h>

extern "C" {
extern spinlock_t kernel_flag;

void lock_kernel(void);
void unlock_kernel(void);
void __release_kernel_lock(void);
int __reacquire_kernel_lock(void);
}

#define kernel_locked() (current->lock_depth >= 0)

// Called by schedule around the switch: the lock is dropped while the holder is away.
inline void release_kernel_lock(task_struct *tsk)
{
	if (unlikely(tsk->lock_depth >= 0))
		__release_kernel_lock();
}

inline int reacquire_kernel_lock(task_struct *tsk)
{
	if (unlikely(tsk->lock_depth >= 0))
		return __reacquire_kernel_lock();
	return 0;
}
