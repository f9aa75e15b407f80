// Per-process directories: /proc/<tgid> and /proc/<tgid>/task/<tid>, made on lookup from
// static row tables, bound to the process by its pid and revalidated on every use.
#include "internal.h"

#include <quorv/binfmts.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/gfp.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/mnt_namespace.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/nsproxy.h>
#include <quorv/ptrace.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/poll.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include "base.h"

namespace {

// pid_revalidate and pid_getattr compare i_mode with this exact value. An inode that has it shows
// the task's own uid and gid even when the task is not dumpable, so changing these bits also
// changes ownership.
constexpr umode_t pid_dir_mode = S_IFDIR | S_IRUGO | S_IXUGO;
// 257 + the pid limit: past every process.
constexpr loff_t pid_listing_end = FIRST_PROCESS_ENTRY + 1 + PID_MAX_LIMIT;

}  // namespace

// Unhashes the dentry so that the next lookup of the name starts afresh; users who hold it keep
// it. dcache_lock is taken before d_lock, and that order has to be kept.
extern "C" void proc_drop_dentry(dentry *d)
{
	spin_lock(&dcache_lock);
	spin_lock(&d->d_lock);
	__d_drop(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
}

namespace {

pid_namespace *sb_pid_ns(super_block *sb)
{
	return (pid_namespace *)sb->s_fs_info;
}


// Without show the file belongs to root, which keeps the files of an undumpable task from the user
// it runs as. With show it gets the effective ids, read under RCU because the task may replace its
// credentials.
void proc_task_owner(task_struct *task, bool show, uid_t *uid, gid_t *gid)
{
	*uid = 0;
	*gid = 0;
	if (show) {
		rcu_read_lock();
		const cred *c = task->real_cred;
		*uid = c->euid;
		*gid = c->egid;
		rcu_read_unlock();
	}
}

// Walks the circular thread list once under tasklist_lock; a single-threaded process gives 1. The
// PID_MAX_LIMIT bound ends the walk even if it does not come back to leader.
unsigned int thread_count(task_struct *leader)
{
	unsigned int n = 0;
	read_lock(&tasklist_lock);
	task_struct *t = leader;
	do {
		n++;
		t = next_thread(t);
	} while (t != leader && n < PID_MAX_LIMIT);
	read_unlock(&tasklist_lock);
	return n;
}

dentry *proc_base_instantiate(inode *dir, dentry *dentry, task_struct *task, const void *ptr);

// Makes the inode for one table row, which arrives through ptr. Like the other instantiate
// functions it returns nullptr when the dentry passed in is now in use, and an ERR_PTR otherwise.
dentry *proc_pident_instantiate(inode *dir, dentry *dentry, task_struct *task, const void *ptr)
{
	auto *p = (const pid_entry *)ptr;
	inode *inode = proc_pid_make_inode(dir->i_sb, task);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	proc_inode *ei = PROC_I(inode);
	inode->i_mode = p->mode;
	if (S_ISDIR(inode->i_mode))
		inode->i_nlink = 2;
	// A row without its own inode operations keeps the default ones set by proc_pid_make_inode.
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	ei->op = p->op;
	dentry->d_op = &pid_dentry_operations;
	d_add(dentry, inode);
	// The task may have exited after the inode was made but before d_add hashed the dentry, too
	// late for proc_flush_task to find it. Checking again here drops such an entry.
	if (pid_revalidate(dentry, nullptr))
		return nullptr;
	return (struct dentry *)ERR_PTR(-ENOENT);
}

dentry *proc_pident_lookup(inode *dir, dentry *dentry, const pid_entry *ents, unsigned int nents)
{
	task_struct *task = get_proc_task(dir);
	struct dentry *error = (struct dentry *)ERR_PTR(-ENOENT);
	if (!task)
		return error;
	for (unsigned int i = 0; i < nents; i++) {
		const pid_entry *p = &ents[i];
		// Comparing the lengths first keeps memcmp inside both names and stops "stat" from
		// matching "status" or "statm".
		if ((unsigned int)p->len == dentry->d_name.len &&
		    !memcmp(dentry->d_name.name, p->name, p->len)) {
			error = proc_pident_instantiate(dir, dentry, task, p);
			break;
		}
	}
	put_task_struct(task);
	return error;
}

// Offset 0 is ".", 1 is ".." and row k of the table is k + 2. It returns 1 when the table has been
// listed to its end and 0 when the caller's buffer filled up first.
int proc_pident_readdir(file *filp, void *dirent, filldir_t filldir, const pid_entry *ents,
			unsigned int nents)
{
	dentry *d = filp->f_path.dentry;
	inode *inode = d->d_inode;
	task_struct *task = get_proc_task(inode);
	if (!task)
		return -ENOENT;
	int ret = 0;
	loff_t i = filp->f_pos;
	if (i == 0) {
		if (filldir(dirent, ".", 1, i, inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos = ++i;
	}
	if (i == 1) {
		if (filldir(dirent, "..", 2, i, d->d_parent->d_inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos = ++i;
	}
	// From here i is a table index and f_pos moves separately: resuming at f_pos 5 starts with row
	// 3. f_pos advances after a row is accepted, so a row that did not fit comes first next time.
	for (i -= 2; i < (loff_t)nents; i++) {
		const pid_entry *p = &ents[i];
		if (proc_fill_cache(filp, dirent, filldir, p->name, p->len, proc_pident_instantiate,
				    task, p) < 0)
			goto out;
		filp->f_pos++;
	}
	ret = 1;
out:
	put_task_struct(task);
	return ret;
}

// Links: the reader must be allowed to look at the task.
bool proc_fd_access_allowed(inode *inode, int *err)
{
	task_struct *task = get_proc_task(inode);
	*err = -ENOENT;
	if (!task)
		return false;
	bool allowed = ptrace_may_access(task, PTRACE_MODE_READ);
	if (!allowed) {
		// Tells two refusals apart: a task that has an mm is really off limits (EACCES), one
		// without an mm has nothing to link to (ENOENT). task_lock keeps mm steady for the test.
		task_lock(task);
		*err = task->mm ? -EACCES : -ENOENT;
		task_unlock(task);
	}
	put_task_struct(task);
	return allowed;
}

void *proc_pid_follow_link(dentry *dentry, nameidata *nd)
{
	inode *inode = dentry->d_inode;
	int error;
	// proc_get_link writes over nd->path, so the reference held by the old path has to be released
	// before that.
	path_put(&nd->path);
	if (!proc_fd_access_allowed(inode, &error))
		return ERR_PTR(error);
	error = PROC_I(inode)->op.proc_get_link(inode, &nd->path);
	if (error)
		return ERR_PTR(error);
	// LAST_BIND tells the path walk that nd->path is already the target. There is no link text to
	// parse, which lets such links lead to files that no path name reaches.
	nd->last_type = LAST_BIND;
	return nullptr;
}

// Copies the path text to user space without a terminating zero and returns its length. A path
// longer than buflen is cut short, not refused.
int do_proc_readlink(path *p, char *buffer, int buflen)
{
	char *tmp = (char *)__get_free_page(GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	char *pathname = d_path(p, tmp, PAGE_SIZE);
	int len = (int)PTR_ERR(pathname);
	if (!IS_ERR(pathname)) {
		// d_path builds the string against the end of the page, so the length is the distance from
		// its start to the final zero byte. With 4096-byte pages "/bin" starts at offset 4091, and
		// 4095 - 4091 is 4.
		len = (int)(tmp + PAGE_SIZE - 1 - pathname);
		if (len > buflen)
			len = buflen;
		if (copy_to_user(buffer, pathname, (unsigned long)len))
			len = -EFAULT;
	}
	free_page((unsigned long)tmp);
	return len;
}

int proc_pid_readlink(dentry *dentry, char *buffer, int buflen)
{
	inode *inode = dentry->d_inode;
	int error;
	if (!proc_fd_access_allowed(inode, &error))
		return error;
	path p;
	// On success p carries references, which path_put returns once the text has been copied.
	error = PROC_I(inode)->op.proc_get_link(inode, &p);
	if (error)
		return error;
	error = do_proc_readlink(&p, buffer, buflen);
	path_put(&p);
	return error;
}

// A path the reader can reach from its own root: 0 or EINVAL.
int proc_reachable(path *p)
{
	char *res = d_root_check(p);
	return IS_ERR(res) ? -EINVAL : 0;
}

// Hands out the working directory or the root of the task. On a 0 return the caller owns a
// reference in out; on an error it owns nothing.
int proc_fs_path(inode *inode, path *out, bool cwd)
{
	task_struct *task = get_proc_task(inode);
	if (!task)
		return -ENOENT;
	int err = -ENOENT;
	task_lock(task);
	fs_struct *fs = task->fs;
	if (fs) {
		// Copying the path and taking its reference must both happen under fs->lock. Otherwise a
		// chdir in between could release the directory just copied.
		read_lock(&fs->lock);
		*out = cwd ? fs->pwd : fs->root;
		path_get(out);
		read_unlock(&fs->lock);
		err = 0;
	}
	task_unlock(task);
	put_task_struct(task);
	// The reachability test is made for cwd but not for root. It runs after the locks are
	// released, and on failure the reference taken above is given back.
	if (!err && cwd) {
		err = proc_reachable(out);
		if (err)
			path_put(out);
	}
	return err;
}

int proc_cwd_link(inode *inode, path *p)
{
	return proc_fs_path(inode, p, true);
}

int proc_root_link(inode *inode, path *p)
{
	return proc_fs_path(inode, p, false);
}

int proc_exe_link(inode *inode, path *exe_path)
{
	task_struct *task = get_proc_task(inode);
	if (!task)
		return -ENOENT;
	mm_struct *mm = get_task_mm(task);
	// The mm has its own reference by now, so the task is no longer needed.
	put_task_struct(task);
	if (!mm)
		return -ENOENT;
	file *exe_file = get_mm_exe_file(mm);
	mmput(mm);
	if (!exe_file)
		return -ENOENT;
	*exe_path = exe_file->f_path;
	// The path is borrowed from exe_file, so it needs its own references before fput lets the file
	// go.
	path_get(exe_path);
	fput(exe_file);
	int err = proc_reachable(exe_path);
	if (err)
		path_put(exe_path);
	return err;
}

// Info files: the producer fills one page; at most 3072 bytes of it are handed out.
constexpr size_t proc_info_max = 3072;

// Each read runs the producer again and copies the part of the text that starts at *ppos. The cap
// applies to one call: a 4000-byte text read with a large buffer comes as 3072 bytes, then 928,
// then 0. The parts can differ in age if the task changes in between.
ssize_t proc_info_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	inode *inode = file->f_path.dentry->d_inode;
	task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	ssize_t length = -ENOMEM;
	if (count > proc_info_max)
		count = proc_info_max;
	// The page starts zeroed, so bytes the producer skips do not show old memory contents.
	char *page = (char *)get_zeroed_page(GFP_KERNEL);
	if (page) {
		length = PROC_I(inode)->op.proc_read(task, page);
		if (length >= 0) {
			if (length > (ssize_t)PAGE_SIZE)
				length = PAGE_SIZE;
			length = simple_read_from_buffer(buf, count, ppos, page, (size_t)length);
		}
		free_page((unsigned long)page);
	}
	put_task_struct(task);
	return length;
}

// The task is looked up from the inode's pid on each show, so an open file does not pin the
// process. After the process is gone a read gives ESRCH.
int proc_single_show(seq_file *m, void *)
{
	inode *inode = (struct inode *)m->private_;
	pid_namespace *ns = sb_pid_ns(inode->i_sb);
	struct pid *pid = proc_pid(inode);
	task_struct *task = get_pid_task(pid, PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	int ret = PROC_I(inode)->op.proc_show(m, ns, pid, task);
	put_task_struct(task);
	return ret;
}

int proc_single_open(inode *inode, file *filp)
{
	return single_open(filp, proc_single_show, inode);
}

// The mount-table files: the task's mount name space and root, seen through the seq files.
int mounts_open_common(inode *inode, file *file, const seq_operations *op)
{
	task_struct *task = get_proc_task(inode);
	if (!task)
		return -EINVAL;
	mnt_namespace *ns = nullptr;
	path root = {};
	// task_lock keeps nsproxy and fs attached while references are taken. From the unlock on, the
	// code relies on those references alone.
	task_lock(task);
	if (task->nsproxy) {
		ns = task->nsproxy->mnt_ns;
		if (ns)
			get_mnt_ns(ns);
	}
	if (ns && task->fs) {
		read_lock(&task->fs->lock);
		root = task->fs->root;
		path_get(&root);
		read_unlock(&task->fs->lock);
	}
	task_unlock(task);
	put_task_struct(task);
	if (!ns)
		return -EINVAL;
	// root began as all zero, so a null mnt means the task had no fs. The name space reference has
	// been taken by then and must go back.
	if (!root.mnt) {
		put_mnt_ns(ns);
		return -EINVAL;
	}
	auto *p = (proc_mounts *)kzalloc(sizeof(proc_mounts), GFP_KERNEL);
	int ret = -ENOMEM;
	if (!p)
		goto err_put_path;
	// seq_open puts its seq_file into file->private_data, so the link from it to p can be set only
	// afterwards. A failure leaves through the labels below, which undo the steps in reverse
	// order.
	ret = seq_open(file, op);
	if (ret)
		goto err_free;
	p->m = (seq_file *)file->private_data;
	p->m->private_ = p;
	p->ns = ns;
	p->root = root;
	// Remembers the state of the mount table at open, so mounts_poll reports later changes and not
	// the ones before.
	p->event = ns->event;
	return 0;

err_free:
	kfree(p);
err_put_path:
	path_put(&root);
	put_mnt_ns(ns);
	return ret;
}

int mounts_release(inode *inode, file *file)
{
	auto *p = (proc_mounts *)((seq_file *)file->private_data)->private_;
	path_put(&p->root);
	put_mnt_ns(p->ns);
	return seq_release(inode, file);
}

// The file counts as readable at all times; a change of the mount table adds POLLERR and POLLPRI.
// With event 7 stored and 8 in the name space the flags are raised once, then 8 is stored and the
// next poll is quiet.
unsigned mounts_poll(file *file, poll_table_struct *wait)
{
	auto *p = (proc_mounts *)((seq_file *)file->private_data)->private_;
	mnt_namespace *ns = p->ns;
	poll_wait(file, &ns->poll, wait);
	unsigned res = POLLIN | POLLRDNORM;
	if (p->event != ns->event) {
		p->event = ns->event;
		res |= POLLERR | POLLPRI;
	}
	return res;
}

int mounts_open(inode *inode, file *file)
{
	return mounts_open_common(inode, file, &mounts_op);
}

int mountinfo_open(inode *inode, file *file)
{
	return mounts_open_common(inode, file, &mountinfo_op);
}

int mountstats_open(inode *inode, file *file)
{
	return mounts_open_common(inode, file, &mountstats_op);
}

const file_operations proc_mounts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_poll,
	.open = mounts_open,
	.release = mounts_release,
};

const file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_poll,
	.open = mountinfo_open,
	.release = mounts_release,
};

// This table has no poll entry, so a change of the mounts is not signalled through mountstats.
const file_operations proc_mountstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mountstats_open,
	.release = mounts_release,
};

// /proc/self.
int proc_self_readlink(dentry *dentry, char *buffer, int buflen)
{
	pid_namespace *ns = sb_pid_ns(dentry->d_sb);
	// The number is that of the reader in the name space of this /proc mount. It is 0 when the
	// reader does not exist there, and the link then leads nowhere.
	pid_t tgid = task_tgid_nr_ns(current, ns);
	if (!tgid)
		return -ENOENT;
	char tmp[PROC_NUMBUF];
	snprintf(tmp, sizeof(tmp), "%d", tgid);
	return vfs_readlink(dentry, buffer, buflen, tmp);
}

// The path walk reads the name after this function has returned, so it must be allocated, not on
// the stack. Errors travel the same way, as an ERR_PTR stored in nd.
void *proc_self_follow_link(dentry *dentry, nameidata *nd)
{
	pid_namespace *ns = sb_pid_ns(dentry->d_sb);
	pid_t tgid = task_tgid_nr_ns(current, ns);
	char *name = (char *)ERR_PTR(-ENOENT);
	if (tgid) {
		name = (char *)kmalloc(PROC_NUMBUF, GFP_KERNEL);
		if (!name)
			name = (char *)ERR_PTR(-ENOMEM);
		else
			snprintf(name, PROC_NUMBUF, "%d", tgid);
	}
	nd_set_link(nd, name);
	return nullptr;
}

// Counterpart of proc_self_follow_link: frees the name it allocated and leaves the error values
// alone.
void proc_self_put_link(dentry *, nameidata *nd, void *)
{
	char *s = nd_get_link(nd);
	if (!IS_ERR(s))
		kfree(s);
}

const inode_operations proc_self_inode_operations = {
	.readlink = proc_self_readlink,
	.follow_link = proc_self_follow_link,
	.put_link = proc_self_put_link,
};

// The inode of "self" is bound to the task proc_pid_lookup or proc_pid_readdir passed in, the one
// behind the /proc root and not the reader. The entry is therefore valid for as long as that task
// exists.
int proc_base_revalidate(dentry *dentry, nameidata *)
{
	inode *inode = dentry->d_inode;
	task_struct *task = get_proc_task(inode);
	if (task) {
		put_task_struct(task);
		return 1;
	}
	proc_drop_dentry(dentry);
	return 0;
}

const dentry_operations proc_base_dentry_operations = {
	.d_revalidate = proc_base_revalidate,
	.d_delete = pid_delete_dentry,
};

// proc_pid_lookup and proc_pid_readdir use row 0 directly, and one directory offset is set aside
// for it. Another row would need changes in both.
const pid_entry proc_base_stuff[] = {
	NOD("self", S_IFLNK | S_IRWXUGO, &proc_self_inode_operations, nullptr, {}),
};

dentry *proc_base_instantiate(inode *dir, dentry *dentry, task_struct *task, const void *ptr)
{
	auto *p = (const pid_entry *)ptr;
	inode *inode = new_inode(dir->i_sb);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	proc_inode *ei = PROC_I(inode);
	ei->pid = get_task_pid(task, PIDTYPE_PID);
	// The task has already lost its pid. An inode without one could not be revalidated, so it is
	// thrown away.
	if (!ei->pid) {
		iput(inode);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(dir->i_sb);
	inode->i_mode = p->mode;
	if (S_ISDIR(inode->i_mode))
		inode->i_nlink = 2;
	if (S_ISLNK(inode->i_mode))
		inode->i_size = 64;
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	ei->op = p->op;
	dentry->d_op = &proc_base_dentry_operations;
	d_add(dentry, inode);
	return nullptr;
}

// The process directories and the thread directories below "task".
int proc_tgid_base_readdir(file *filp, void *dirent, filldir_t filldir);
dentry *proc_tgid_base_lookup(inode *dir, dentry *dentry, nameidata *nd);
int proc_tid_base_readdir(file *filp, void *dirent, filldir_t filldir);
dentry *proc_tid_base_lookup(inode *dir, dentry *dentry, nameidata *nd);
int proc_task_readdir(file *filp, void *dirent, filldir_t filldir);
dentry *proc_task_lookup(inode *dir, dentry *dentry, nameidata *nd);
int proc_task_getattr(vfsmount *mnt, dentry *dentry, kstat *stat);

const file_operations proc_task_operations = {
	.read = generic_read_dir,
	.readdir = proc_task_readdir,
};

const inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

const file_operations proc_tgid_base_operations = {
	.read = generic_read_dir,
	.readdir = proc_tgid_base_readdir,
};

const inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

const file_operations proc_tid_base_operations = {
	.read = generic_read_dir,
	.readdir = proc_tid_base_readdir,
};

const inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

// The row number fixes the directory offset: "fd" is row 1 and sits at offset 3. Lookup and
// listing both use this table, so a name found by one is known to the other.
const pid_entry tgid_base_stuff[] = {
	DIR("task", S_IRUGO | S_IXUGO, proc_task_inode_operations, proc_task_operations),
	DIR("fd", S_IRUSR | S_IXUSR, proc_fd_inode_operations, proc_fd_operations),
	DIR("fdinfo", S_IRUSR | S_IXUSR, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("net", S_IRUGO | S_IXUGO, proc_net_inode_operations, proc_net_operations),
	REG("environ", S_IRUSR, proc_environ_operations),
	INF("auxv", S_IRUSR, proc_pid_auxv),
	ONE("status", S_IRUGO, proc_pid_status),
	ONE("personality", S_IRUSR, proc_pid_personality),
	INF("limits", S_IRUSR, proc_pid_limits),
	REG("sched", S_IRUGO | S_IWUSR, proc_pid_sched_operations),
	INF("syscall", S_IRUSR, proc_pid_syscall),
	INF("cmdline", S_IRUGO, proc_pid_cmdline),
	ONE("stat", S_IRUGO, proc_tgid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("maps", S_IRUGO, proc_maps_operations),
	REG("mem", S_IRUSR | S_IWUSR, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", S_IRUGO, proc_mounts_operations),
	REG("mountinfo", S_IRUGO, proc_mountinfo_operations),
	REG("mountstats", S_IRUSR, proc_mountstats_operations),
	REG("clear_refs", S_IWUSR, proc_clear_refs_operations),
	REG("smaps", S_IRUGO, proc_smaps_operations),
	REG("pagemap", S_IRUSR, proc_pagemap_operations),
	INF("wchan", S_IRUGO, proc_pid_wchan),
	ONE("stack", S_IRUSR, proc_pid_stack),
	REG("cgroup", S_IRUGO, proc_cgroup_operations),
	INF("oom_score", S_IRUGO, proc_oom_score),
	REG("oom_adj", S_IRUGO | S_IWUSR, proc_oom_adjust_operations),
	REG("loginuid", S_IWUSR | S_IRUGO, proc_loginuid_operations),
	REG("sessionid", S_IRUGO, proc_sessionid_operations),
	REG("coredump_filter", S_IRUGO | S_IWUSR, proc_coredump_filter_operations),
	INF("io", S_IRUGO, proc_tgid_io_accounting),
};
// Breaks the build when a row is added or lost without a matching change here.
static_assert(ARRAY_SIZE(tgid_base_stuff) == 34);

// The table for a single thread. Compared with the one above it lacks "task", "net", "mountstats"
// and "coredump_filter", uses the per-thread producers for "stat" and "io", and lets only the
// owner read "sessionid".
const pid_entry tid_base_stuff[] = {
	DIR("fd", S_IRUSR | S_IXUSR, proc_fd_inode_operations, proc_fd_operations),
	DIR("fdinfo", S_IRUSR | S_IXUSR, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	REG("environ", S_IRUSR, proc_environ_operations),
	INF("auxv", S_IRUSR, proc_pid_auxv),
	ONE("status", S_IRUGO, proc_pid_status),
	ONE("personality", S_IRUSR, proc_pid_personality),
	INF("limits", S_IRUSR, proc_pid_limits),
	REG("sched", S_IRUGO | S_IWUSR, proc_pid_sched_operations),
	INF("syscall", S_IRUSR, proc_pid_syscall),
	INF("cmdline", S_IRUGO, proc_pid_cmdline),
	ONE("stat", S_IRUGO, proc_tid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("maps", S_IRUGO, proc_maps_operations),
	REG("mem", S_IRUSR | S_IWUSR, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", S_IRUGO, proc_mounts_operations),
	REG("mountinfo", S_IRUGO, proc_mountinfo_operations),
	REG("clear_refs", S_IWUSR, proc_clear_refs_operations),
	REG("smaps", S_IRUGO, proc_smaps_operations),
	REG("pagemap", S_IRUSR, proc_pagemap_operations),
	INF("wchan", S_IRUGO, proc_pid_wchan),
	ONE("stack", S_IRUSR, proc_pid_stack),
	REG("cgroup", S_IRUGO, proc_cgroup_operations),
	INF("oom_score", S_IRUGO, proc_oom_score),
	REG("oom_adj", S_IRUGO | S_IWUSR, proc_oom_adjust_operations),
	REG("loginuid", S_IWUSR | S_IRUGO, proc_loginuid_operations),
	REG("sessionid", S_IRUSR, proc_sessionid_operations),
	INF("io", S_IRUGO, proc_tid_io_accounting),
};
static_assert(ARRAY_SIZE(tid_base_stuff) == 30);

int proc_tgid_base_readdir(file *filp, void *dirent, filldir_t filldir)
{
	return proc_pident_readdir(filp, dirent, filldir, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

dentry *proc_tgid_base_lookup(inode *dir, dentry *dentry, nameidata *)
{
	return proc_pident_lookup(dir, dentry, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

int proc_tid_base_readdir(file *filp, void *dirent, filldir_t filldir)
{
	return proc_pident_readdir(filp, dirent, filldir, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

dentry *proc_tid_base_lookup(inode *dir, dentry *dentry, nameidata *)
{
	return proc_pident_lookup(dir, dentry, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

// Gives the link count its share of subdirectories. The process table has four (task, fd, fdinfo,
// net), so a process directory shows 2 + 4 = 6 links; a thread directory has two and shows 4.
unsigned int pid_entry_dirs(const pid_entry *ents, unsigned int n)
{
	unsigned int count = 0;
	for (unsigned int i = 0; i < n; i++)
		if (S_ISDIR(ents[i].mode))
			count++;
	return count;
}

dentry *proc_pid_instantiate(inode *dir, dentry *dentry, task_struct *task, const void *)
{
	inode *inode = proc_pid_make_inode(dir->i_sb, task);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_mode = pid_dir_mode;
	inode->i_op = &proc_tgid_base_inode_operations;
	inode->i_fop = &proc_tgid_base_operations;
	inode->i_flags |= S_IMMUTABLE;
	inode->i_nlink = 2 + pid_entry_dirs(tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
	dentry->d_op = &pid_dentry_operations;
	d_add(dentry, inode);
	// Apart from catching a task that has just exited, this sets the owner anew.
	// proc_pid_make_inode went by dumpability alone, while a directory with pid_dir_mode shows the
	// real owner.
	if (pid_revalidate(dentry, nullptr))
		return nullptr;
	return (struct dentry *)ERR_PTR(-ENOENT);
}

// The counterpart of proc_pid_instantiate for /proc/<tgid>/task/<tid>; the differences are the
// thread table and its operations.
dentry *proc_task_instantiate(inode *dir, dentry *dentry, task_struct *task, const void *)
{
	inode *inode = proc_pid_make_inode(dir->i_sb, task);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_mode = pid_dir_mode;
	inode->i_op = &proc_tid_base_inode_operations;
	inode->i_fop = &proc_tid_base_operations;
	inode->i_flags |= S_IMMUTABLE;
	inode->i_nlink = 2 + pid_entry_dirs(tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
	dentry->d_op = &pid_dentry_operations;
	d_add(dentry, inode);
	if (pid_revalidate(dentry, nullptr))
		return nullptr;
	return (struct dentry *)ERR_PTR(-ENOENT);
}

// The first thread-group leader numbered at least nr in the name space, with a reference.
task_struct *next_tgid(unsigned int *tgid, pid_namespace *ns)
{
	task_struct *task = nullptr;
	rcu_read_lock();
	for (;;) {
		// Jumps to the next number in use, so gaps cost nothing. *tgid is then set to the number
		// found, which the caller uses as name and offset.
		struct pid *pid = find_ge_pid((int)*tgid, ns);
		if (!pid)
			break;
		*tgid = (unsigned int)pid_nr_ns(pid, ns);
		task = pid_task(pid, PIDTYPE_PID);
		// A number can be in use without being a process: it may belong to a thread that is not
		// the leader, or live on as a group or session id. Such numbers are skipped.
		if (task && pid_has_task(pid, PIDTYPE_PID) && thread_group_leader(task) &&
		    task_pid(task) == pid) {
			get_task_struct(task);
			break;
		}
		// Cleared so that running out of numbers returns nullptr and not the last rejected task.
		task = nullptr;
		(*tgid)++;
	}
	rcu_read_unlock();
	return task;
}

int proc_pid_fill_cache(file *filp, void *dirent, filldir_t filldir, task_struct *task,
			unsigned int tgid)
{
	char name[PROC_NUMBUF];
	int len = snprintf(name, sizeof(name), "%u", tgid);
	return proc_fill_cache(filp, dirent, filldir, name, len, proc_pid_instantiate, task, nullptr);
}

// The task a per-process directory lists threads of, if it is still a live group.
task_struct *first_tid(task_struct *leader, unsigned int tid, loff_t nr, pid_namespace *ns)
{
	task_struct *pos = nullptr;
	rcu_read_lock();
	// The quick way to resume: tid is the thread that did not fit last time. It counts only if it
	// still belongs to this group, since the thread may have exited and its number may have gone
	// to another process.
	if (tid && nr) {
		pos = find_task_by_pid_ns((pid_t)tid, ns);
		if (pos && pos->group_leader == leader) {
			get_task_struct(pos);
			rcu_read_unlock();
			return pos;
		}
	}
	pos = nullptr;
	// thread_count releases tasklist_lock again, so the group can shrink before the walk below.
	// That is why the walk also checks for coming round to leader.
	if (nr && nr >= (loff_t)thread_count(leader))
		goto out;
	pos = leader;
	read_lock(&tasklist_lock);
	// With nr 0 the result is the leader, with nr 2 the second thread after it. Meeting the leader
	// again means the group has fewer threads than asked for.
	for (; nr > 0; --nr) {
		pos = next_thread(pos);
		if (pos == leader) {
			pos = nullptr;
			break;
		}
	}
	read_unlock(&tasklist_lock);
	if (pos)
		get_task_struct(pos);
out:
	rcu_read_unlock();
	return pos;
}

// Takes over the caller's reference to start and returns the next thread with a reference of its
// own, so a loop over it has nothing to release. The listing ends on reaching the leader again.
task_struct *next_tid(task_struct *start)
{
	task_struct *pos = nullptr;
	read_lock(&tasklist_lock);
	// A thread other than the leader may be off the list once it has exited, so its next pointer
	// is not followed. An exited leader stays on the list while the group has other threads.
	if (!start->exit_state || thread_group_leader(start)) {
		pos = next_thread(start);
		if (thread_group_leader(pos))
			pos = nullptr;
		else
			get_task_struct(pos);
	}
	read_unlock(&tasklist_lock);
	put_task_struct(start);
	return pos;
}

int proc_task_fill_cache(file *filp, void *dirent, filldir_t filldir, task_struct *task, int tid)
{
	char name[PROC_NUMBUF];
	int len = snprintf(name, sizeof(name), "%d", tid);
	return proc_fill_cache(filp, dirent, filldir, name, len, proc_task_instantiate, task, nullptr);
}

int proc_task_readdir(file *filp, void *dirent, filldir_t filldir)
{
	dentry *d = filp->f_path.dentry;
	inode *inode = d->d_inode;
	task_struct *leader = nullptr;
	task_struct *task = get_proc_task(inode);
	if (task) {
		// A directory can be opened through any thread of the group; the listing starts from the
		// leader, which gets its own reference before the thread's is dropped.
		if (!task->exit_state || thread_group_leader(task)) {
			leader = task->group_leader;
			get_task_struct(leader);
		}
		put_task_struct(task);
	}
	if (!leader)
		return -ENOENT;

	int retval = 0;
	loff_t pos = filp->f_pos;
	pid_namespace *ns = sb_pid_ns(inode->i_sb);
	unsigned int tid;
	switch (pos) {
	case 0:
		if (filldir(dirent, ".", 1, pos, inode->i_ino, DT_DIR) < 0)
			goto out;
		pos++;
		[[fallthrough]];
	case 1:
		if (filldir(dirent, "..", 2, pos, d->d_parent->d_inode->i_ino, DT_DIR) < 0)
			goto out;
		pos++;
		[[fallthrough]];
	default:
		break;
	}

	// f_version carries the thread number from a call that ran out of room to the next one. It is
	// cleared at once, so a stale number is not used twice.
	tid = (unsigned int)filp->f_version;
	filp->f_version = 0;
	for (task = first_tid(leader, tid, pos - 2, ns); task; task = next_tid(task), pos++) {
		tid = (unsigned int)task_pid_nr_ns(task, ns);
		if (proc_task_fill_cache(filp, dirent, filldir, task, (int)tid) < 0) {
			// Remembers the thread that did not fit. The break skips next_tid, so the reference to
			// task has to be dropped here.
			filp->f_version = tid;
			put_task_struct(task);
			break;
		}
		filp->f_pos = pos + 1;
	}
out:
	// Saves progress through the two dot entries, which advance the local pos alone. If "." fits
	// and ".." does not, f_pos becomes 1.
	if (filp->f_pos < pos && pos <= 2)
		filp->f_pos = pos;
	put_task_struct(leader);
	return retval;
}

dentry *proc_task_lookup(inode *dir, dentry *dentry, nameidata *)
{
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	task_struct *leader = get_proc_task(dir);
	if (!leader)
		return result;
	unsigned tid = name_to_int(dentry);
	task_struct *task = nullptr;
	// name_to_int gives an unsigned value, so numbers above the largest pid_t are refused before
	// the cast could make them negative.
	if (tid != ~0U && tid <= 0x7fffffffU) {
		pid_namespace *ns = sb_pid_ns(dentry->d_sb);
		rcu_read_lock();
		task = find_task_by_pid_ns((pid_t)tid, ns);
		if (task)
			get_task_struct(task);
		rcu_read_unlock();
	}
	if (task) {
		// Thread numbers are unique in the whole name space, so the number alone is not enough: a
		// thread of another process must not appear under this one.
		if (same_thread_group(leader, task))
			result = proc_task_instantiate(dir, dentry, task, nullptr);
		put_task_struct(task);
	}
	put_task_struct(leader);
	return result;
}

int proc_task_getattr(vfsmount *, dentry *dentry, kstat *stat)
{
	inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	task_struct *p = get_proc_task(inode);
	if (p) {
		// Each thread is a subdirectory, so it counts as a link: three threads on top of the base
		// count of 2 give 5. For a dead process the plain count stays.
		stat->nlink += thread_count(p->group_leader);
		put_task_struct(p);
	}
	return 0;
}

// The dummy operations of a dead task's files, for the checkpoint code.
ssize_t dummy_pid_read(file *, char *, size_t, loff_t *)
{
	return -ESRCH;
}

ssize_t dummy_pid_write(file *, const char *, size_t, loff_t *)
{
	return -ESRCH;
}

}  // namespace

extern "C" {

// True for a dumpable value of exactly 1; other values and a task without an mm give false. It
// takes task_lock itself, so the caller must not already hold it.
bool proc_task_dumpable(task_struct *task)
{
	task_lock(task);
	mm_struct *mm = task->mm;
	bool dumpable = mm && get_dumpable(mm) == 1;
	task_unlock(task);
	return dumpable;
}

// Lists one name and creates its dentry and inode on the way, so the listing shows the inode
// number that a later lookup will find. The result is that of filldir; callers take a negative
// value as a full buffer.
int proc_fill_cache(file *filp, void *dirent, filldir_t filldir, const char *name, int len,
		    instantiate_t instantiate, task_struct *task, const void *ptr)
{
	dentry *dir = filp->f_path.dentry;
	qstr qname = {.hash = 0, .len = (unsigned int)len, .name = (const unsigned char *)name};
	qname.hash = full_name_hash(qname.name, qname.len);
	unsigned long ino = 0;
	unsigned type = DT_UNKNOWN;

	dentry *child = d_lookup(dir, &qname);
	if (!child) {
		dentry *fresh = d_alloc(dir, &qname);
		if (fresh) {
			// There are three outcomes: nullptr means fresh is now in use, an error means it has
			// to be dropped, and another dentry replaces it.
			dentry *res = instantiate(dir->d_inode, fresh, task, ptr);
			child = fresh;
			if (IS_ERR(res)) {
				dput(fresh);
				child = nullptr;
			} else if (res) {
				dput(fresh);
				child = res;
			}
		}
	}
	if (child && child->d_inode) {
		ino = child->d_inode->i_ino;
		// The file type bits of the mode, moved down by 12, are the DT_ values: a directory is
		// octal 040000, which becomes 4, DT_DIR.
		type = child->d_inode->i_mode >> 12;
	}
	if (child)
		dput(child);
	if (!ino)
		ino = find_inode_number(dir, &qname);
	// Readers of directories take inode number 0 as a deleted entry, so a name that could not be
	// created gets 1 and still shows up.
	if (!ino)
		ino = 1;
	return filldir(dirent, name, len, filp->f_pos, ino, type);
}

const dentry_operations pid_dentry_operations = {
	.d_revalidate = pid_revalidate,
	.d_delete = pid_delete_dentry,
};

const inode_operations proc_def_inode_operations = {
	.setattr = proc_setattr,
};

const inode_operations proc_pid_link_inode_operations = {
	.readlink = proc_pid_readlink,
	.follow_link = proc_pid_follow_link,
	.setattr = proc_setattr,
};

const file_operations proc_info_file_operations = {
	.read = proc_info_read,
};

const file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};

// The address of this table also serves as a mark: proc_dentry_of_dead_task takes an inode that
// uses it as belonging to a dead task.
const file_operations dummy_proc_pid_file_operations = {
	.read = dummy_pid_read,
	.write = dummy_pid_write,
};
EXPORT_SYMBOL(dummy_proc_pid_file_operations);

// Returns the task with a reference that the caller must drop, or nullptr once the pid has no task
// left.
task_struct *get_proc_task(inode *inode)
{
	return get_pid_task(proc_pid(inode), PIDTYPE_PID);
}

// Reads a directory name as a decimal number, with ~0U for anything else. Leading zeros are
// refused so that a process has one name: "0" is 0, but "07" fails.
unsigned name_to_int(const dentry *dentry)
{
	const unsigned char *name = dentry->d_name.name;
	unsigned int len = dentry->d_name.len;
	unsigned n = 0;
	if (len > 1 && *name == '0')
		return ~0U;
	if (len == 0)
		return ~0U;
	while (len-- > 0) {
		// The subtraction is unsigned, so a character below '0' wraps to a huge value and the one
		// comparison catches both sides.
		unsigned c = (unsigned)(*name++ - '0');
		if (c > 9)
			return ~0U;
		// The limit is 429496728, tested before another digit is added. The largest result is thus
		// 4294967279, which neither overflows nor collides with ~0U.
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n = n * 10 + c;
	}
	return n;
}

// Common start of the per-task inodes: times, default operations, pid and owner. The mode is left
// for the caller to set.
inode *proc_pid_make_inode(super_block *sb, task_struct *task)
{
	inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	proc_inode *ei = PROC_I(inode);
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	inode->i_op = &proc_def_inode_operations;
	// The inode holds the struct pid and not the task. A dead task can be freed while its inode
	// lives on, and a new process that gets the same number has another struct pid.
	ei->pid = get_task_pid(task, PIDTYPE_PID);
	if (!ei->pid) {
		iput(inode);
		return nullptr;
	}
	proc_task_owner(task, proc_task_dumpable(task), &inode->i_uid, &inode->i_gid);
	return inode;
}

// Returns 1 while the task exists and 0 after unhashing the dentry of a dead one. The owner is
// refreshed each time because the task may have changed its credentials or its dumpable state.
int pid_revalidate(dentry *dentry, nameidata *)
{
	inode *inode = dentry->d_inode;
	task_struct *task = get_proc_task(inode);
	if (task) {
		proc_task_owner(task, inode->i_mode == pid_dir_mode || proc_task_dumpable(task),
				&inode->i_uid, &inode->i_gid);
		inode->i_mode &= (umode_t)~(S_ISUID | S_ISGID);
		put_task_struct(task);
		return 1;
	}
	proc_drop_dentry(dentry);
	return 0;
}

int pid_delete_dentry(dentry *dentry)
{
	// A process that is gone is not kept in the cache.
	return !pid_has_task(proc_pid(dentry->d_inode), PIDTYPE_PID);
}

int pid_getattr(vfsmount *, dentry *dentry, kstat *stat)
{
	inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	// The owner is worked out afresh and not taken from the inode, which may be out of date. If
	// the task is gone the answer is root.
	stat->uid = 0;
	stat->gid = 0;
	rcu_read_lock();
	task_struct *task = pid_task(proc_pid(inode), PIDTYPE_PID);
	if (task) {
		get_task_struct(task);
		rcu_read_unlock();
		proc_task_owner(task, inode->i_mode == pid_dir_mode || proc_task_dumpable(task), &stat->uid,
				&stat->gid);
		put_task_struct(task);
		return 0;
	}
	rcu_read_unlock();
	return 0;
}

int proc_setattr(dentry *dentry, iattr *attr)
{
	inode *inode = dentry->d_inode;
	// The mode is part of the access rules for these files, so chmod is refused; other changes go
	// through the usual checks.
	if (attr->ia_valid & ATTR_MODE)
		return -EPERM;
	int error = inode_change_ok(inode, attr);
	if (!error)
		error = inode_setattr(inode, attr);
	return error;
}

dentry *proc_pid_lookup(inode *dir, dentry *dentry, nameidata *)
{
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	task_struct *reaper = get_proc_task(dir);
	if (reaper) {
		if (dentry->d_name.len == 4 && !memcmp(dentry->d_name.name, "self", 4))
			result = proc_base_instantiate(dir, dentry, reaper, &proc_base_stuff[0]);
		put_task_struct(reaper);
		// A successful "self" is a nullptr, which is not an error value, so it returns here.
		// ENOENT means the name was something else and is tried as a number next.
		if (!IS_ERR(result) || PTR_ERR(result) != -ENOENT)
			return result;
	}

	unsigned tgid = name_to_int(dentry);
	if (tgid == ~0U || tgid > 0x7fffffffU)
		return result;
	pid_namespace *ns = sb_pid_ns(dentry->d_sb);
	rcu_read_lock();
	task_struct *task = find_task_by_pid_ns((pid_t)tgid, ns);
	// The pointer is valid only inside the RCU section, so the reference has to be taken before it
	// ends.
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task)
		return result;
	result = proc_pid_instantiate(dir, dentry, task, nullptr);
	put_task_struct(task);
	return result;
}

// The offset encodes the position: FIRST_PROCESS_ENTRY is "self" and process n sits at
// FIRST_PROCESS_ENTRY + 1 + n, so process 42 is at 299. Since offsets follow process numbers,
// processes that come and go between calls do not shift the others.
int proc_pid_readdir(file *filp, void *dirent, filldir_t filldir)
{
	inode *root = filp->f_path.dentry->d_inode;
	task_struct *reaper = get_proc_task(root);
	if (!reaper)
		return 0;
	pid_namespace *ns = sb_pid_ns(filp->f_path.dentry->d_sb);

	if (filp->f_pos == FIRST_PROCESS_ENTRY) {
		const pid_entry *p = &proc_base_stuff[0];
		if (proc_fill_cache(filp, dirent, filldir, p->name, p->len, proc_base_instantiate,
				    reaper, p) < 0)
			goto out;
		filp->f_pos++;
	}
	if (filp->f_pos > FIRST_PROCESS_ENTRY && filp->f_pos < pid_listing_end) {
		unsigned int tgid = (unsigned int)(filp->f_pos - FIRST_PROCESS_ENTRY - 1);
		for (task_struct *task = next_tgid(&tgid, ns); task; tgid++, task = next_tgid(&tgid, ns)) {
			// Set before the entry is handed out, so if the buffer is full the next call begins
			// with this same process.
			filp->f_pos = tgid + FIRST_PROCESS_ENTRY + 1;
			int full = proc_pid_fill_cache(filp, dirent, filldir, task, tgid) < 0;
			put_task_struct(task);
			if (full)
				goto out;
		}
	}
	// Moves past the last possible process, so the next call lists nothing and the reader sees the
	// end.
	filp->f_pos = pid_listing_end;
out:
	put_task_struct(reaper);
	return 0;
}

// Removes the cached entries of an exiting task from the /proc of each name space it has a number
// in, from the outermost to its own. This is cache upkeep: d_lookup finds existing dentries and
// creates none, and an entry not found is passed over.
void proc_flush_task(task_struct *task)
{
	struct pid *pid = task_pid(task);
	struct pid *tgid = task_tgid(task);
	if (!pid)
		return;
	for (unsigned int i = 0; i <= pid->level; i++) {
		upid *up = &pid->numbers[i];
		vfsmount *mnt = up->ns->proc_mnt;
		if (!mnt || !mnt->mnt_sb || !mnt->mnt_sb->s_root)
			continue;
		char buf[PROC_NUMBUF];
		qstr name = {.hash = 0, .len = 0, .name = (const unsigned char *)buf};
		name.len = (unsigned int)snprintf(buf, sizeof(buf), "%d", up->nr);
		name.hash = full_name_hash(name.name, name.len);
		dentry *d = d_lookup(mnt->mnt_sb->s_root, &name);
		if (d) {
			// Cached children hold references to their parent, so they are pruned before the
			// directory itself is unhashed.
			shrink_dcache_parent(d);
			proc_drop_dentry(d);
			dput(d);
		}
		if (!tgid || tgid->level < i)
			continue;
		name.len = (unsigned int)snprintf(buf, sizeof(buf), "%d", tgid->numbers[i].nr);
		name.hash = full_name_hash(name.name, name.len);
		dentry *leader = d_lookup(mnt->mnt_sb->s_root, &name);
		if (!leader)
			continue;
		name.name = (const unsigned char *)"task";
		name.len = 4;
		name.hash = full_name_hash(name.name, name.len);
		dentry *dir = d_lookup(leader, &name);
		if (dir) {
			// buf still holds the group's number, used to find the leader, so the thread's number
			// is printed into it again before the last lookup.
			name.name = (const unsigned char *)buf;
			name.len = (unsigned int)snprintf(buf, sizeof(buf), "%d", up->nr);
			name.hash = full_name_hash(name.name, name.len);
			dentry *t = d_lookup(dir, &name);
			if (t) {
				shrink_dcache_parent(t);
				proc_drop_dentry(t);
				dput(t);
			}
			dput(dir);
		}
		dput(leader);
	}
	// The host's /proc stays: it is the kernel's own mount.
	pid_namespace *inner = pid->numbers[pid->level].ns;
	// Number 1 in its innermost name space is that name space's first process. When its leader
	// goes, the mount kept for the name space is released as well.
	if (pid->numbers[pid->level].nr == 1 && thread_group_leader(task) && inner != &init_pid_ns)
		pid_ns_release_proc(inner);
}

// Returns 1 for an inode marked with the dummy operations or whose pid has no task left. A dentry
// without an inode, or an inode without a pid, gives 0.
int proc_dentry_of_dead_task(dentry *dentry)
{
	inode *inode = dentry->d_inode;
	if (!inode)
		return 0;
	if (inode->i_fop == &dummy_proc_pid_file_operations)
		return 1;
	return proc_pid(inode) && !pid_has_task(proc_pid(inode), PIDTYPE_PID);
}
EXPORT_SYMBOL(proc_dentry_of_dead_task);
}
