// Open file objects: creation under the system-wide limit and the container charge, the
// references, the release at the last put, and the per-instance lists of open files.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/cdev.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/eventpoll.h>
#include <quorv/export.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/locks.h>
#include <quorv/module.h>
#include <quorv/panic.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/percpu_counter.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

extern "C" {
// Hands out open file objects and takes them back, with a count of those charged to the host.
// get_empty_filp checks the limit, applies the charge and returns a file with one reference, which
// init_file ties to a mount and a dentry. fget and fput move the reference count; the last fput
// runs __fput, which ends in file_free and an RCU callback that frees the memory. files_lock
// guards the lists that link files through fu_list, and files_init sets up the cache, the limit
// and the counter.
files_stat_struct files_stat = {0, 0, 8192};
DEFINE_SPINLOCK(files_lock);
}

namespace {
percpu_counter nr_files;
// False until files_init has set up the counter; until then the count reads as zero and changes to
// it are dropped.
bool nr_files_ready;
s64 last_reported_max;

s64 nr_files_fast()
{
	return nr_files_ready ? percpu_counter_read_positive(&nr_files) : 0;
}

void nr_files_add(s64 n)
{
	if (nr_files_ready)
		percpu_counter_add(&nr_files, n);
}

// Runs after an RCU grace period, because fget may still be reading the object when its last
// reference goes.
void file_free_rcu(rcu_head *head)
{
	file *f = container_of(head, file, f_u.fu_rcuhead);
	put_cred(f->f_cred);
	if (f->owner_env)
		put_ve(f->owner_env);
	kmem_cache_free(filp_cachep, f);
}

void file_free(file *f)
{
	// The same test as in get_empty_filp, so a file leaves the count on the condition that put it
	// there.
	if (f->f_ub == &ub0 || !f->f_ub)
		nr_files_add(-1);
	ub_file_uncharge(f);
	call_rcu(&f->f_u.fu_rcuhead, file_free_rcu);
}

bool host_accounted() { return current->exec_ub == &ub0 || !current->exec_ub; }

// The last reference is gone: tell the file's users, then let go of what it holds.
void __fput(file *f)
{
	dentry *dentry = f->f_path.dentry;
	vfsmount *mnt = f->f_path.mnt;
	inode *inode = dentry->d_inode;

	fsnotify_close(f);
	eventpoll_release(f);
	locks_remove_flock(f);
	if ((f->f_flags & FASYNC) && f->f_op && f->f_op->fasync)
		f->f_op->fasync(-1, f, 0);
	if (f->f_op && f->f_op->release)
		f->f_op->release(inode, f);
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cdev_put(inode->i_cdev);
	if (f->f_op)
		module_put(f->f_op->owner);
	if (f->f_owner.pid)
		put_pid(f->f_owner.pid);
	// This and the write-access drop come before f_path is cleared: list walkers follow
	// f_path.dentry under files_lock, and drop_file_write_access reads the path.
	file_kill(f);
	if (f->f_mode & FMODE_WRITE)
		drop_file_write_access(f);
	f->f_path.dentry = nullptr;
	f->f_path.mnt = nullptr;
	file_free(f);
	dput(dentry);
	mntput(mnt);
}
}  // namespace

extern "C" {

file *get_empty_filp(void)
{
	bool host = host_accounted();
	// The cheap read may lag behind the per-CPU parts, so the exact sum is taken only when it
	// reaches the limit. With a limit of 8192, a quick 8200 and an exact 8150 still let the file
	// through.
	if (host && nr_files_fast() >= files_stat.max_files && !capable(CAP_SYS_ADMIN)) {
		if ((nr_files_ready ? percpu_counter_sum_positive(&nr_files) : 0) >= files_stat.max_files) {
			s64 now = nr_files_fast();
			// Reports only a new high: after a message at 8200, a refusal at 8195 is silent.
			if (now > last_reported_max) {
				printk(KERN_INFO "VFS: file-max limit %d reached\n", files_stat.max_files);
				last_reported_max = now;
			}
			return nullptr;
		}
	}

	auto *f = static_cast<file *>(kmem_cache_zalloc(filp_cachep, GFP_KERNEL));
	if (!f)
		return nullptr;
	if (ub_file_charge(f)) {
		kmem_cache_free(filp_cachep, f);
		return nullptr;
	}
	if (f->f_ub == &ub0 || !f->f_ub)
		nr_files_add(1);
	ve_struct *ve = get_exec_env();
	f->owner_env = ve ? get_ve(ve) : nullptr;
	// Linked to itself, so file_kill does nothing for a file that was never put on a list.
	INIT_LIST_HEAD(&f->f_u.fu_list);
	__atomic_store_n(&f->f_count.counter, 1, __ATOMIC_RELAXED);
	rwlock_init(&f->f_owner.lock);
	f->f_cred = get_cred(current->cred);
	spin_lock_init(&f->f_lock);
	INIT_LIST_HEAD(&f->f_ep_links);
	return f;
}

// Takes its own mount reference but none on the dentry; as __fput puts both, the caller's dentry
// reference passes to the file.
int init_file(file *f, vfsmount *mnt, dentry *dentry, fmode_t mode, const file_operations *fop)
{
	int error = 0;
	f->f_path.dentry = dentry;
	f->f_path.mnt = mntget(mnt);
	f->f_mapping = dentry->d_inode->i_mapping;
	f->f_mode = mode;
	f->f_op = fop;
	if ((mode & FMODE_WRITE) && !special_file(dentry->d_inode->i_mode)) {
		error = mnt_clone_write(mnt);
		WARN_ON(error);
	}
	return error;
}

file *alloc_file(vfsmount *mnt, dentry *dentry, fmode_t mode, const file_operations *fop)
{
	file *f = get_empty_filp();
	if (!f)
		return nullptr;
	init_file(f, mnt, dentry, mode, fop);
	return f;
}

void fput(file *f)
{
	if (__atomic_sub_fetch(&f->f_count.counter, 1, __ATOMIC_ACQ_REL) == 0)
		__fput(f);
}

// Leaves out the release hooks and the dentry and mount puts of __fput, so it fits a file that
// init_file has not filled in.
void put_filp(file *f)
{
	if (__atomic_sub_fetch(&f->f_count.counter, 1, __ATOMIC_ACQ_REL) == 0) {
		file_kill(f);
		file_free(f);
	}
}

file *fget(unsigned int fd)
{
	files_struct *files = current->files;
	if (!files)
		return nullptr;
	rcu_read_lock();
	file *f = fcheck_files(files, fd);
	if (f) {
		// A failed exchange reloads c, so the zero test is repeated on the fresh count; RCU keeps
		// the memory readable meanwhile.
		int c = __atomic_load_n(&f->f_count.counter, __ATOMIC_RELAXED);
		// A zero count is a file being released: it is not there any more.
		do {
			if (c == 0) {
				f = nullptr;
				break;
			}
		} while (!__atomic_compare_exchange_n(&f->f_count.counter, &c, c + 1, false, __ATOMIC_ACQUIRE,
						       __ATOMIC_RELAXED));
	}
	rcu_read_unlock();
	return f;
}

file *fget_light(unsigned int fd, int *fput_needed)
{
	files_struct *files = current->files;
	*fput_needed = 0;
	if (!files)
		return nullptr;
	// With the caller as the table's one user, no other task can close the descriptor, so no
	// reference is taken and none may be put.
	if (__atomic_load_n(&files->count.counter, __ATOMIC_RELAXED) == 1)
		return fcheck_files(files, fd);
	file *f = fget(fd);
	if (f)
		*fput_needed = 1;
	return f;
}

void file_move(file *f, list_head *list)
{
	if (!list)
		return;
	spin_lock(&files_lock);
	list_move(&f->f_u.fu_list, list);
	spin_unlock(&files_lock);
}

void file_kill(file *f)
{
	if (!list_empty(&f->f_u.fu_list)) {
		spin_lock(&files_lock);
		list_del_init(&f->f_u.fu_list);
		spin_unlock(&files_lock);
	}
}

int fs_may_remount_ro(super_block *sb)
{
	int ok = 1;
	file *f;
	spin_lock(&files_lock);
	list_for_each_entry(f, &sb->s_files, f_u.fu_list) {
		inode *inode = f->f_path.dentry->d_inode;
		// An inode without links is deleted at its last put, which changes the file system, so it
		// blocks the remount even when open only for reading.
		if (inode->i_nlink == 0 || (S_ISREG(inode->i_mode) && (f->f_mode & FMODE_WRITE))) {
			ok = 0;
			break;
		}
	}
	spin_unlock(&files_lock);
	return ok;
}

void mark_files_ro(super_block *sb)
{
	file *f;
// Dropping files_lock makes the list position stale, so the walk starts over after each file
// changed. It moves on because that file has lost FMODE_WRITE and is skipped next time.
retry:
	spin_lock(&files_lock);
	list_for_each_entry(f, &sb->s_files, f_u.fu_list) {
		if (!S_ISREG(f->f_path.dentry->d_inode->i_mode))
			continue;
		if (!__atomic_load_n(&f->f_count.counter, __ATOMIC_RELAXED))
			continue;
		if (!(f->f_mode & FMODE_WRITE))
			continue;
		spin_lock(&f->f_lock);
		f->f_mode &= ~FMODE_WRITE;
		spin_unlock(&f->f_lock);
		// This reference holds the mount once files_lock is dropped, when the file itself may be
		// released.
		vfsmount *mnt = mntget(f->f_path.mnt);
		spin_unlock(&files_lock);
		mnt_drop_write(mnt);
		mntput(mnt);
		goto retry;
	}
	spin_unlock(&files_lock);
}

void drop_file_write_access(file *f)
{
	inode *inode = f->f_path.dentry->d_inode;
	put_write_access(inode);
	if (special_file(inode->i_mode))
		return;
	mnt_drop_write(f->f_path.mnt);
}

int get_max_files(void) { return files_stat.max_files; }
EXPORT_SYMBOL(get_max_files);

long get_nr_files(void) { return (long)(nr_files_ready ? percpu_counter_sum_positive(&nr_files) : 0); }

// The open-file settings under "fs": the count of open files and the system-wide limit.
int proc_nr_files(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	files_stat.nr_files = (int)get_nr_files();
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

ctl_table fs_file_sysctls[] = {
	{
		.ctl_name = 0,
		.procname = "file-nr",
		.data = &files_stat,
		.maxlen = 3 * sizeof(int),
		.mode = 0444,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = proc_nr_files,
		.strategy = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{
		.ctl_name = 0,
		.procname = "file-max",
		.data = &files_stat.max_files,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = proc_dointvec,
		.strategy = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{},
};

void files_init(unsigned long mempages)
{
	if (!filp_cachep)
		filp_cachep = kmem_cache_create("filp", sizeof(file), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	// About 10% of memory at 1 KiB per file.
	unsigned long n = (unsigned long)((unsigned long long)mempages * 4 / 10);
	// For 1000000 pages n is 400000 and is used as it stands; 10000 pages give 4000, which is
	// raised to 8192.
	files_stat.max_files = n > 8192 ? (n > 0x7fffffffUL ? 0x7fffffff : (int)n) : 8192;
	files_defer_init();
	if (!nr_files_ready) {
		if (percpu_counter_init(&nr_files, 0))
			panic("files_init: no per-CPU file counter");
		nr_files_ready = true;
	} else {
		percpu_counter_set(&nr_files, 0);
	}
	last_reported_max = 0;
}
}
