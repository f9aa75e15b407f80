// Per-task root, working directory and file-creation mask, shared by tasks that share their
// file-system state.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs_struct.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mount.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

extern "C" {
// The static starting state, whose storage is never freed: free_fs_struct puts its paths but skips
// the cache free. A mask of 0022 turns a requested 0666 into 0644.
fs_struct init_fs = {
	.users = 1,
	.lock = __RW_LOCK_UNLOCKED(init_fs.lock),
	.umask = 0022,
	.in_exec = 0,
	.root = {nullptr, nullptr},
	.pwd = {nullptr, nullptr},
};
}

namespace {
kmem_cache *fs_struct_cachep;

// Replaces *where with new_path if it equals old_path; 1 when it did.
int replace_path(path *where, const path *old_path, const path *new_path)
{
	// Moves no references; the caller adds up the 0 or 1 results to learn how many to take and
	// drop.
	if (!path_equal(where, old_path))
		return 0;
	*where = *new_path;
	return 1;
}

void put_fs_path(path *p)
{
	if (p->dentry || p->mnt)
		path_put(p);
}
}

extern "C" {
int current_umask(void) { return current->fs->umask; }

// The new path is referenced before the old one is put, so setting the path already in place
// cannot free it. The put waits until the lock is dropped, since path_put may sleep.
void set_fs_root(fs_struct *fs, path *p)
{
	path old_root;
	write_lock(&fs->lock);
	old_root = fs->root;
	fs->root = *p;
	path_get(p);
	write_unlock(&fs->lock);
	put_fs_path(&old_root);
}
EXPORT_SYMBOL(set_fs_root);

void set_fs_pwd(fs_struct *fs, path *p)
{
	path old_pwd;
	write_lock(&fs->lock);
	old_pwd = fs->pwd;
	fs->pwd = *p;
	path_get(p);
	write_unlock(&fs->lock);
	put_fs_path(&old_pwd);
}
EXPORT_SYMBOL(set_fs_pwd);

void chroot_fs_refs(path *old_root, path *new_root)
{
	ve_struct *ve = get_exec_env();
	int count = 0;

	read_lock(&tasklist_lock);
	task_struct *g = &init_task;
	do {
		if (!ve_is_super(ve) && g->ve_task_info.owner_env != ve)
			goto next;
		{
			task_struct *p = g;
			do {
				// task_lock pins p->fs: exit_fs and unshare_fs_struct change the pointer under the
				// same lock.
				task_lock(p);
				fs_struct *fs = p->fs;
				if (fs) {
					write_lock(&fs->lock);
					// Threads sharing one fs_struct reach it repeatedly, but after the first
					// change nothing matches and n is 0. With both root and pwd equal to old_root,
					// n is 2 and new_root gains two references.
					int n = replace_path(&fs->root, old_root, new_root);
					n += replace_path(&fs->pwd, old_root, new_root);
					for (int i = 0; i < n; i++)
						path_get(new_root);
					count += n;
					write_unlock(&fs->lock);
				}
				task_unlock(p);
				p = next_thread(p);
			} while (p != g);
		}
	next:
		g = container_of(g->tasks.next, task_struct, tasks);
	} while (g != &init_task);
	read_unlock(&tasklist_lock);
	// One put for each replaced pointer, held back until the spinning locks are gone because a
	// final put may sleep.
	while (count--)
		path_put(old_root);
}

void free_fs_struct(fs_struct *fs)
{
	put_fs_path(&fs->root);
	put_fs_path(&fs->pwd);
	if (fs != &init_fs)
		kmem_cache_free(fs_struct_cachep, fs);
}

void exit_fs(task_struct *tsk)
{
	fs_struct *fs = tsk->fs;
	if (!fs)
		return;
	task_lock(tsk);
	write_lock(&fs->lock);
	tsk->fs = nullptr;
	// True just for the last user, when 1 becomes 0; the free itself waits until both locks are
	// released.
	int kill = !--fs->users;
	write_unlock(&fs->lock);
	task_unlock(tsk);
	if (kill)
		free_fs_struct(fs);
}

fs_struct *copy_fs_struct(fs_struct *old)
{
	auto *fs = static_cast<fs_struct *>(kmem_cache_alloc(fs_struct_cachep, GFP_KERNEL));
	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->in_exec = 0;
	rwlock_init(&fs->lock);
	fs->umask = old->umask;
	read_lock(&old->lock);
	fs->root = old->root;
	if (fs->root.dentry)
		path_get(&fs->root);
	fs->pwd = old->pwd;
	if (fs->pwd.dentry)
		path_get(&fs->pwd);
	read_unlock(&old->lock);
	return fs;
}

int unshare_fs_struct(void)
{
	fs_struct *fs = current->fs;
	// Allocated before the locks below, because GFP_KERNEL may sleep. On failure the task keeps
	// its old state.
	fs_struct *new_fs = copy_fs_struct(fs);
	if (!new_fs)
		return -ENOMEM;

	task_lock(current);
	write_lock(&fs->lock);
	int kill = !--fs->users;
	current->fs = new_fs;
	write_unlock(&fs->lock);
	task_unlock(current);

	if (kill)
		free_fs_struct(fs);
	return 0;
}
EXPORT_SYMBOL(unshare_fs_struct);

void daemonize_fs_struct(void)
{
	fs_struct *fs = current->fs;
	if (!fs)
		return;

	task_lock(current);
	write_lock(&init_fs.lock);
	// init_fs gains its user before current points to it, so the count never lags behind the
	// pointers.
	init_fs.users++;
	write_unlock(&init_fs.lock);

	write_lock(&fs->lock);
	current->fs = &init_fs;
	int kill = !--fs->users;
	write_unlock(&fs->lock);
	task_unlock(current);

	if (kill)
		free_fs_struct(fs);
}

long sys_umask(int mask)
{
	// The exchange is atomic, so threads sharing the mask each get the value their own call
	// replaced. 01022 is stored as 0022.
	mask = __atomic_exchange_n(&current->fs->umask, mask & 0777, __ATOMIC_SEQ_CST);
	return mask;
}

void __init fs_struct_cache_init(void)
{
	// SLAB_PANIC stops the boot on failure, which is why the result goes unchecked.
	fs_struct_cachep = kmem_cache_create("fs_cache", sizeof(fs_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_UBC,
				      nullptr);
}
}
