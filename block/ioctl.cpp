// Block device ioctls: what a node's file answers about its device and sets on it; the
// partition commands go to the partition code, and the driver gets every command the block
// layer does not know.
#include <quorv/backing-dev.h>
#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/smp_lock.h>
#include <quorv/uaccess.h>

namespace {

// Answers block device ioctls, with blkdev_ioctl as the single entry that picks a handler by
// command number. Queries read the inode size, the queue limits or the partition and go out
// through put_value; commands that change something check a capability or the open mode on their
// way. Setting read-only and flushing are offered to the driver first and done here only if it
// declines. Commands not in the switch end in the driver's own handler.
constexpr unsigned int BLKROSET = 0x125D;
constexpr unsigned int BLKROGET = 0x125E;
constexpr unsigned int BLKRRPART = 0x125F;
constexpr unsigned int BLKGETSIZE = 0x1260;
constexpr unsigned int BLKFLSBUF = 0x1261;
constexpr unsigned int BLKRASET = 0x1262;
constexpr unsigned int BLKRAGET = 0x1263;
constexpr unsigned int BLKFRASET = 0x1264;
constexpr unsigned int BLKFRAGET = 0x1265;
constexpr unsigned int BLKSECTGET = 0x1267;
constexpr unsigned int BLKSSZGET = 0x1268;
constexpr unsigned int BLKPG = 0x1269;
constexpr unsigned int BLKDISCARD = 0x1277;
constexpr unsigned int BLKIOMIN = 0x1278;
constexpr unsigned int BLKIOOPT = 0x1279;
constexpr unsigned int BLKALIGNOFF = 0x127A;
constexpr unsigned int BLKPBSZGET = 0x127B;
constexpr unsigned int BLKBSZGET = 0x80041270;
constexpr unsigned int BLKBSZSET = 0x40041271;
constexpr unsigned int BLKGETSIZE64 = 0x80041272;
constexpr unsigned int HDIO_GETGEO = 0x301;

// A node without a disk yields null, for which the limit queries in blkdev_ioctl answer 0.
request_queue *node_queue(block_device *bdev) { return bdev->bd_disk ? bdev->bd_disk->queue : nullptr; }

int __blkdev_driver_ioctl(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg)
{
	gendisk *disk = bdev->bd_disk;
	if (disk->fops->ioctl)
		return disk->fops->ioctl(bdev, mode, cmd, arg);
	// The older driver entry expects the big kernel lock to be held around it; the plain ioctl
	// entry is called without it.
	if (disk->fops->locked_ioctl) {
		lock_kernel();
		int ret = disk->fops->locked_ioctl(bdev, mode, cmd, arg);
		unlock_kernel();
		return ret;
	}
	return -ENOTTY;
}

// The driver's answer, unless it does not know the command (then -ENOIOCTLCMD for "go on").
constexpr int DRIVER_PASSED = -515;

int driver_first(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg)
{
	int ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	// Both -EINVAL and -ENOTTY count as "not known", so a driver that rejects an argument with
	// -EINVAL also lands in the generic code.
	return (ret == -EINVAL || ret == -ENOTTY) ? DRIVER_PASSED : ret;
}

// T fixes how many bytes are written at arg, so callers name it explicitly: the type must match
// what user space expects for that command.
template <typename T> int put_value(unsigned long arg, T val)
{
	return copy_to_user((void __user *)arg, &val, sizeof(val)) ? -EFAULT : 0;
}

int blkdev_set_ro(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg)
{
	// The driver is asked before the capability check, so a driver that handles the command
	// applies its own rules.
	int ret = driver_first(bdev, mode, cmd, arg);
	if (ret != DRIVER_PASSED)
		return ret;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int n;
	if (get_user(n, (int __user *)arg))
		return -EFAULT;
	lock_kernel();
	set_device_ro(bdev, n);
	unlock_kernel();
	return 0;
}

int blkdev_flsbuf(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int ret = driver_first(bdev, mode, cmd, arg);
	if (ret != DRIVER_PASSED)
		return ret;
	lock_kernel();
	// Dirty data is written out first, because invalidation drops cached pages and should find
	// them clean.
	fsync_bdev(bdev);
	invalidate_bdev(bdev);
	unlock_kernel();
	return 0;
}

int blkdev_discard(block_device *bdev, unsigned int mode, unsigned long arg)
{
	if (!(mode & BDEV_MODE_WRITE))
		return -EBADF;
	// The user passes two 64-bit values, start and length, both in bytes.
	u64 range[2];
	if (copy_from_user(range, (void __user *)arg, sizeof(range)))
		return -EFAULT;
	u64 start = range[0], len = range[1];
	// Both must be whole 512-byte sectors: 4096 passes, 1000 gives -EINVAL.
	if ((start & 511) || (len & 511))
		return -EINVAL;
	start >>= 9;
	len >>= 9;
	// The second test catches a sum that wrapped around and would pass the first. A range that
	// ends exactly at the device's end is allowed.
	if (start + len > (u64)(i_size_read(bdev->bd_inode) >> 9) || start + len < start)
		return -EINVAL;
	return blkdev_issue_discard(bdev, start, len, GFP_KERNEL, DISCARD_OPT_WAIT);
}

int blkdev_bszset(block_device *bdev, unsigned int mode, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (!arg)
		return -EINVAL;
	int n;
	if (get_user(n, (int __user *)arg))
		return -EFAULT;
	// A node not opened exclusively is claimed while its block size changes.
	if (!(mode & BDEV_MODE_EXCL) && bd_claim(bdev, &bdev) < 0)
		return -EBUSY;
	// The result is kept until the claim is released, so a refused size does not leave the node
	// claimed.
	int ret = set_blocksize(bdev, n);
	if (!(mode & BDEV_MODE_EXCL))
		bd_release(bdev);
	return ret;
}

int blkdev_getgeo(block_device *bdev, unsigned long arg)
{
	gendisk *disk = bdev->bd_disk;
	if (!arg)
		return -EINVAL;
	if (!disk->fops->getgeo)
		return -ENOTTY;
	// Zeroed first, so fields the driver leaves alone reach the user as 0. The start sector is set
	// before the call, so the driver can see or replace it.
	hd_geometry geo = {};
	geo.start = (unsigned long)bdev->bd_part->start_sect;
	int ret = disk->fops->getgeo(bdev, &geo);
	if (ret)
		return ret;
	return copy_to_user((void __user *)arg, &geo, sizeof(geo)) ? -EFAULT : 0;
}

}  // namespace

extern "C" {

int blkdev_ioctl(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg)
{
	gendisk *disk = bdev->bd_disk;
	request_queue *q = node_queue(bdev);
	backing_dev_info *bdi;
	int ret;
	switch (cmd) {
	case BLKFLSBUF:
		return blkdev_flsbuf(bdev, mode, cmd, arg);
	case BLKROSET:
		return blkdev_set_ro(bdev, mode, cmd, arg);
	case BLKROGET:
		return put_value<int>(arg, bdev_read_only(bdev) != 0);
	case BLKRRPART:
		lock_kernel();
		ret = blkdev_reread_part(bdev);
		unlock_kernel();
		return ret;
	case BLKGETSIZE: {
		u64 size = (u64)i_size_read(bdev->bd_inode) >> 9;
		// The answer is a sector count in an unsigned long, 32 bits on i386, so devices of 2 TiB
		// and more get -EFBIG; BLKGETSIZE64 reports bytes in 64 bits instead.
		if (size > 0xffffffffULL)
			return -EFBIG;
		return put_value<unsigned long>(arg, (unsigned long)size);
	}
	case BLKRASET:
	case BLKFRASET:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		bdi = blk_get_backing_dev_info(bdev);
		if (!bdi)
			return -ENOTTY;
		// The argument is the value itself, in 512-byte sectors, not a pointer. With 4096-byte
		// pages, 256 sectors become 32 pages, and 7 sectors round down to 0.
		bdi->ra_pages = (unsigned long)(((unsigned int)arg * 512) / PAGE_SIZE);
		return 0;
	case BLKRAGET:
	case BLKFRAGET:
		if (!arg)
			return -EINVAL;
		bdi = blk_get_backing_dev_info(bdev);
		if (!bdi)
			return -ENOTTY;
		// The reverse conversion: 32 pages of 4096 bytes read back as 256 sectors.
		return put_value<long>(arg, (long)(unsigned int)((bdi->ra_pages * PAGE_SIZE) / 512));
	case BLKSECTGET:
		return put_value<unsigned short>(arg, q ? (unsigned short)q->limits.max_sectors : 0);
	case BLKSSZGET:
		return put_value<int>(arg, (int)bdev_logical_block_size(bdev));
	case BLKPG:
		lock_kernel();
		ret = blkpg_ioctl(bdev, (void __user *)arg);
		unlock_kernel();
		return ret;
	case BLKDISCARD:
		return blkdev_discard(bdev, mode, arg);
	case BLKIOMIN:
		return put_value<unsigned int>(arg, q ? q->limits.io_min : 0);
	case BLKIOOPT:
		return put_value<unsigned int>(arg, q ? q->limits.io_opt : 0);
	case BLKALIGNOFF:
		// The order matters: a misaligned queue answers -1 for the disk and its partitions alike,
		// then a partition reports its own offset, and a whole disk the queue's.
		if (q && q->limits.misaligned)
			return put_value<int>(arg, -1);
		if (bdev != bdev->bd_contains)
			return put_value<int>(arg, (int)bdev->bd_part->alignment_offset);
		return put_value<int>(arg, q ? (int)q->limits.alignment_offset : 0);
	case BLKPBSZGET:
		return put_value<unsigned int>(arg, q ? q->limits.physical_block_size : 0);
	case BLKBSZGET:
		return put_value<int>(arg, (int)bdev->bd_block_size);
	case BLKBSZSET:
		return blkdev_bszset(bdev, mode, arg);
	case BLKGETSIZE64:
		return put_value<u64>(arg, (u64)i_size_read(bdev->bd_inode));
	case HDIO_GETGEO:
		return blkdev_getgeo(bdev, arg);
	case BLKTRACESETUP:
	case BLKTRACESTART:
	case BLKTRACESTOP:
	case BLKTRACETEARDOWN:
		// These four share one handler, called under the big kernel lock; the result is held until
		// the lock is dropped.
		lock_kernel();
		ret = blk_trace_ioctl(bdev, cmd, (char __user *)arg);
		unlock_kernel();
		return ret;
	}
	(void)disk;
	return __blkdev_driver_ioctl(bdev, mode, cmd, arg);
}

}  // extern "C"
