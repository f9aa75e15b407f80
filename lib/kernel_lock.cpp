// The big kernel lock: a spinlock taken on a task's first lock_kernel and released on its
// last unlock_kernel; schedule drops it while the task is switched out.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/smp_lock.h>

extern "C" {
DEFINE_SPINLOCK(kernel_flag);

__lockfunc void lock_kernel(void)
{
	task_struct *task = current;
	int depth = task->lock_depth + 1;
	if (likely(!depth))
		_spin_lock(&kernel_flag);
	task->lock_depth = depth;
}

__lockfunc void unlock_kernel(void)
{
	task_struct *task = current;
	BUG_ON(task->lock_depth < 0);
	if (likely(--task->lock_depth < 0))
		spin_unlock(&kernel_flag);
}

// lock_depth stays: it tells schedule to take the lock back for the task.
__lockfunc void __release_kernel_lock(void) { spin_unlock(&kernel_flag); }

// Spinning here would keep a task that should run waiting for the lock: give schedule
// the chance to run it first.
__lockfunc int __reacquire_kernel_lock(void)
{
	while (!_spin_trylock(&kernel_flag)) {
		if (need_resched())
			return -EAGAIN;
		__asm__ __volatile__("rep; nop" : : : "memory");
	}
	return 0;
}
}
