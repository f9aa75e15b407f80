// Another task's address space, taken with a user reference (dropped with mmput): for those who
// read or write a task's memory from outside it. Kernel threads only borrow a space, so they
// give none.
#include <quorv/mm.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

extern "C" mm_struct *get_task_mm(task_struct *task)
{
	spin_lock(&task->alloc_lock);
	mm_struct *mm = task->mm;
	if (mm) {
		if (task->flags & TASKF_KERNEL_THREAD)
			mm = nullptr;
		else
			__atomic_add_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST);
	}
	spin_unlock(&task->alloc_lock);
	return mm;
}
