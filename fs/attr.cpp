// Attribute changes: the permission check, the default applier and the generic change path.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/pagemap.h>
#include <quorv/quota.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>

namespace {

// Turns a requested attribute change into updates of an inode. notify_change is the entry point:
// it settles timestamps and set-id bits, then hands the request either to the inode's own setattr
// or to inode_change_ok, the quota transfer and inode_setattr, in that order. The iattr carries
// the state between these steps, and its ia_valid bits say which fields count, so one step can add
// or drop work for the next. Two further helpers copy attributes from one inode to another, and
// should_remove_suid reports which set-id bits a truncation has to drop.
uid_t fsuid() { return current->cred->fsuid; }

// A time truncated to the instance's granularity (in nanoseconds, 1 to 1000000000).
timespec trunc_time(timespec t, u32 gran)
{
	// With a granularity of 1000000, 123456789 ns becomes 123000000. A granularity of 0 would
	// divide by zero, so it leaves the time as it is.
	if (gran > 1 && gran <= 1000000000)
		t.tv_nsec -= t.tv_nsec % (long)gran;
	return t;
}

// An owner or group that really changes moves the inode's quota charges.
bool owner_changes(const inode *ino, const iattr *attr)
{
	// Naming the present owner or group again gives false, and notify_change then skips the quota
	// transfer.
	return ((attr->ia_valid & ATTR_UID) && attr->ia_uid != ino->i_uid) ||
	       ((attr->ia_valid & ATTR_GID) && attr->ia_gid != ino->i_gid);
}

}  // namespace

extern "C" {

// Returns 0 or -EPERM, but can also edit the request: a set-group-id bit the caller may not grant
// is dropped from ia_mode without an error.
int inode_change_ok(const inode *inode, iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	// do_truncate sets this flag when it clears set-id bits, because a process that may write a
	// file need not own it.
	if (ia_valid & ATTR_FORCE)
		return 0;
	if ((ia_valid & ATTR_UID) && (fsuid() != inode->i_uid || attr->ia_uid != inode->i_uid) &&
	    !capable(CAP_CHOWN))
		goto error;
	if ((ia_valid & ATTR_GID) &&
	    (fsuid() != inode->i_uid || (!in_group_p(attr->ia_gid) && attr->ia_gid != inode->i_gid)) &&
	    !capable(CAP_CHOWN))
		goto error;
	if (ia_valid & ATTR_MODE) {
		if (fsuid() != inode->i_uid && !capable(CAP_FOWNER))
			goto error;
		// The group tested is the one the file will have after this request, not the one it has
		// now.
		gid_t g = (ia_valid & ATTR_GID) ? attr->ia_gid : inode->i_gid;
		if (!in_group_p(g) && !capable(CAP_FSETID))
			attr->ia_mode &= ~S_ISGID;
	}
	if (ia_valid & (ATTR_MTIME_SET | ATTR_ATIME_SET | ATTR_TIMES_SET)) {
		if (fsuid() != inode->i_uid && !capable(CAP_FOWNER))
			goto error;
	}
	return 0;
error:
	return -EPERM;
}
EXPORT_SYMBOL(inode_change_ok);

int inode_newsize_ok(const inode *inode, loff_t offset)
{
	// Growth is held against the process limit and the filesystem maximum; a size that shrinks or
	// stays the same is refused just for an active swap file.
	if (inode->i_size < offset) {
		unsigned long limit = task_rlimit(current, RLIMIT_FSIZE);
		if (limit != RLIM_INFINITY && (unsigned long long)offset > limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else if (IS_SWAPFILE(inode)) {
		return -ETXTBSY;
	}
	return 0;
}

int inode_setattr(inode *inode, const iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	// Truncation can fail, so it comes before the plain field updates: an error here leaves owner,
	// times and mode untouched.
	if ((ia_valid & ATTR_SIZE) && attr->ia_size != i_size_read(inode)) {
		// The size, the page cache and every mapping of the lost pages.
		int error = vmtruncate(inode, attr->ia_size);
		if (error)
			return error;
	}
	if (ia_valid & ATTR_UID)
		inode->i_uid = attr->ia_uid;
	if (ia_valid & ATTR_GID)
		inode->i_gid = attr->ia_gid;
	if (ia_valid & ATTR_ATIME)
		inode->i_atime = trunc_time(attr->ia_atime, inode->i_sb->s_time_gran);
	if (ia_valid & ATTR_MTIME)
		inode->i_mtime = trunc_time(attr->ia_mtime, inode->i_sb->s_time_gran);
	if (ia_valid & ATTR_CTIME)
		inode->i_ctime = trunc_time(attr->ia_ctime, inode->i_sb->s_time_gran);
	// The new group is already stored at this point, so the membership test applies to the group
	// the file ends up with.
	if (ia_valid & ATTR_MODE) {
		umode_t mode = attr->ia_mode;
		if (!in_group_p(inode->i_gid) && !capable(CAP_FSETID))
			mode &= ~S_ISGID;
		inode->i_mode = mode;
	}
	mark_inode_dirty(inode);
	return 0;
}
EXPORT_SYMBOL(inode_setattr);

int notify_change(dentry *dentry, iattr *attr)
{
	inode *inode = dentry->d_inode;
	umode_t mode = inode->i_mode;
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & (ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_TIMES_SET)) {
		if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
			return -EPERM;
	}

	timespec now = current_fs_time(inode->i_sb);
	attr->ia_ctime = now;
	if (!(ia_valid & ATTR_ATIME_SET))
		attr->ia_atime = now;
	if (!(ia_valid & ATTR_MTIME_SET))
		attr->ia_mtime = now;
	// The flag is cleared in both the request and the local copy, so a setattr method does not see
	// it.
	if (ia_valid & ATTR_KILL_PRIV) {
		attr->ia_valid &= ~ATTR_KILL_PRIV;
		ia_valid &= ~ATTR_KILL_PRIV;
		// A file that changes owner loses its capabilities with its set-id bits.
		if (cap_inode_need_killpriv(dentry)) {
			int error = cap_inode_killpriv(dentry);
			if (error)
				return error;
		}
	}

	// Killing set-id bits builds a new ia_mode from the inode, which would clash with a mode the
	// caller supplied.
	BUG_ON((ia_valid & (ATTR_KILL_SUID | ATTR_KILL_SGID)) && (ia_valid & ATTR_MODE));

	if (ia_valid & ATTR_KILL_SUID) {
		if (mode & S_ISUID) {
			ia_valid = attr->ia_valid |= ATTR_MODE;
			attr->ia_mode = (umode_t)(inode->i_mode & ~S_ISUID);
		}
	}
	if (ia_valid & ATTR_KILL_SGID) {
		// Mode 06755 with both kill flags arrives here with ia_mode already 02755, and clearing
		// S_ISGID leaves 0755. If the step above did nothing, ia_mode must first be filled from
		// the inode.
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
			if (!(ia_valid & ATTR_MODE)) {
				ia_valid = attr->ia_valid |= ATTR_MODE;
				attr->ia_mode = inode->i_mode;
			}
			attr->ia_mode &= ~S_ISGID;
		}
	}
	// Kill flags alone, with no bit found to clear, leave nothing to apply; a cleared bit would
	// have set ATTR_MODE.
	if (!(attr->ia_valid & ~(ATTR_KILL_SUID | ATTR_KILL_SGID)))
		return 0;

	if (ia_valid & ATTR_SIZE)
		down_write(&dentry->d_inode->i_alloc_sem);

	int error;
	if (inode->i_op && inode->i_op->setattr) {
		error = inode->i_op->setattr(dentry, attr);
	} else {
		error = inode_change_ok(inode, attr);
		if (!error && owner_changes(inode, attr))
			error = vfs_dq_transfer(inode, attr) ? -EDQUOT : 0;
		if (!error)
			error = inode_setattr(inode, attr);
	}

	// The local ia_valid decides both the lock and the unlock, so a setattr method that edits
	// attr->ia_valid cannot unbalance them.
	if (ia_valid & ATTR_SIZE)
		up_write(&dentry->d_inode->i_alloc_sem);
	if (!error)
		fsnotify_change(dentry, ia_valid);
	return error;
}

void fsstack_copy_inode_size(inode *dst, const inode *src)
{
	loff_t i_size = i_size_read(src);
	u64 i_blocks = src->i_blocks;
	i_size_write(dst, i_size);
	dst->i_blocks = i_blocks;
}
EXPORT_SYMBOL(fsstack_copy_inode_size);

void fsstack_copy_attr_all(inode *dest, const inode *src, int (*get_nlinks)(inode *))
{
	dest->i_mode = src->i_mode;
	dest->i_uid = src->i_uid;
	dest->i_gid = src->i_gid;
	dest->i_rdev = src->i_rdev;
	dest->i_atime = src->i_atime;
	dest->i_mtime = src->i_mtime;
	dest->i_ctime = src->i_ctime;
	dest->i_blkbits = src->i_blkbits;
	dest->i_flags = src->i_flags;
	// The callback runs last and receives dest, so it sees the attributes copied above. Size and
	// block count are left to fsstack_copy_inode_size.
	dest->i_nlink = get_nlinks ? (unsigned)get_nlinks(dest) : src->i_nlink;
}
EXPORT_SYMBOL(fsstack_copy_attr_all);


// Mode 04755 gives ATTR_KILL_SUID, 06755 gives both flags and 02644 gives 0. A caller with
// CAP_FSETID, or a file that is not regular, also gives 0.
int should_remove_suid(dentry *dentry)
{
	umode_t mode = dentry->d_inode->i_mode;
	int kill = 0;
	if (unlikely(mode & S_ISUID))
		kill = ATTR_KILL_SUID;
	// Set-group-id without group execute marks mandatory locking: it stays.
	if (unlikely((mode & S_ISGID) && (mode & S_IXGRP)))
		kill |= ATTR_KILL_SGID;
	if (unlikely(kill && !capable(CAP_FSETID) && S_ISREG(mode)))
		return kill;
	return 0;
}
EXPORT_SYMBOL(should_remove_suid);

}  // extern "C"
