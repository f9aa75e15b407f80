// What block device nodes need from the partition code before it is there: no partition table
// is read, and the partition ioctls are refused.
#include <quorv/block_dev.h>
#include <quorv/errno.h>

extern "C" {
int rescan_partitions(gendisk *, block_device *) { return 0; }
int blkpg_ioctl(block_device *, void *) { return -EINVAL; }
int blkdev_reread_part(block_device *) { return -EINVAL; }
}
