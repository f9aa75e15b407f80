// Path names of dentries: relative to a task's root (so a container's tasks name files from
// the container's root and cannot name what lies outside), or to a file system's root.
#include <quorv/byteorder.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fdtable.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/gfp.h>
#include <quorv/inet_sock.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/path.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/ratelimit.h>
#include <quorv/ve.h>

#include <cstdarg>

// Turns a dentry and its mount into a path string by climbing from the leaf to a root and writing
// the components backwards from the end of a buffer, so a result usually starts inside the buffer
// and not at its beginning. __d_path does the climb across mounts; its callers here hold
// dcache_lock and pass a throwaway copy of the root. The rest compares a dentry's DCACHE_VIRTUAL
// mark with the environment of the current task, and reports or refuses a mismatch. Locks nest in
// the order dcache_lock, vfsmount_lock, d_lock.
#define PATH_PAGE 4096

namespace {
DEFINE_RATELIMIT_STATE(area_check_rs, 2500, 20);

// Sets the virtual mark on d and every dentry below it; the caller holds dcache_lock.
void mark_dentries_virtual(dentry *top)
{
	dentry *d = top;
	for (;;) {
		spin_lock(&d->d_lock);
		d->d_flags |= DCACHE_VIRTUAL;
		spin_unlock(&d->d_lock);
		// Children come before siblings and d_parent gives the way back, so the walk needs no
		// recursion however deep the tree is. The tests against top keep it away from the siblings
		// of the starting dentry.
		if (!list_empty(&d->d_subdirs)) {
			d = list_entry(d->d_subdirs.next, dentry, d_u.d_child);
			continue;
		}
		// Up to the nearest ancestor with a next sibling, stopping at top.
		while (d != top && d->d_u.d_child.next == &d->d_parent->d_subdirs)
			d = d->d_parent;
		if (d == top)
			return;
		d = list_entry(d->d_u.d_child.next, dentry, d_u.d_child);
	}
}

// Every established IPv4 or IPv6 connection among the task's open descriptors, one alert line
// each: remote address and port, then the local port.
void show_task_connections(task_struct *t)
{
	// The task lock keeps its table from going away under an exiting task.
	task_lock(t);
	files_struct *files = t->files;
	if (!files) {
		task_unlock(t);
		return;
	}
	// Holding file_lock keeps descriptors from being closed and the table from being replaced
	// during the scan, so the files are read without taking references.
	spin_lock(&files->file_lock);
	fdtable *fdt = files_fdtable(files);
	for (unsigned int fd = 0; fd < fdt->max_fds; fd++) {
		file *f = fdt->fd[fd];
		inode *ino = f ? f->f_path.dentry->d_inode : nullptr;
		if (!ino || !S_ISSOCK(ino->i_mode) || !f->private_data)
			continue;
		sock *sk = static_cast<socket *>(f->private_data)->sk;
		if (!sk || (sk->sk_family != AF_INET && sk->sk_family != AF_INET6) || sk->sk_state != TCP_ESTABLISHED)
			continue;
		const inet_sock *inet = inet_sk(sk);
		const u8 *a = reinterpret_cast<const u8 *>(&inet->daddr);
		printk(KERN_ALERT "connection from %u.%u.%u.%u:%u to port %u\n", a[0], a[1], a[2], a[3],
		       ntohs(inet->dport), ntohs(inet->sport));
	}
	spin_unlock(&files->file_lock);
	task_unlock(t);
}

// The report goes out even without a path: if the page cannot be allocated or __d_path fails, as
// for a file outside the task's root, the name reads "(undefined)".
void area_check_report(const path *p)
{
	char *page = static_cast<char *>(kmalloc(PATH_PAGE, GFP_KERNEL));
	const char *name = "(undefined)";
	path root{};
	if (page) {
		// A copy of the root, so the task's own root is never changed.
		get_fs_root(current->fs, &root);
		path tmp = root;
		spin_lock(&dcache_lock);
		char *r = __d_path(p, &tmp, page, PATH_PAGE);
		spin_unlock(&dcache_lock);
		if (!IS_ERR(r))
			name = r;
	}
	super_block *sb = p->dentry->d_sb;
	file_system_type *type = sb ? sb->s_type : nullptr;
	task_struct *t = current;
	printk(KERN_ALERT "%s check alert! file:[%s] from %d/%s, dev%x\nTask %d/%d[%s] from VE%d, execenv %d\n",
	       "Access", name, type && type->owner_env ? (int)type->owner_env->veid : -1, type ? type->name : "",
	       sb ? sb->s_dev : 0, t->pid, task_pid_vnr(t), t->comm,
	       t->ve_task_info.owner_env ? (int)t->ve_task_info.owner_env->veid : 0, (int)get_exec_env()->veid);
	show_task_connections(t);
	read_lock(&tasklist_lock);
	task_struct *parent = t->real_parent;
	if (parent) {
		// The reference keeps the parent alive once tasklist_lock is dropped, since its
		// connections are listed only after that.
		get_task_struct(parent);
		printk(KERN_ALERT "Parent %d/%d[%s] from VE%d\n", parent->pid, task_pid_vnr(parent), parent->comm,
		       parent->ve_task_info.owner_env ? (int)parent->ve_task_info.owner_env->veid : 0);
	}
	read_unlock(&tasklist_lock);
	if (parent) {
		show_task_connections(parent);
		put_task_struct(parent);
	}
	dump_stack();
	if (page) {
		path_put(&root);
		kfree(page);
	}
}

// Puts namelen bytes in front of *buffer and moves the pointer back, adding no terminator. On
// failure *buflen stays negative and the pointer is unchanged, so a caller must give up and not
// retry with a shorter string.
int prepend(char **buffer, int *buflen, const char *str, int namelen)
{
	*buflen -= namelen;
	if (*buflen < 0)
		return -ENAMETOOLONG;
	*buffer -= namelen;
	memcpy(*buffer, str, namelen);
	return 0;
}

// Like prepend, but only measures when there is no buffer.
int prepend_opt(char **buffer, int *buflen, const char *str, int namelen)
{
	if (*buffer)
		return prepend(buffer, buflen, str, namelen);
	return 0;
}

int prepend_name(char **buffer, int *buflen, const qstr *name)
{
	return prepend_opt(buffer, buflen, reinterpret_cast<const char *>(name->name), (int)name->len);
}
}

extern "C" {
// With a null buffer the climb only tells whether p can be named: null if so, else an error
// pointer. With 16 bytes and the path /a/b, the terminator goes to offset 15 and a provisional
// slash to 14; "b" then overwrites 14, and "/", "a", "/" fill 13 to 11, so buffer + 11 is
// returned.
char *__d_path(const path *p, path *root, char *buffer, int buflen)
{
	dentry *d = p->dentry;
	vfsmount *vfsmnt = p->mnt;
	char *end = buffer ? buffer + buflen : nullptr;
	char *retval;
	bool deleted;

	spin_lock(&vfsmount_lock);
	if (buffer) {
		if (buflen < 1)
			goto Elong;
		*--end = '\0';
		buflen--;
	}
	deleted = d_unlinked(d);
	if (buffer && deleted) {
		// Room for the suffix at the end, kept after the name.
		const char suffix[] = " (deleted)";
		if (prepend(&end, &buflen, suffix, sizeof(suffix) - 1) != 0)
			goto Elong;
	}
	if (buffer && buflen < 1)
		goto Elong;
	// This slash is the whole answer when p is the root itself. It is not taken off buflen,
	// because the first component overwrites it.
	retval = end ? end - 1 : nullptr;
	if (buffer)
		*retval = '/';

	for (;;) {
		if (d == root->dentry && vfsmnt == root->mnt)
			break;
		// At the root of a mount the climb continues from the dentry it is mounted on. A mount
		// that is its own parent is the top, so the given root was never met.
		if (d == vfsmnt->mnt_root || IS_ROOT(d)) {
			if (vfsmnt->mnt_parent == vfsmnt)
				goto global_root;
			d = vfsmnt->mnt_mountpoint;
			vfsmnt = vfsmnt->mnt_parent;
			continue;
		}
		dentry *parent = d->d_parent;
		if (prepend_name(&end, &buflen, &d->d_name) != 0 || prepend_opt(&end, &buflen, "/", 1) != 0)
			goto Elong;
		retval = end;
		d = parent;
	}
out:
	spin_unlock(&vfsmount_lock);
	return buffer ? retval : nullptr;

global_root:
	// Beyond the caller's root: only internal file systems may be named this way.
	if (!(p->mnt->mnt_sb->s_flags & MS_NOUSER)) {
		spin_unlock(&vfsmount_lock);
		return static_cast<char *>(ERR_PTR(-EINVAL));
	}
	if (buffer) {
		retval += 1;  // hide the leading slash
		if (prepend_name(&retval, &buflen, &d->d_name) != 0)
			goto Elong;
	}
	// Reports the root actually reached. Callers pass a copy for this reason: path_put must
	// release the root they took a reference on, not this one.
	root->mnt = vfsmnt;
	root->dentry = d;
	goto out;

Elong:
	spin_unlock(&vfsmount_lock);
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}

char *d_path(const path *p, char *buf, int buflen)
{
	if (buf && p->dentry->d_op && p->dentry->d_op->d_dname)
		return p->dentry->d_op->d_dname(p->dentry, buf, buflen);

	path root;
	get_fs_root(current->fs, &root);
	path tmp = root;
	spin_lock(&dcache_lock);
	char *res = __d_path(p, &tmp, buf, buflen);
	spin_unlock(&dcache_lock);
	path_put(&root);
	return res;
}

// Null means the task can name p, an error pointer that it cannot. The null buffer also bypasses
// d_dname.
char *d_root_check(path *p) { return d_path(p, nullptr, 0); }

// Holds at most 63 characters and the terminator. vsnprintf returns the untruncated length, so a
// name that was cut off is noticed and refused.
char *dynamic_dname(dentry *, char *buffer, int buflen, const char *fmt, ...)
{
	va_list args;
	char temp[64];
	va_start(args, fmt);
	int sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);
	if (sz > (int)sizeof(temp) || sz > buflen)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	buffer += buflen - sz;
	return static_cast<char *>(memcpy(buffer, temp, sz));
}
EXPORT_SYMBOL(dynamic_dname);

char *dentry_path(dentry *d, char *buf, int buflen)
{
	char *end = buf + buflen;
	char *retval;

	spin_lock(&dcache_lock);
	if (buflen < 1)
		goto Elong;
	prepend(&end, &buflen, "\0", 1);
	if (d_unlinked(d) && prepend(&end, &buflen, "//deleted", 9) != 0)
		goto Elong;
	if (buflen < 1)
		goto Elong;
	retval = end - 1;
	*retval = '/';

	while (!IS_ROOT(d)) {
		dentry *parent = d->d_parent;
		if (prepend_name(&end, &buflen, &d->d_name) != 0 || prepend(&end, &buflen, "/", 1) != 0)
			goto Elong;
		retval = end;
		d = parent;
	}
	spin_unlock(&dcache_lock);
	return retval;
Elong:
	spin_unlock(&dcache_lock);
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}

// The result counts the terminator: "/tmp" gives 5, and a size of 4 gives -ERANGE. A removed
// working directory gives -ENOENT.
long sys_getcwd(char __user *buf, unsigned long size)
{
	long error;
	path pwd, root;
	auto *page = static_cast<char *>(kmalloc(PATH_PAGE, GFP_USER));
	if (!page)
		return -ENOMEM;

	read_lock(&current->fs->lock);
	pwd = current->fs->pwd;
	path_get(&pwd);
	root = current->fs->root;
	path_get(&root);
	read_unlock(&current->fs->lock);

	error = -ENOENT;
	spin_lock(&dcache_lock);
	if (!d_unlinked(pwd.dentry)) {
		path tmp = root;
		char *cwd = __d_path(&pwd, &tmp, page, PATH_PAGE);
		spin_unlock(&dcache_lock);
		error = PTR_ERR(cwd);
		if (IS_ERR(cwd))
			goto out;
		unsigned long len = PATH_PAGE + page - cwd;
		error = -ERANGE;
		if (len <= size) {
			error = (long)len;
			if (copy_to_user(buf, cwd, len))
				error = -EFAULT;
		}
	} else {
		spin_unlock(&dcache_lock);
	}
out:
	path_put(&pwd);
	path_put(&root);
	kfree(page);
	return error;
}

int check_area_access_ve(path *p)
{
	dentry *d = p->dentry;
	bool host = ve_is_super(get_exec_env());
	int check = ve_area_access_check;
	bool suspicious = host ? (d->d_flags & DCACHE_VIRTUAL) : !(d->d_flags & DCACHE_VIRTUAL);
	if (!suspicious)
		return 0;
	// Each side has its own pair of bits. With a setting of 0x201 the host is refused without a
	// report, while a container's task is reported and let through.
	int report = host ? 0x100 : 0x1;
	int refuse = host ? 0x200 : 0x2;
	if ((check & report) && __ratelimit(&area_check_rs))
		area_check_report(p);
	return (check & refuse) ? -EACCES : 0;
}

void mark_tree_virtual(path *p)
{
	// Held over the whole walk. d_alloc links a child and copies its parent's mark under the same
	// lock, so a dentry created meanwhile cannot miss the mark.
	spin_lock(&dcache_lock);
	spin_lock(&vfsmount_lock);
	for (vfsmount *m = p->mnt; m; m = next_mnt(m, p->mnt)) {
		// The starting mount from the given dentry, the mounts below that dentry from their roots.
		if (m == p->mnt) {
			mark_dentries_virtual(p->dentry);
			continue;
		}
		// Finds the mount attached directly to the starting one, whose mountpoint decides for all
		// mounts stacked on it. Starting from /a/b, a mount on /a/b/c and those inside it are
		// marked, one on /a/d is not.
		vfsmount *up = m;
		while (up->mnt_parent != p->mnt)
			up = up->mnt_parent;
		if (is_subdir(up->mnt_mountpoint, p->dentry))
			mark_dentries_virtual(m->mnt_root);
	}
	spin_unlock(&vfsmount_lock);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(mark_tree_virtual);
}
