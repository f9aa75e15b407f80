// Host twin of fs/files_task.cpp for tests without open files: a child gets no descriptor
// table, exit and unshare have none to drop or copy.
#include <quorv/fdtable.h>
#include <quorv/sched.h>

extern "C" {
int copy_files(unsigned long, task_struct *tsk)
{
	tsk->files = nullptr;
	return 0;
}

void exit_files(task_struct *tsk) { tsk->files = nullptr; }

int unshare_files(files_struct **displaced)
{
	*displaced = nullptr;
	return 0;
}

int unshare_fd(unsigned long, files_struct **new_fdp)
{
	*new_fdp = nullptr;
	return 0;
}

void switch_task_files(task_struct *tsk, files_struct *files) { tsk->files = files; }
void drop_unshared_fd(files_struct *) {}
}
