// The NFS control call: each command goes to a control file of an "nfsd" file system, which
// this system does not contain; without one every well-formed request fails with the mount's
// error.
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/nfsctl.h>
#include <quorv/path.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#define NFSCTL_VERSION 0x0201
#define NFSCTL_COMMANDS 9

namespace {

struct nfsctl_command {
	const char *name;  // control file; null: no such command
	size_t wsize, rsize;
};

const nfsctl_command map[NFSCTL_COMMANDS] = {
	{".svc", 8, 0},
	{".add", 1136, 0},
	{".del", 1136, 0},
	{".export", 2064, 0},
	{".unexport", 2064, 0},
	{nullptr, 0, 0},
	{nullptr, 0, 0},
	{".getfd", 1048, 32},
	{".getfs", 1048, 132},
};

file *open_control_file(const char *name, int flags)
{
	vfsmount *mnt = do_kern_mount("nfsd", 0, "nfsd", nullptr);
	if (IS_ERR(mnt))
		return (file *)mnt;
	dentry *root = mnt->mnt_root;
	mutex_lock(&root->d_inode->i_mutex);
	dentry *d = lookup_one_len(name, root, (int)strlen(name));
	mutex_unlock(&root->d_inode->i_mutex);
	if (IS_ERR(d)) {
		mntput(mnt);
		return (file *)d;
	}
	// The lookup's path keeps its own mount reference; the mount's goes.
	path p = {mntget(mnt), d};
	mntput(mnt);
	int err = d->d_inode ? may_open(&p, flags == O_RDWR ? MAY_READ | MAY_WRITE : MAY_WRITE, flags) : -ENOENT;
	if (err) {
		path_put(&p);
		return (file *)ERR_PTR(err);
	}
	return dentry_open(p.dentry, p.mnt, flags, current->cred);
}

}  // namespace

extern "C" {

long sys_nfsservctl(int cmd, void __user *arg, void __user *res)
{
	auto __user *req = static_cast<nfsctl_arg __user *>(arg);
	int version;
	if (copy_from_user(&version, &req->ca_version, sizeof(version)))
		return -EFAULT;
	if (version != NFSCTL_VERSION || cmd < 0 || cmd >= NFSCTL_COMMANDS || !map[cmd].name)
		return -EINVAL;

	const nfsctl_command &c = map[cmd];
	file *f = open_control_file(c.name, c.rsize ? O_RDWR : O_WRONLY);
	if (IS_ERR(f))
		return PTR_ERR(f);
	long err = -EINVAL;
	if (f->f_op && f->f_op->write)
		err = f->f_op->write(f, (const char __user *)&req->u, c.wsize, &f->f_pos);
	if (err >= 0 && c.rsize)
		err = f->f_op->read ? f->f_op->read(f, (char __user *)res, c.rsize, &f->f_pos) : -EINVAL;
	fput(f);
	return err < 0 ? err : 0;
}

}  // extern "C"
