// Block device ioctls: what a node's file answers about and sets on its device; the driver
// gets the commands the block layer does not know.
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/smp_lock.h>

extern "C" {

int blkdev_ioctl(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg)
{
	gendisk *disk = bdev->bd_disk;
	if (disk->fops->ioctl)
		return disk->fops->ioctl(bdev, mode, cmd, arg);
	if (disk->fops->locked_ioctl) {
		lock_kernel();
		int ret = disk->fops->locked_ioctl(bdev, mode, cmd, arg);
		unlock_kernel();
		return ret;
	}
	return -ENOTTY;
}

}  // extern "C"
