// /proc/<pid>/fd and fdinfo: one link and one small text file per open descriptor.
#include "base.h"

#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/fs.h>
#include <quorv/string.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/rcupdate.h>
#include <quorv/sprintf.h>

namespace {

// The file open at fd in the task's table, with a reference; ENOENT when the task or its
// table is gone or the descriptor is closed.
int proc_fd_file(inode *inode, unsigned int fd, file **out)
{
	task_struct *task = get_proc_task(inode);
	if (!task)
		return -ENOENT;
	files_struct *files = get_files_struct(task);
	put_task_struct(task);
	if (!files)
		return -ENOENT;
	int err = -ENOENT;
	spin_lock(&files->file_lock);
	file *f = fcheck_files(files, fd);
	if (f) {
		__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_SEQ_CST);
		*out = f;
		err = 0;
	}
	spin_unlock(&files->file_lock);
	put_files_struct(files);
	return err;
}

// The link target and text of a descriptor, if the reader can reach its file.
int proc_fd_info(inode *inode, path *p, char *info)
{
	file *f;
	int err = proc_fd_file(inode, (unsigned int)PROC_I(inode)->fd, &f);
	if (err)
		return err;
	path fp = f->f_path;
	if (IS_ERR(d_root_check(&fp))) {
		fput(f);
		return -EACCES;
	}
	if (p) {
		*p = fp;
		path_get(p);
	}
	if (info)
		snprintf(info, PROC_FDINFO_MAX, "pos:\t%lli\nflags:\t0%o\n", (long long)f->f_pos,
			 f->f_flags);
	fput(f);
	return 0;
}

int proc_fd_link(inode *inode, path *p)
{
	return proc_fd_info(inode, p, nullptr);
}

int tid_fd_revalidate(dentry *dentry, nameidata *)
{
	inode *inode = dentry->d_inode;
	task_struct *task = get_proc_task(inode);
	if (task) {
		file *f;
		bool open = proc_fd_file(inode, (unsigned int)PROC_I(inode)->fd, &f) == 0;
		if (open) {
			fput(f);
			inode->i_uid = 0;
			inode->i_gid = 0;
			if (proc_task_dumpable(task)) {
				inode->i_uid = task->real_cred->euid;
				inode->i_gid = task->real_cred->egid;
			}
			inode->i_mode &= (umode_t)~(S_ISUID | S_ISGID);
			put_task_struct(task);
			return 1;
		}
		put_task_struct(task);
	}
	proc_drop_dentry(dentry);
	return 0;
}

const dentry_operations tid_fd_dentry_operations = {
	.d_revalidate = tid_fd_revalidate,
	.d_delete = pid_delete_dentry,
};

typedef dentry *fd_instantiate_t(inode *dir, dentry *dentry, task_struct *task, unsigned int fd);

dentry *proc_fd_instantiate(inode *dir, dentry *dentry, task_struct *task, unsigned int fd)
{
	inode *inode = proc_pid_make_inode(dir->i_sb, task);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	proc_inode *ei = PROC_I(inode);
	ei->fd = (int)fd;
	file *f;
	if (proc_fd_file(inode, fd, &f)) {
		iput(inode);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	inode->i_mode = S_IFLNK;
	if (f->f_mode & FMODE_READ)
		inode->i_mode |= S_IRUSR | S_IXUSR;
	if (f->f_mode & FMODE_WRITE)
		inode->i_mode |= S_IWUSR | S_IXUSR;
	fput(f);
	inode->i_op = &proc_pid_link_inode_operations;
	inode->i_size = 64;
	ei->op.proc_get_link = proc_fd_link;
	dentry->d_op = &tid_fd_dentry_operations;
	d_add(dentry, inode);
	if (tid_fd_revalidate(dentry, nullptr))
		return nullptr;
	return (struct dentry *)ERR_PTR(-ENOENT);
}

ssize_t proc_fdinfo_read(file *file, char *buf, size_t len, loff_t *ppos)
{
	char tmp[PROC_FDINFO_MAX];
	int err = proc_fd_info(file->f_path.dentry->d_inode, nullptr, tmp);
	if (err)
		return err;
	return simple_read_from_buffer(buf, len, ppos, tmp, strlen(tmp));
}

const file_operations proc_fdinfo_file_operations = {
	.llseek = no_llseek,
	.read = proc_fdinfo_read,
};

dentry *proc_fdinfo_instantiate(inode *dir, dentry *dentry, task_struct *task, unsigned int fd)
{
	inode *inode = proc_pid_make_inode(dir->i_sb, task);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	PROC_I(inode)->fd = (int)fd;
	inode->i_mode = S_IFREG | S_IRUSR;
	inode->i_fop = &proc_fdinfo_file_operations;
	dentry->d_op = &tid_fd_dentry_operations;
	d_add(dentry, inode);
	if (tid_fd_revalidate(dentry, nullptr))
		return nullptr;
	return (struct dentry *)ERR_PTR(-ENOENT);
}

dentry *proc_lookupfd_common(inode *dir, dentry *dentry, fd_instantiate_t instantiate)
{
	task_struct *task = get_proc_task(dir);
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	if (!task)
		return result;
	unsigned fd = name_to_int(dentry);
	if (fd != ~0U)
		result = instantiate(dir, dentry, task, fd);
	put_task_struct(task);
	return result;
}

dentry *proc_lookupfd(inode *dir, dentry *dentry, nameidata *)
{
	return proc_lookupfd_common(dir, dentry, proc_fd_instantiate);
}

dentry *proc_lookupfdinfo(inode *dir, dentry *dentry, nameidata *)
{
	return proc_lookupfd_common(dir, dentry, proc_fdinfo_instantiate);
}

// A descriptor's instantiate callback and number, passed through proc_fill_cache.
struct fd_ctx {
	fd_instantiate_t *instantiate;
	unsigned int fd;
};

dentry *proc_fd_ctx_instantiate(inode *dir, dentry *dentry, task_struct *task, const void *ptr)
{
	auto *c = (const fd_ctx *)ptr;
	return c->instantiate(dir, dentry, task, c->fd);
}

int proc_readfd_common(file *filp, void *dirent, filldir_t filldir, fd_instantiate_t instantiate)
{
	dentry *d = filp->f_path.dentry;
	inode *inode = d->d_inode;
	task_struct *p = get_proc_task(inode);
	if (!p)
		return -ENOENT;
	int retval = 0;
	loff_t fpos = filp->f_pos;
	files_struct *files = nullptr;
	switch (fpos) {
	case 0:
		if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos = ++fpos;
		[[fallthrough]];
	case 1:
		if (filldir(dirent, "..", 2, 1, d->d_parent->d_inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos = ++fpos;
		[[fallthrough]];
	default:
		files = get_files_struct(p);
		if (!files)
			goto out;
		for (unsigned int fd = (unsigned int)(fpos - 2);; fd++, filp->f_pos++) {
			spin_lock(&files->file_lock);
			fdtable *fdt = files_fdtable(files);
			if (fd >= fdt->max_fds) {
				spin_unlock(&files->file_lock);
				break;
			}
			bool open = fcheck_files(files, fd) != nullptr;
			spin_unlock(&files->file_lock);
			if (!open)
				continue;
			char name[PROC_NUMBUF];
			int len = snprintf(name, sizeof(name), "%u", fd);
			fd_ctx ctx = {instantiate, fd};
			if (proc_fill_cache(filp, dirent, filldir, name, len, proc_fd_ctx_instantiate, p,
					    &ctx) < 0)
				break;
		}
		put_files_struct(files);
	}
out:
	put_task_struct(p);
	return retval;
}

int proc_readfd(file *filp, void *dirent, filldir_t filldir)
{
	return proc_readfd_common(filp, dirent, filldir, proc_fd_instantiate);
}

int proc_readfdinfo(file *filp, void *dirent, filldir_t filldir)
{
	return proc_readfd_common(filp, dirent, filldir, proc_fdinfo_instantiate);
}

int proc_fd_permission(inode *inode, int mask)
{
	int rv = generic_permission(inode, mask, nullptr);
	if (rv == 0)
		return 0;
	// A task may always look at its own descriptors.
	if (task_pid(current) == proc_pid(inode))
		rv = 0;
	return rv;
}

}  // namespace

extern "C" {

const file_operations proc_fd_operations = {
	.read = generic_read_dir,
	.readdir = proc_readfd,
};

const inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

const file_operations proc_fdinfo_operations = {
	.read = generic_read_dir,
	.readdir = proc_readfdinfo,
};

const inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.setattr = proc_setattr,
};
}
