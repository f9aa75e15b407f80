// The hooks of the test image's lock-balance check: a task that returns to user space or
// schedules while a spinlock it took is still held is reported with the function that took
// it. The delivered image only carries the hook pointer, which stays null; the test image
// ("lock_balance" on its command line) installs the check.
#pragma once

// Offset of user_return in lock_balance_ops, for the entry code.
#define LOCK_BALANCE_USER_RETURN 4

#ifndef __ASSEMBLER__
#include <quorv/compiler.h>
#include <quorv/spinlock_types.h>

#include <stddef.h>

struct pt_regs;
struct task_struct;

extern "C" {
struct lock_balance_ops {
	// Notes a spinlock this CPU has just taken; ip is the taker, frame the lock function's
	// own frame (its caller's frame is read from it).
	void (*note)(spinlock_t *lock, unsigned long ip, void *frame);
	// The entry code on the way back to user mode, interrupts off.
	void (*user_return)(pt_regs *regs);
	// schedule() once the big kernel lock is dropped.
	void (*schedule)(task_struct *prev);
};
static_assert(offsetof(lock_balance_ops, user_return) == LOCK_BALANCE_USER_RETURN);

extern const lock_balance_ops *lock_balance;
}

#define lock_balance_acquired(lock)                                                              \
	do {                                                                                     \
		if (unlikely(lock_balance))                                                      \
			lock_balance->note(lock, (unsigned long)__builtin_return_address(0),      \
					   __builtin_frame_address(0));                          \
	} while (0)
#endif
