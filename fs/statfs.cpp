// File system statistics: the instance's own figures, offered to the container hooks, then
// copied out in the 64-byte or the 84-byte record.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/statfs.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/virtinfo.h>

namespace {

// A count the 32-bit record cannot hold; all ones ("unknown") passes for the file counts.
bool over32(u64 v) { return v > 0xffffffffULL; }

int statfs_by_path(const char __user *pathname, path *p)
{
	return user_path_at(AT_FDCWD, pathname, LOOKUP_FOLLOW, p);
}

}  // namespace

extern "C" {

int faudit_statfs(super_block *sb, kstatfs *buf)
{
	faudit_statfs_arg arg{};
	arg.sb = sb;
	arg.stat = buf;
	if (virtinfo_notifier_call(VITYPE_FAUDIT, VIRTINFO_FAUDIT_STATFS, &arg) != 0)
		return arg.err;
	return 0;
}

int vfs_statfs_native(dentry *dentry, vfsmount *mnt, statfs *buf)
{
	kstatfs st;
	int retval = vfs_statfs(dentry, &st);
	if (retval)
		return retval;
	retval = faudit_statfs(mnt->mnt_sb, &st);
	if (retval)
		return retval;
	if (over32(st.f_blocks) || over32(st.f_bfree) || over32(st.f_bavail))
		return -EOVERFLOW;
	if (st.f_bsize < 0 || st.f_frsize < 0)
		return -EOVERFLOW;
	if ((st.f_files != ~0ULL && over32(st.f_files)) || (st.f_ffree != ~0ULL && over32(st.f_ffree)))
		return -EOVERFLOW;
	memset(buf, 0, sizeof(*buf));
	buf->f_type = (u32)st.f_type;
	buf->f_bsize = (u32)st.f_bsize;
	buf->f_blocks = (u32)st.f_blocks;
	buf->f_bfree = (u32)st.f_bfree;
	buf->f_bavail = (u32)st.f_bavail;
	buf->f_files = (u32)st.f_files;
	buf->f_ffree = (u32)st.f_ffree;
	buf->f_fsid.val[0] = st.f_fsid.val[0];
	buf->f_fsid.val[1] = st.f_fsid.val[1];
	buf->f_namelen = (u32)st.f_namelen;
	buf->f_frsize = (u32)st.f_frsize;
	return 0;
}

int vfs_statfs64(dentry *dentry, vfsmount *mnt, statfs64 *buf)
{
	kstatfs st;
	int retval = vfs_statfs(dentry, &st);
	if (retval)
		return retval;
	retval = faudit_statfs(mnt->mnt_sb, &st);
	if (retval)
		return retval;
	static_assert(sizeof(st) == sizeof(*buf));
	memcpy(buf, &st, sizeof(*buf));
	return 0;
}

long sys_statfs(const char __user *pathname, statfs __user *buf)
{
	path p;
	long error = statfs_by_path(pathname, &p);
	if (error)
		return error;
	statfs tmp;
	error = vfs_statfs_native(p.dentry, p.mnt, &tmp);
	if (!error && copy_to_user(buf, &tmp, sizeof(tmp)))
		error = -EFAULT;
	path_put(&p);
	return error;
}

long sys_statfs64(const char __user *pathname, size_t sz, statfs64 __user *buf)
{
	if (sz != sizeof(*buf))
		return -EINVAL;
	path p;
	long error = statfs_by_path(pathname, &p);
	if (error)
		return error;
	statfs64 tmp;
	error = vfs_statfs64(p.dentry, p.mnt, &tmp);
	if (!error && copy_to_user(buf, &tmp, sizeof(tmp)))
		error = -EFAULT;
	path_put(&p);
	return error;
}

long sys_fstatfs(unsigned int fd, statfs __user *buf)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	statfs tmp;
	long error = vfs_statfs_native(f->f_path.dentry, f->f_path.mnt, &tmp);
	if (!error && copy_to_user(buf, &tmp, sizeof(tmp)))
		error = -EFAULT;
	fput(f);
	return error;
}

long sys_fstatfs64(unsigned int fd, size_t sz, statfs64 __user *buf)
{
	if (sz != sizeof(*buf))
		return -EINVAL;
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	statfs64 tmp;
	long error = vfs_statfs64(f->f_path.dentry, f->f_path.mnt, &tmp);
	if (!error && copy_to_user(buf, &tmp, sizeof(tmp)))
		error = -EFAULT;
	fput(f);
	return error;
}
}
