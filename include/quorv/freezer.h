// The task freezer: every user task and freezable kernel thread parks itself before the
// system sleeps, and is woken again after.
#pragma once

#include <asm/current.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/sched.h>

extern "C" {
// Nonzero while a system-wide freeze runs.
extern atomic_t global_suspend;

// Parks the calling task while it is frozen.
void refrigerator(void);
// Freezes user tasks, then the freezable kernel threads: 0, or -EBUSY (the caller thaws).
int freeze_processes(void);
void thaw_processes(void);
// Asks p to freeze: false when it cannot or need not be asked.
bool freeze_task(task_struct *p, bool sig_only);
// 1 when p was frozen and is woken, 0 when it was not (its request is dropped).
int thaw_process(task_struct *p);
// Withdraws p's pending freeze request.
void cancel_freezing(task_struct *p);
}

inline bool freezing(task_struct *p) { return test_bit(THR_FREEZE, &task_thread_info(p)->flags); }
inline bool frozen(task_struct *p) { return p->flags & TASKF_FROZEN; }

// The check a freezable kernel thread makes in its loop: true when it was frozen.
inline bool try_to_freeze(void)
{
	if (!freezing(current))
		return false;
	refrigerator();
	return true;
}

// Kernel threads start exempt; one that calls this takes part in the freeze.
inline void set_freezable(void) { current->flags &= ~TASKF_NO_FREEZE; }
