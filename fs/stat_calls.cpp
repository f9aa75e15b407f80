// The stat family and readlink: look a file up, ask its file system (or the container hook)
// for its attributes, and copy them out in the record format of the call.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/highuid.h>
#include <quorv/kdev_t.h>
#include <quorv/namei.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/stat.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/virtinfo.h>

namespace {

// Uses of the old record left to warn about; a race may warn a few extra times.
int old_stat_warnings = 5;

bool old_valid_dev(u32 dev) { return MAJOR(dev) < 256 && MINOR(dev) < 256; }

long cp_old_stat(const kstat *stat, __old_kernel_stat __user *statbuf)
{
	if (old_stat_warnings > 0) {
		old_stat_warnings--;
		printk(KERN_WARNING "VFS: Warning: %s using old stat() call. Recompile your binary.\n",
		       current->comm);
	}
	if (stat->ino > 0xffff || stat->nlink > 0xffff || stat->size > 0x7fffffff)
		return -EOVERFLOW;
	__old_kernel_stat tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = (unsigned short)old_encode_dev(stat->dev);
	tmp.st_ino = (unsigned short)stat->ino;
	tmp.st_mode = (unsigned short)stat->mode;
	tmp.st_nlink = (unsigned short)stat->nlink;
	tmp.st_uid = high2lowuid(stat->uid);
	tmp.st_gid = high2lowgid(stat->gid);
	tmp.st_rdev = (unsigned short)old_encode_dev(stat->rdev);
	tmp.st_size = (unsigned long)stat->size;
	tmp.st_atime = (unsigned long)stat->atime.tv_sec;
	tmp.st_mtime = (unsigned long)stat->mtime.tv_sec;
	tmp.st_ctime = (unsigned long)stat->ctime.tv_sec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long cp_new_stat(const kstat *stat, struct stat __user *statbuf)
{
	if (!old_valid_dev(stat->dev) || !old_valid_dev(stat->rdev))
		return -EOVERFLOW;
	if (stat->ino > 0xffffffffULL || stat->nlink > 0xffff || stat->size > 0x7fffffff)
		return -EOVERFLOW;
	struct stat tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = old_encode_dev(stat->dev);
	tmp.st_ino = (unsigned long)stat->ino;
	tmp.st_mode = (unsigned short)stat->mode;
	tmp.st_nlink = (unsigned short)stat->nlink;
	tmp.st_uid = high2lowuid(stat->uid);
	tmp.st_gid = high2lowgid(stat->gid);
	tmp.st_rdev = old_encode_dev(stat->rdev);
	tmp.st_size = (unsigned long)stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = (unsigned long)stat->blocks;
	tmp.st_atime = (unsigned long)stat->atime.tv_sec;
	tmp.st_atime_nsec = (unsigned long)stat->atime.tv_nsec;
	tmp.st_mtime = (unsigned long)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (unsigned long)stat->mtime.tv_nsec;
	tmp.st_ctime = (unsigned long)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (unsigned long)stat->ctime.tv_nsec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long cp_new_stat64(const kstat *stat, stat64 __user *statbuf)
{
	stat64 tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.__st_ino = (unsigned long)stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = stat->nlink;
	tmp.st_uid = stat->uid;
	tmp.st_gid = stat->gid;
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = stat->blocks;
	tmp.st_atime = (unsigned long)stat->atime.tv_sec;
	tmp.st_atime_nsec = (unsigned long)stat->atime.tv_nsec;
	tmp.st_mtime = (unsigned long)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (unsigned long)stat->mtime.tv_nsec;
	tmp.st_ctime = (unsigned long)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (unsigned long)stat->ctime.tv_nsec;
	tmp.st_ino = stat->ino;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

}  // namespace

extern "C" {

int vfs_getattr(vfsmount *mnt, dentry *dentry, kstat *stat)
{
	faudit_stat_arg arg = {.err = 0, .mnt = mnt, .dentry = dentry, .stat = stat};
	if (virtinfo_notifier_call(VITYPE_FAUDIT, VIRTINFO_FAUDIT_STAT, &arg))
		return arg.err;

	inode *inode = dentry->d_inode;
	if (inode->i_op && inode->i_op->getattr)
		return inode->i_op->getattr(mnt, dentry, stat);
	generic_fillattr(inode, stat);
	return 0;
}

int vfs_fstatat(int dfd, const char __user *filename, kstat *stat, int flag)
{
	if (flag & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	// The i386 C library's fstat asks for "" relative to the descriptor with AT_EMPTY_PATH:
	// that one form is served; the flag with a name is refused like any unknown flag.
	if (flag & AT_EMPTY_PATH) {
		char first;
		if (get_user(first, filename))
			return -EFAULT;
		if (first)
			return -EINVAL;
		return vfs_fstat((unsigned)dfd, stat);
	}
	unsigned lookup_flags = (flag & AT_SYMLINK_NOFOLLOW) ? 0 : LOOKUP_FOLLOW;
	path p;
	int error = user_path_at(dfd, filename, lookup_flags, &p);
	if (error)
		return error;
	error = vfs_getattr(p.mnt, p.dentry, stat);
	path_put(&p);
	return error;
}

int vfs_stat(const char __user *name, kstat *stat) { return vfs_fstatat(AT_FDCWD, name, stat, 0); }

int vfs_lstat(const char __user *name, kstat *stat)
{
	return vfs_fstatat(AT_FDCWD, name, stat, AT_SYMLINK_NOFOLLOW);
}

int vfs_fstat(unsigned int fd, kstat *stat)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	int error = vfs_getattr(f->f_path.mnt, f->f_path.dentry, stat);
	fput(f);
	return error;
}

long sys_stat(const char __user *filename, __old_kernel_stat __user *statbuf)
{
	kstat stat;
	int error = vfs_stat(filename, &stat);
	return error ? error : cp_old_stat(&stat, statbuf);
}

long sys_lstat(const char __user *filename, __old_kernel_stat __user *statbuf)
{
	kstat stat;
	int error = vfs_lstat(filename, &stat);
	return error ? error : cp_old_stat(&stat, statbuf);
}

long sys_fstat(unsigned int fd, __old_kernel_stat __user *statbuf)
{
	kstat stat;
	int error = vfs_fstat(fd, &stat);
	return error ? error : cp_old_stat(&stat, statbuf);
}

long sys_newstat(const char __user *filename, struct stat __user *statbuf)
{
	kstat stat;
	int error = vfs_stat(filename, &stat);
	return error ? error : cp_new_stat(&stat, statbuf);
}

long sys_newlstat(const char __user *filename, struct stat __user *statbuf)
{
	kstat stat;
	int error = vfs_lstat(filename, &stat);
	return error ? error : cp_new_stat(&stat, statbuf);
}

long sys_newfstat(unsigned int fd, struct stat __user *statbuf)
{
	kstat stat;
	int error = vfs_fstat(fd, &stat);
	return error ? error : cp_new_stat(&stat, statbuf);
}

long sys_stat64(const char __user *filename, stat64 __user *statbuf)
{
	kstat stat;
	int error = vfs_stat(filename, &stat);
	return error ? error : cp_new_stat64(&stat, statbuf);
}

long sys_lstat64(const char __user *filename, stat64 __user *statbuf)
{
	kstat stat;
	int error = vfs_lstat(filename, &stat);
	return error ? error : cp_new_stat64(&stat, statbuf);
}

long sys_fstat64(unsigned long fd, stat64 __user *statbuf)
{
	kstat stat;
	int error = vfs_fstat((unsigned int)fd, &stat);
	return error ? error : cp_new_stat64(&stat, statbuf);
}

long sys_fstatat64(int dfd, const char __user *filename, stat64 __user *statbuf, int flag)
{
	kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flag);
	return error ? error : cp_new_stat64(&stat, statbuf);
}

long sys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	if (bufsiz <= 0)
		return -EINVAL;
	path p;
	int error = user_path_at(dfd, pathname, 0, &p);
	if (error)
		return error;
	inode *in = p.dentry->d_inode;
	error = -EINVAL;
	if (in->i_op && in->i_op->readlink) {
		touch_atime(p.mnt, p.dentry);
		error = in->i_op->readlink(p.dentry, buf, bufsiz);
	}
	path_put(&p);
	return error;
}

long sys_readlink(const char __user *pathname, char __user *buf, int bufsiz)
{
	return sys_readlinkat(AT_FDCWD, pathname, buf, bufsiz);
}

}
