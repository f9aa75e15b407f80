// File attribute and directory calls that change something: a file's size, its preallocated
// space, mode and owner, and the task's working directory and root. They live apart from open
// and close so that code using only descriptors does not pull in the path walk.
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/locks.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/quota.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>

namespace {

// Implements the calls that resize files, reserve space, change mode or owner, and move a task's
// working directory or root. The entry points resolve a path or descriptor to a dentry, take a
// write hold on the mount where attributes are changed by path or by chmod and chown, and pass the
// work to a shared helper. do_truncate, chmod_common and chown_common each build an iattr and call
// notify_change with the inode's i_mutex held. References and holds are released in the reverse
// order of taking them, on failure as well as on success.
long do_sys_truncate(const char __user *pathname, loff_t length)
{
	if (length < 0)
		return -EINVAL;
	path p;
	long error = user_path_at(AT_FDCWD, pathname, LOOKUP_FOLLOW, &p);
	if (error)
		return error;
	inode *in = p.dentry->d_inode;

	// The error is set before each test so that the jump carries the right code: a directory gives
	// -EISDIR, while a device or pipe gives -EINVAL.
	error = -EISDIR;
	if (S_ISDIR(in->i_mode))
		goto dput_and_out;
	error = -EINVAL;
	if (!S_ISREG(in->i_mode))
		goto dput_and_out;
	// From here on, the exit labels undo the steps taken so far: a failure jumps to the label that
	// releases just what is already held.
	error = mnt_want_write(p.mnt);
	if (error)
		goto dput_and_out;
	error = inode_permission(in, MAY_WRITE);
	if (error)
		goto mnt_drop_write_and_out;
	error = -EPERM;
	if (IS_APPEND(in))
		goto mnt_drop_write_and_out;
	// Write access is claimed before the lease is broken, so that a new lease cannot be granted
	// between that step and the truncation.
	error = get_write_access(in);
	if (error)
		goto mnt_drop_write_and_out;
	error = break_lease(in, FMODE_WRITE);
	if (error)
		goto put_write_and_out;
	error = locks_verify_truncate(in, nullptr, length);
	if (!error) {
		// Quota state is set up before the truncation, which can give back blocks charged to the
		// owner.
		vfs_dq_init(in);
		error = do_truncate(p.dentry, length, 0, nullptr);
	}

put_write_and_out:
	put_write_access(in);
mnt_drop_write_and_out:
	mnt_drop_write(p.mnt);
dput_and_out:
	path_put(&p);
	return error;
}

long do_sys_ftruncate(unsigned int fd, loff_t length, bool small)
{
	if (length < 0)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long error = -EINVAL;
	dentry *d = f->f_path.dentry;
	inode *in = d->d_inode;
	// A descriptor opened with O_LARGEFILE is exempt from the 2 GiB limit even through the older
	// call.
	if (f->f_flags & O_LARGEFILE)
		small = false;
	if (!S_ISREG(in->i_mode) || !(f->f_mode & FMODE_WRITE))
		goto out_putf;
	// A length of 0x7fffffff passes and 0x80000000 fails with -EINVAL.
	if (small && length > 0x7fffffffLL)
		goto out_putf;
	error = -EPERM;
	if (IS_APPEND(in))
		goto out_putf;
	// The open file is passed along, unlike in the path variant, so the lock check can tell the
	// caller's own locks from those of others.
	error = locks_verify_truncate(in, f, length);
	if (!error)
		error = do_truncate(d, length, ATTR_MTIME | ATTR_CTIME, f);
out_putf:
	fput_light(f, fput_needed);
	return error;
}

// Under the mount write hold the caller took: 0xffff keeps the permission bits and still stamps
// the change time.
long chmod_common(dentry *d, umode_t mode)
{
	inode *in = d->d_inode;
	// The mutex is taken before i_mode is read, so the file type and the kept bits belong to the
	// same state that notify_change updates.
	mutex_lock(&in->i_mutex);
	if (mode == (umode_t)-1)
		mode = in->i_mode;
	iattr newattrs{};
	// The caller supplies just the permission and set-id bits, and the type comes from the inode:
	// 0755 on a regular file with mode 0100644 gives 0100755.
	newattrs.ia_mode = (umode_t)((mode & S_IALLUGO) | (in->i_mode & ~S_IALLUGO));
	newattrs.ia_valid = ATTR_MODE | ATTR_CTIME;
	long error = notify_change(d, &newattrs);
	mutex_unlock(&in->i_mutex);
	return error;
}

// An id of -1 means leave it alone. With both at -1 the request still stamps the change time and,
// except on a directory, still drops set-id bits and file capabilities.
long chown_common(dentry *d, uid_t user, gid_t group)
{
	inode *in = d->d_inode;
	iattr newattrs{};
	newattrs.ia_valid = ATTR_CTIME;
	if (user != (uid_t)-1) {
		newattrs.ia_valid |= ATTR_UID;
		newattrs.ia_uid = user;
	}
	if (group != (gid_t)-1) {
		newattrs.ia_valid |= ATTR_GID;
		newattrs.ia_gid = group;
	}
	// Directories are exempt, since their set-group-id bit governs the group of new entries and
	// does not raise privileges.
	if (!S_ISDIR(in->i_mode))
		newattrs.ia_valid |= ATTR_KILL_SUID | ATTR_KILL_SGID | ATTR_KILL_PRIV;
	mutex_lock(&in->i_mutex);
	long error = notify_change(d, &newattrs);
	mutex_unlock(&in->i_mutex);
	return error;
}

// The mount write hold lies inside the path reference: it is dropped before path_put releases the
// mount it refers to.
long path_chown(int dfd, const char __user *filename, unsigned lookup, uid_t user, gid_t group)
{
	path p;
	long error = user_path_at(dfd, filename, lookup, &p);
	if (error)
		return error;
	error = mnt_want_write(p.mnt);
	if (!error) {
		error = chown_common(p.dentry, user, group);
		mnt_drop_write(p.mnt);
	}
	path_put(&p);
	return error;
}

// The working directory and root are reached by search permission.
int may_chdir(inode *in) { return inode_permission(in, MAY_EXEC | MAY_ACCESS); }

// A call through a descriptor names its file's inode in the call's audit record.
void audit_file_inode(file *f)
{
	if (current->audit_context)
		__audit_inode(nullptr, f->f_path.dentry);
}

}  // namespace

extern "C" {

// Takes i_mutex itself, so callers must not hold it. time_attrs adds time flags: ftruncate asks
// for mtime and ctime, while truncate passes 0. filp may be null when there is no open file.
int do_truncate(dentry *dentry, loff_t length, unsigned int time_attrs, file *filp)
{
	if (length < 0)
		return -EINVAL;
	iattr newattrs{};
	newattrs.ia_size = length;
	newattrs.ia_valid = ATTR_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_file = filp;
		newattrs.ia_valid |= ATTR_FILE;
	}
	// ATTR_FORCE goes along with the kill flags, because clearing the bits becomes a mode change
	// that inode_change_ok would refuse to a writer who is not the owner.
	if (int kill = should_remove_suid(dentry))
		newattrs.ia_valid |= kill | ATTR_FORCE;

	inode *in = dentry->d_inode;
	mutex_lock(&in->i_mutex);
	int err = notify_change(dentry, &newattrs);
	mutex_unlock(&in->i_mutex);
	return err;
}

// A long is sign-extended, so a negative length stays negative and is refused with -EINVAL.
long sys_truncate(const char __user *path, long length) { return do_sys_truncate(path, length); }
long sys_truncate64(const char __user *path, loff_t length) { return do_sys_truncate(path, length); }

long sys_ftruncate(unsigned int fd, unsigned long length)
{
	// An unsigned length can still be negative as the kernel's signed 64-bit size: it is not.
	return do_sys_ftruncate(fd, (loff_t)length, true);
}

long sys_ftruncate64(unsigned int fd, loff_t length) { return do_sys_ftruncate(fd, length, false); }

// The checks run from the arguments to the descriptor and then to the inode type, which decides
// the error when several things are wrong. A length of 0 is refused, and the fallocate method is
// reached with a range that lies within s_maxbytes.
int do_fallocate(file *filp, int mode, loff_t offset, loff_t len)
{
	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (mode && !(mode & FALLOC_FL_KEEP_SIZE))
		return -EOPNOTSUPP;
	if (!(filp->f_mode & FMODE_WRITE))
		return -EBADF;
	inode *in = filp->f_path.dentry->d_inode;
	if (S_ISFIFO(in->i_mode))
		return -ESPIPE;
	if (!S_ISREG(in->i_mode) && !S_ISDIR(in->i_mode))
		return -ENODEV;
	// The sum is taken unsigned: both halves are non-negative, so it cannot wrap past that.
	u64 end = (u64)offset + (u64)len;
	// Offset and length both at 0x7fffffffffffffff add up to 0xfffffffffffffffe, which still fits
	// 64 unsigned bits and is refused here.
	if (end > (u64)in->i_sb->s_maxbytes || (loff_t)end < 0)
		return -EFBIG;
	if (!in->i_op || !in->i_op->fallocate)
		return -EOPNOTSUPP;
	return (int)in->i_op->fallocate(in, mode, offset, len);
}

long sys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return -EBADF;
	long ret = do_fallocate(f, mode, offset, len);
	fput(f);
	return ret;
}

long sys_chdir(const char __user *filename)
{
	path p;
	long error = user_path_at(AT_FDCWD, filename, LOOKUP_FOLLOW | LOOKUP_DIRECTORY, &p);
	if (error)
		return error;
	error = may_chdir(p.dentry->d_inode);
	if (!error)
		set_fs_pwd(current->fs, &p);
	path_put(&p);
	return error;
}

long sys_fchdir(unsigned int fd)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	inode *in = f->f_path.dentry->d_inode;
	long error = -ENOTDIR;
	if (S_ISDIR(in->i_mode)) {
		// Search permission is tested again at this point, since holding an open descriptor on a
		// directory does not prove it.
		error = may_chdir(in);
		if (!error)
			set_fs_pwd(current->fs, &f->f_path);
	}
	fput_light(f, fput_needed);
	return error;
}

long sys_chroot(const char __user *filename)
{
	path p;
	long error = user_path_at(AT_FDCWD, filename, LOOKUP_FOLLOW | LOOKUP_DIRECTORY, &p);
	if (error)
		return error;
	// Search permission is tested before the capability, so an unsearchable directory reports its
	// own error rather than -EPERM. The working directory is not moved.
	error = may_chdir(p.dentry->d_inode);
	if (!error && !capable(CAP_SYS_CHROOT))
		error = -EPERM;
	if (!error)
		set_fs_root(current->fs, &p);
	path_put(&p);
	return error;
}

long do_fchmodat(int dfd, const char __user *filename, umode_t mode, int flag)
{
	// Unknown flag bits are refused before the path is resolved.
	if (flag & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	path p;
	long error = user_path_at(dfd, filename, (flag & AT_SYMLINK_NOFOLLOW) ? 0 : LOOKUP_FOLLOW, &p);
	if (error)
		return error;
	error = mnt_want_write(p.mnt);
	if (!error) {
		error = chmod_common(p.dentry, mode);
		mnt_drop_write(p.mnt);
	}
	path_put(&p);
	return error;
}

long sys_fchmod(unsigned int fd, umode_t mode)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	// The path calls name their file by its path, while a descriptor has none, so the inode is
	// recorded by hand.
	audit_file_inode(f);
	long error = mnt_want_write_file(f);
	if (!error) {
		error = chmod_common(f->f_path.dentry, mode);
		mnt_drop_write(f->f_path.mnt);
	}
	fput(f);
	return error;
}

long sys_fchmodat(int dfd, const char __user *filename, umode_t mode) { return do_fchmodat(dfd, filename, mode, 0); }
long sys_chmod(const char __user *filename, umode_t mode) { return do_fchmodat(AT_FDCWD, filename, mode, 0); }

long sys_lchmod(const char __user *filename, umode_t mode)
{
	return do_fchmodat(AT_FDCWD, filename, mode, AT_SYMLINK_NOFOLLOW);
}

long sys_chown(const char __user *filename, uid_t user, gid_t group)
{
	return path_chown(AT_FDCWD, filename, LOOKUP_FOLLOW, user, group);
}

long sys_lchown(const char __user *filename, uid_t user, gid_t group)
{
	return path_chown(AT_FDCWD, filename, 0, user, group);
}

long sys_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	if (flag & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	return path_chown(dfd, filename, (flag & AT_SYMLINK_NOFOLLOW) ? 0 : LOOKUP_FOLLOW, user, group);
}

long sys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	long error = mnt_want_write_file(f);
	if (!error) {
		audit_file_inode(f);
		error = chown_common(f->f_path.dentry, user, group);
		// The hold is dropped while the file reference still keeps the mount in place; fput
		// follows.
		mnt_drop_write(f->f_path.mnt);
	}
	fput(f);
	return error;
}
}
