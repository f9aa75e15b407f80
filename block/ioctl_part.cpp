// The partition commands of block device nodes: adding and deleting one partition, and
// rereading the whole table.
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/mutex.h>
#include <quorv/uaccess.h>

namespace {

// The records at the user boundary (i386 layout).
struct blkpg_ioctl_arg {
	// Chooses between adding and deleting; other values end in -EINVAL.
	int op;
	int flags;
	int datalen;
	// Points to a blkpg_partition in user memory, which takes a second copy to fetch.
	void __user *data;
};
static_assert(sizeof(blkpg_ioctl_arg) == 16, "blkpg_ioctl_arg is 16 bytes");

// Packed so that the size is the plain sum of the fields: 8 + 8 + 4 + 64 + 64 = 148.
struct __attribute__((packed)) blkpg_partition {
	long long start;  // bytes
	long long length;
	int pno;
	char devname[64];
	char volname[64];
};
static_assert(sizeof(blkpg_partition) == 148, "blkpg_partition is 148 bytes");

constexpr int BLKPG_ADD_PARTITION = 1;
constexpr int BLKPG_DEL_PARTITION = 2;

int blkpg_add(block_device *bdev, gendisk *disk, const blkpg_partition &p)
{
	// A partition must lie on the disk: a start before it, no length or an end past it is
	// refused before any overlap is looked for.
	if (p.start < 0 || p.length <= 0)
		return -EINVAL;
	u64 start = (u64)p.start >> 9;
	u64 length = (u64)p.length >> 9;
	u64 capacity = get_capacity(disk);
	// Written as a subtraction so that start + length cannot wrap. On a 1000-sector disk, start
	// 900 with length 100 passes, length 101 does not. A length under 512 bytes has become 0 and
	// is refused.
	if (!length || start >= capacity || length > capacity - start)
		return -EINVAL;
	// Held from the overlap search through add_partition, so that no other holder of this mutex
	// can add a partition in between.
	mutex_lock(&bdev->bd_mutex);
	disk_part_iter piter;
	hd_struct *part;
	disk_part_iter_init(&piter, disk, PART_ITER_WITH_EMPTY);
	while ((part = disk_part_iter_next(&piter))) {
		// Ranges that merely touch do not overlap: after a partition on sectors 100 to 199, a new
		// one may start at 200.
		if (start < part->start_sect + part->nr_sects && start + length > part->start_sect) {
			disk_part_iter_exit(&piter);
			mutex_unlock(&bdev->bd_mutex);
			return -EBUSY;
		}
	}
	disk_part_iter_exit(&piter);
	part = add_partition(disk, p.pno, start, length, 0);
	mutex_unlock(&bdev->bd_mutex);
	return IS_ERR(part) ? (int)PTR_ERR(part) : 0;
}

int blkpg_del(block_device *bdev, gendisk *disk, int pno)
{
	hd_struct *part = disk_get_part(disk, pno);
	if (!part)
		return -ENXIO;
	// The device number is read while the partition reference is held; from here on the node
	// reference keeps bdevp alive.
	block_device *bdevp = bdget(part->__dev.devt);
	disk_put_part(part);
	if (!bdevp)
		return -ENOMEM;
	mutex_lock(&bdevp->bd_mutex);
	// An open partition is not deleted. Its mutex stays held through the deletion, so the count
	// cannot change under that lock.
	if (bdevp->bd_openers) {
		mutex_unlock(&bdevp->bd_mutex);
		bdput(bdevp);
		return -EBUSY;
	}
	fsync_bdev(bdevp);
	invalidate_bdev(bdevp);
	// Lock order is partition first, then whole disk; the nesting level tells lockdep that two
	// mutexes of one class are meant here.
	mutex_lock_nested(&bdev->bd_mutex, 1);
	delete_partition(disk, pno);
	mutex_unlock(&bdev->bd_mutex);
	mutex_unlock(&bdevp->bd_mutex);
	bdput(bdevp);
	return 0;
}

}  // namespace

extern "C" {

int blkpg_ioctl(block_device *bdev, void *arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	blkpg_ioctl_arg a;
	blkpg_partition p;
	if (copy_from_user(&a, (const void __user *)arg, sizeof(a)))
		return -EFAULT;
	if (copy_from_user(&p, a.data, sizeof(p)))
		return -EFAULT;
	gendisk *disk = bdev->bd_disk;
	// Accepted on the whole-disk node only, as the partition number counts within that disk.
	if (bdev != bdev->bd_contains)
		return -EINVAL;
	if (p.pno <= 0)
		return -EINVAL;
	switch (a.op) {
	case BLKPG_ADD_PARTITION:
		return blkpg_add(bdev, disk, p);
	case BLKPG_DEL_PARTITION:
		return blkpg_del(bdev, disk, p.pno);
	default:
		return -EINVAL;
	}
}

int blkdev_reread_part(block_device *bdev)
{
	gendisk *disk = bdev->bd_disk;
	if (!disk_partitionable(disk) || bdev != bdev->bd_contains)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	// Fails with -EBUSY at once instead of waiting for whoever holds the node.
	if (!mutex_trylock(&bdev->bd_mutex))
		return -EBUSY;
	int res = rescan_partitions(disk, bdev);
	mutex_unlock(&bdev->bd_mutex);
	return res;
}

}  // extern "C"
