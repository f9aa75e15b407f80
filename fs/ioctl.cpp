// ioctl dispatch: the commands any file answers, then those of regular files, then the file's
// own operations; and the extent-map request with the helpers file systems answer it with.
#include <quorv/capability.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/ioctl.h>
#include <quorv/pagemap.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// copy_from_user reports the number of bytes it could not copy, so a nonzero count becomes
// -EFAULT, and callers use *val only after a 0 return.
int get_int(const void __user *argp, int *val)
{
	return copy_from_user(val, argp, sizeof(*val)) ? -EFAULT : 0;
}

int put_int(void __user *argp, int val) { return copy_to_user(argp, &val, sizeof(val)) ? -EFAULT : 0; }

// Reads a file block number from p, lets bmap translate it and writes the answer over the same
// int. A mapping with no bmap operation gives -EINVAL before the privilege check, so that answer
// is the same for every caller.
int ioctl_fibmap(file *filp, int __user *p)
{
	address_space *mapping = filp->f_mapping;
	if (!mapping->a_ops || !mapping->a_ops->bmap)
		return -EINVAL;
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int block;
	if (get_int(p, &block))
		return -EFAULT;
	int res = (int)bmap(filp->f_path.dentry->d_inode, (unsigned long)block);
	return put_int(p, res);
}

// A length reaching past the largest size is cut to it.
int fiemap_check_ranges(super_block *sb, u64 start, u64 len, u64 *new_len)
{
	u64 maxbytes = (u64)sb->s_maxbytes;
	*new_len = len;
	if (len == 0)
		return -EINVAL;
	if (start > maxbytes)
		return -EFBIG;
	// Testing len > maxbytes first keeps maxbytes - len from wrapping, and the form avoids start +
	// len, which could overflow. With maxbytes 1000, start 900 and len 200, 800 < 900 holds and
	// the length becomes 100. A start equal to maxbytes passes the check above and ends with
	// length 0.
	if (len > maxbytes || maxbytes - len < start)
		*new_len = maxbytes - start;
	return 0;
}

// The request header is copied in, checked, passed on through fieinfo and copied back out. The
// file system's fiemap operation reports through fieinfo, which fiemap_check_flags and
// fiemap_fill_next_extent update for it.
int ioctl_fiemap(file *filp, unsigned long arg)
{
	fiemap __user *ufiemap = reinterpret_cast<fiemap __user *>(arg);
	inode *inode = filp->f_path.dentry->d_inode;
	if (!inode->i_op || !inode->i_op->fiemap)
		return -EOPNOTSUPP;
	fiemap req;
	if (copy_from_user(&req, ufiemap, sizeof(req)))
		return -EFAULT;
	// Bounds the count before it is multiplied by the extent size below.
	if (req.fm_extent_count > FIEMAP_MAX_EXTENTS)
		return -EINVAL;
	u64 len;
	int error = fiemap_check_ranges(inode->i_sb, req.fm_start, req.fm_length, &len);
	if (error)
		return error;

	fiemap_extent_info fieinfo = {};
	fieinfo.fi_flags = req.fm_flags;
	fieinfo.fi_extents_max = req.fm_extent_count;
	fieinfo.fi_extents_start = ufiemap->fm_extents;
	// A count of 0 asks just for the number of extents, so there is no user array to check.
	if (req.fm_extent_count != 0 &&
	    !access_ok(VERIFY_WRITE, fieinfo.fi_extents_start,
		       req.fm_extent_count * (unsigned long)sizeof(fiemap_extent)))
		return -EFAULT;
	if (fieinfo.fi_flags & FIEMAP_FLAG_SYNC)
		filemap_write_and_wait(inode->i_mapping);

	error = inode->i_op->fiemap(inode, &fieinfo, req.fm_start, len);
	// The header goes back even when the operation failed: after -EBADR the caller finds the
	// refused flags in fm_flags.
	req.fm_flags = fieinfo.fi_flags;
	req.fm_mapped_extents = fieinfo.fi_extents_mapped;
	if (copy_to_user(ufiemap, &req, sizeof(req)))
		error = -EFAULT;
	return error;
}

// Turns the start into an absolute offset according to l_whence. With SEEK_END, a size of 4096 and
// l_start 100, the range begins at 4196. FALLOC_FL_KEEP_SIZE leaves the file size as it is even
// when the range lies beyond it.
int ioctl_preallocate(file *filp, void __user *argp)
{
	inode *inode = filp->f_path.dentry->d_inode;
	space_resv sr;
	if (copy_from_user(&sr, argp, sizeof(sr)))
		return -EFAULT;
	switch (sr.l_whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		sr.l_start += filp->f_pos;
		break;
	case SEEK_END:
		sr.l_start += i_size_read(inode);
		break;
	default:
		return -EINVAL;
	}
	return do_fallocate(filp, FALLOC_FL_KEEP_SIZE, sr.l_start, sr.l_len);
}

int file_ioctl(file *filp, unsigned int cmd, unsigned long arg)
{
	inode *inode = filp->f_path.dentry->d_inode;
	void __user *argp = reinterpret_cast<void __user *>(arg);
	switch (cmd) {
	case FIBMAP:
		return ioctl_fibmap(filp, static_cast<int __user *>(argp));
	case FIONREAD:
		return put_int(argp, (int)(i_size_read(inode) - filp->f_pos));
	case FS_IOC_RESVSP:
	case FS_IOC_RESVSP64:
		return ioctl_preallocate(filp, argp);
	}
	return (int)vfs_ioctl(filp, cmd, arg);
}

int ioctl_fionbio(file *filp, int __user *argp)
{
	int on;
	if (get_int(argp, &on))
		return -EFAULT;
	// f_flags holds other flags too, so the read, change and write back must be one step for tasks
	// that change them under f_lock.
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= O_NONBLOCK;
	else
		filp->f_flags &= ~O_NONBLOCK;
	spin_unlock(&filp->f_lock);
	return 0;
}

int ioctl_fioasync(unsigned int fd, file *filp, int __user *argp)
{
	int on;
	if (get_int(argp, &on))
		return -EFAULT;
	// Any nonzero value counts as on. If FASYNC is already set and the caller passes 5, the XOR
	// below gives 0 and the call succeeds without doing anything.
	unsigned int flag = on ? FASYNC : 0;
	int error = 0;
	// Only a change of state reaches the driver.
	if ((flag ^ filp->f_flags) & FASYNC) {
		if (filp->f_op && filp->f_op->fasync)
			error = filp->f_op->fasync((int)fd, filp, on);
		else
			error = -ENOTTY;
	}
	// A positive result from the driver is success and reaches the caller as 0.
	return error < 0 ? error : 0;
}

int ioctl_fsfreeze(file *filp)
{
	super_block *sb = filp->f_path.dentry->d_inode->i_sb;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_op->freeze_fs)
		return -EOPNOTSUPP;
	// Freezing and thawing work on the block device, so a superblock without one is refused.
	if (!sb->s_bdev)
		return -EINVAL;
	// freeze_bdev returns a superblock or an error encoded as a pointer, hence the IS_ERR test in
	// place of a null test.
	sb = freeze_bdev(sb->s_bdev);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);
	return 0;
}

int ioctl_fsthaw(file *filp)
{
	super_block *sb = filp->f_path.dentry->d_inode->i_sb;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_bdev)
		return -EINVAL;
	return thaw_bdev(sb->s_bdev, sb);
}

}  // namespace

extern "C" {

// Prefers unlocked_ioctl, which runs without the big kernel lock. The ioctl operation is called
// with that lock held and also gets the inode.
long vfs_ioctl(file *filp, unsigned int cmd, unsigned long arg)
{
	if (!filp->f_op)
		return -ENOTTY;
	if (filp->f_op->unlocked_ioctl) {
		long error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
		// -ENOIOCTLCMD is a kernel-internal code that must not reach user space, so it is
		// translated here.
		return error == -ENOIOCTLCMD ? -EINVAL : error;
	}
	if (filp->f_op->ioctl) {
		lock_kernel();
		long error = filp->f_op->ioctl(filp->f_path.dentry->d_inode, filp, cmd, arg);
		unlock_kernel();
		return error;
	}
	return -ENOTTY;
}

// Commands matched in the switch are answered here and do not reach the file's own operations, so
// a driver cannot redefine them. The rest go through file_ioctl for regular files and straight to
// vfs_ioctl for others.
int do_vfs_ioctl(file *filp, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	int __user *argp = reinterpret_cast<int __user *>(arg);
	inode *inode = filp->f_path.dentry->d_inode;
	switch (cmd) {
	case FIOCLEX:
		// Close-on-exec belongs to the descriptor, not to the open file, which is why fd is passed
		// down beside filp.
		set_close_on_exec(fd, 1);
		return 0;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(filp, argp);
	case FIOASYNC:
		return ioctl_fioasync(fd, filp, argp);
	case FIOQSIZE:
		if (S_ISDIR(inode->i_mode) || S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode)) {
			// The answer is a whole loff_t although argp points to int, so the caller's buffer
			// must have room for that.
			loff_t res = inode_get_bytes(inode);
			return copy_to_user(argp, &res, sizeof(res)) ? -EFAULT : 0;
		}
		return -ENOTTY;
	case FIFREEZE:
		return ioctl_fsfreeze(filp);
	case FITHAW:
		return ioctl_fsthaw(filp);
	case FS_IOC_FIEMAP:
		return ioctl_fiemap(filp, arg);
	case FIGETBSZ:
		return put_int(argp, (int)inode->i_sb->s_blocksize);
	}
	if (S_ISREG(inode->i_mode))
		return file_ioctl(filp, cmd, arg);
	return (int)vfs_ioctl(filp, cmd, arg);
}

long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	int fput_needed;
	file *filp = fget_light(fd, &fput_needed);
	if (!filp)
		return -EBADF;
	long error = do_vfs_ioctl(filp, fd, cmd, arg);
	// Pairs with fget_light: fput_needed records whether a reference was taken that has to be
	// dropped.
	fput_light(filp, fput_needed);
	return error;
}

int fiemap_check_flags(fiemap_extent_info *fieinfo, u32 fs_flags)
{
	// A flag must be in both masks to be accepted. If the two share just 0x1 and the request is
	// 0x5, fi_flags becomes 0x4 and the call returns -EBADR.
	u32 incompat_flags = fieinfo->fi_flags & ~(FIEMAP_FLAGS_COMPAT & fs_flags);
	if (incompat_flags) {
		fieinfo->fi_flags = incompat_flags;
		return -EBADR;
	}
	return 0;
}

// Returns 0 to ask for the next extent, 1 when the walk should end, or -EFAULT. With room for two,
// the first call returns 0 and the second 1; a third would write nothing and return 1 again.
int fiemap_fill_next_extent(fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len, u32 flags)
{
	if (fieinfo->fi_extents_max == 0) {
		fieinfo->fi_extents_mapped++;
		return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
	}
	if (fieinfo->fi_extents_mapped >= fieinfo->fi_extents_max)
		return 1;

	// The specific flags imply more general ones, which are added here so that file systems need
	// not set both.
	if (flags & FIEMAP_EXTENT_DELALLOC)
		flags |= FIEMAP_EXTENT_UNKNOWN;
	if (flags & FIEMAP_EXTENT_DATA_ENCRYPTED)
		flags |= FIEMAP_EXTENT_ENCODED;
	if (flags & (FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL))
		flags |= FIEMAP_EXTENT_NOT_ALIGNED;

	fiemap_extent extent;
	// Clears fields and padding not set below, so no kernel stack contents are copied to the user.
	memset(&extent, 0, sizeof(extent));
	extent.fe_logical = logical;
	extent.fe_physical = phys;
	extent.fe_length = len;
	extent.fe_flags = flags;
	if (copy_to_user(fieinfo->fi_extents_start + fieinfo->fi_extents_mapped, &extent, sizeof(extent)))
		return -EFAULT;
	fieinfo->fi_extents_mapped++;
	return (fieinfo->fi_extents_mapped == fieinfo->fi_extents_max || (flags & FIEMAP_EXTENT_LAST)) ? 1 : 0;
}

}
