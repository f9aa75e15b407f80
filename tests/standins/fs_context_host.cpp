// Host twin of a task's file-system context for tests without a mount tree: the record is
// copied and dropped by its count only, holding no path references, and a mount name space
// (never present here) is shared by count.
#include <stdlib.h>

#include <quorv/fs_struct.h>
#include <quorv/mnt_namespace.h>
#include <quorv/sched.h>

extern "C" {
fs_struct init_fs = {.users = 1, .lock = __RW_LOCK_UNLOCKED(init_fs.lock), .umask = 0022};

fs_struct *copy_fs_struct(fs_struct *old)
{
	auto *fs = static_cast<fs_struct *>(calloc(1, sizeof(fs_struct)));
	if (!fs)
		return nullptr;
	fs->users = 1;
	rwlock_init(&fs->lock);
	fs->umask = old->umask;
	return fs;
}

void exit_fs(task_struct *tsk)
{
	fs_struct *fs = tsk->fs;
	if (!fs)
		return;
	tsk->fs = nullptr;
	if (!--fs->users)
		free(fs);
}

void free_fs_struct(fs_struct *fs) { free(fs); }

void daemonize_fs_struct(void)
{
	task_struct *tsk = current;
	fs_struct *fs = tsk->fs;
	if (!fs)
		return;
	init_fs.users++;
	tsk->fs = &init_fs;
	if (!--fs->users)
		free(fs);
}

mnt_namespace *copy_mnt_ns(unsigned long, mnt_namespace *ns, fs_struct *)
{
	get_mnt_ns(ns);
	return ns;
}

void put_mnt_ns(mnt_namespace *ns) { __atomic_sub_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST); }
}
