// Setting a file's access and modification times: utime, utimes, futimesat, utimensat and
// lutime, which sets a symbolic link's own times; and recording an access.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {

bool nsec_valid(long nsec)
{
	if (nsec == UTIME_OMIT || nsec == UTIME_NOW)
		return true;
	return nsec >= 0 && nsec <= 999999999;
}

bool is_owner_or_cap(const inode *inode)
{
	return current->cred->fsuid == inode->i_uid || capable(CAP_FOWNER);
}

long utimes_common(path *path, timespec *times)
{
	inode *inode = path->dentry->d_inode;

	int error = mnt_want_write(path->mnt);
	if (error)
		return error;

	if (times && times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
		times = nullptr;

	iattr newattrs = {};
	newattrs.ia_valid = ATTR_CTIME | ATTR_MTIME | ATTR_ATIME;
	if (times) {
		if (times[0].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~ATTR_ATIME;
		} else if (times[0].tv_nsec != UTIME_NOW) {
			newattrs.ia_atime = times[0];
			newattrs.ia_valid |= ATTR_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~ATTR_MTIME;
		} else if (times[1].tv_nsec != UTIME_NOW) {
			newattrs.ia_mtime = times[1];
			newattrs.ia_valid |= ATTR_MTIME_SET;
		}
		// Explicit times need ownership; notify_change checks that.
		newattrs.ia_valid |= ATTR_TIMES_SET;
	} else {
		// Setting "now" is a write: the owner, CAP_FOWNER or write permission.
		error = -EACCES;
		if (IS_IMMUTABLE(inode))
			goto drop_write;
		if (!is_owner_or_cap(inode)) {
			error = inode_permission(inode, MAY_WRITE);
			if (error)
				goto drop_write;
		}
	}
	mutex_lock(&inode->i_mutex);
	error = notify_change(path->dentry, &newattrs);
	mutex_unlock(&inode->i_mutex);

drop_write:
	mnt_drop_write(path->mnt);
	return error;
}

long do_utime(char __user *filename, utimbuf __user *times, int flags)
{
	timespec tv[2];
	if (times) {
		utimbuf t;
		if (copy_from_user(&t, times, sizeof(t)))
			return -EFAULT;
		tv[0] = {t.actime, 0};
		tv[1] = {t.modtime, 0};
	}
	return do_utimes(AT_FDCWD, filename, times ? tv : nullptr, flags);
}

// With relative atime only an access after the last change, or a day after the last
// access, is recorded.
bool relatime_need_update(vfsmount *mnt, inode *inode, timespec now)
{
	if (!(mnt->mnt_flags & MNT_RELATIME))
		return true;
	if (timespec_compare(&inode->i_mtime, &inode->i_atime) >= 0)
		return true;
	if (timespec_compare(&inode->i_ctime, &inode->i_atime) >= 0)
		return true;
	return now.tv_sec - inode->i_atime.tv_sec >= 24 * 60 * 60;
}

} // namespace

extern "C" {

// Records an access, as the read paths and directory reads call it.
void touch_atime(vfsmount *mnt, dentry *dentry)
{
	inode *inode = dentry->d_inode;
	if (IS_NOATIME(inode))
		return;
	if (inode->i_sb->s_flags & (MS_RDONLY | MS_NOATIME))
		return;
	if ((inode->i_sb->s_flags & MS_NODIRATIME) && S_ISDIR(inode->i_mode))
		return;
	if (mnt->mnt_flags & MNT_NOATIME)
		return;
	if ((mnt->mnt_flags & MNT_NODIRATIME) && S_ISDIR(inode->i_mode))
		return;

	timespec now = current_fs_time(inode->i_sb);
	if (!relatime_need_update(mnt, inode, now))
		return;
	if (timespec_compare(&inode->i_atime, &now) == 0)
		return;
	if (mnt_want_write(mnt))
		return;
	inode->i_atime = now;
	mark_inode_dirty_sync(inode);
	mnt_drop_write(mnt);
}


long do_utimes(int dfd, const char __user *filename, timespec *times, int flags)
{
	if (flags & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	if (times && (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec)))
		return -EINVAL;

	long error;
	if (!filename && dfd != AT_FDCWD) {
		// The descriptor itself is the target.
		if (flags & AT_SYMLINK_NOFOLLOW)
			return -EINVAL;
		file *file = fget(dfd);
		if (!file)
			return -EBADF;
		error = utimes_common(&file->f_path, times);
		fput(file);
	} else {
		unsigned lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LOOKUP_FOLLOW;
		path path;
		error = user_path_at(dfd, filename, lookup_flags, &path);
		if (error)
			return error;
		error = utimes_common(&path, times);
		path_put(&path);
	}
	return error;
}

long sys_utimensat(int dfd, const char __user *filename, timespec __user *utimes, int flags)
{
	timespec tstimes[2];
	if (utimes) {
		if (copy_from_user(tstimes, utimes, sizeof(tstimes)))
			return -EFAULT;
		// Nothing to change: the path is not even looked at.
		if (tstimes[0].tv_nsec == UTIME_OMIT && tstimes[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, flags);
}

long sys_futimesat(int dfd, const char __user *filename, timeval __user *utimes)
{
	timeval times[2];
	timespec tstimes[2];
	if (utimes) {
		if (copy_from_user(times, utimes, sizeof(times)))
			return -EFAULT;
		// Microseconds out of range, which also keeps out the special nanosecond values.
		for (int i = 0; i < 2; i++) {
			if (times[i].tv_usec < 0 || times[i].tv_usec >= 1000000)
				return -EINVAL;
			tstimes[i].tv_sec = times[i].tv_sec;
			tstimes[i].tv_nsec = 1000 * times[i].tv_usec;
		}
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, 0);
}

long sys_utimes(char __user *filename, timeval __user *utimes)
{
	return sys_futimesat(AT_FDCWD, filename, utimes);
}

long sys_utime(char __user *filename, utimbuf __user *times) { return do_utime(filename, times, 0); }

long sys_lutime(char __user *filename, utimbuf __user *times)
{
	return do_utime(filename, times, AT_SYMLINK_NOFOLLOW);
}

}
