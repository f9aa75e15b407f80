// A task's descriptor table at fork, exit and unshare: shared by count or copied.
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/sched.h>

extern "C" {
// Gives a new task its descriptor table, and later swaps or drops a task's table. Sharing raises
// the table's count, while dup_fd makes a separate copy; put_files_struct gives a reference back.
// When a task's table is replaced or dropped after fork, alloc_lock covers just the pointer
// change, and a put comes after the unlock.
int copy_files(unsigned long clone_flags, task_struct *tsk)
{
	files_struct *oldf = current->files;
	// A task without a table passes none on.
	if (!oldf) {
		tsk->files = nullptr;
		return 0;
	}
	if (clone_flags & FORK_SHARE_FILES) {
		__atomic_add_fetch(&oldf->count.counter, 1, __ATOMIC_RELAXED);
		tsk->files = oldf;
		return 0;
	}
	int error;
	files_struct *newf = dup_fd(oldf, &error);
	if (!newf) {
		// The fork's clean-up must not drop the parent's table.
		tsk->files = nullptr;
		return error;
	}
	tsk->files = newf;
	return 0;
}

void exit_files(task_struct *tsk)
{
	files_struct *files = tsk->files;
	if (!files)
		return;
	spin_lock(&tsk->alloc_lock);
	tsk->files = nullptr;
	spin_unlock(&tsk->alloc_lock);
	put_files_struct(files);
}

// When a copy is made, displaced receives the old table and its reference passes to the caller;
// otherwise it stays null.
int unshare_files(files_struct **displaced)
{
	task_struct *task = current;
	files_struct *files = task->files;
	*displaced = nullptr;
	if (!files || __atomic_load_n(&files->count.counter, __ATOMIC_RELAXED) == 1)
		return 0;
	int error;
	files_struct *copy = dup_fd(files, &error);
	if (!copy)
		return error;
	*displaced = files;
	spin_lock(&task->alloc_lock);
	task->files = copy;
	spin_unlock(&task->alloc_lock);
	return 0;
}

// Only prepares the copy: current keeps its table, and a null result with return value 0 means no
// copy was needed.
int unshare_fd(unsigned long unshare_flags, files_struct **new_fdp)
{
	files_struct *fd = current->files;
	*new_fdp = nullptr;
	if (!(unshare_flags & FORK_SHARE_FILES) || !fd || __atomic_load_n(&fd->count.counter, __ATOMIC_RELAXED) < 2)
		return 0;
	int error;
	*new_fdp = dup_fd(fd, &error);
	return *new_fdp ? 0 : error;
}

void switch_task_files(task_struct *tsk, files_struct *files)
{
	spin_lock(&tsk->alloc_lock);
	files_struct *old = tsk->files;
	tsk->files = files;
	spin_unlock(&tsk->alloc_lock);
	if (old)
		put_files_struct(old);
}

void drop_unshared_fd(files_struct *files)
{
	if (files)
		put_files_struct(files);
}
}
