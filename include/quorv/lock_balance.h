// The lock-balance check of the test boots ("lock_balance" on the command line): a task
// that returns to user space or schedules while a spinlock it took is still held is
// reported with the function that took it. Off unless asked for.
#pragma once

#include <quorv/compiler.h>
#include <quorv/spinlock_types.h>

struct pt_regs;
struct task_struct;

extern "C" {
extern int lock_balance_on;

// Notes a spinlock this CPU has just taken; ip is the taker, frame the lock function's own
// frame (its caller's frame is read from it).
void lock_balance_note(spinlock_t *lock, unsigned long ip, void *frame);
// The entry code on the way back to user mode, interrupts off.
void lock_balance_user_return(pt_regs *regs);
// schedule() once the big kernel lock is dropped.
void lock_balance_schedule(task_struct *prev);
}

#define lock_balance_acquired(lock)                                                              \
	do {                                                                                     \
		if (unlikely(lock_balance_on))                                                   \
			lock_balance_note(lock, (unsigned long)__builtin_return_address(0),      \
					  __builtin_frame_address(0));                           \
	} while (0)
