// Host twin of the block device nodes and the buffer cache, for tests that never open a disk:
// no device exists, nothing is cached for one, and pages carry no buffers (dirtying one only
// sets its flag).
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/freeze.h>
#include <quorv/fs.h>
#include <quorv/page-flags.h>

namespace {
int blkdev_open_off(inode *, file *) { return -ENXIO; }
}  // namespace

extern "C" {
super_block *blockdev_superblock;
const file_operations def_blk_fops = {.owner = nullptr, .open = blkdev_open_off};
void bdev_cache_init(void) {}
void buffer_init(void) {}
block_device *I_BDEV(inode *inode) { return inode->i_bdev; }
block_device *bdget(u32) { return nullptr; }
void bdput(block_device *) {}
void bd_forget(inode *inode) { inode->i_bdev = nullptr; }
long nr_blockdev_pages(void) { return 0; }
int __sync_blockdev(block_device *, int) { return 0; }
int sync_blockdev(block_device *) { return 0; }
super_block *freeze_bdev(block_device *) { return static_cast<super_block *>(ERR_PTR(-EINVAL)); }
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }
// Nothing is ever frozen here, so there is nothing to thaw.
void emergency_thaw_all(void) {}
int try_to_free_buffers(page *) { return 0; }
void block_invalidatepage(page *, unsigned long) {}
int __set_page_dirty_buffers(page *pg) { return !TestSetPageDirty(pg); }
int sync_mapping_buffers(address_space *) { return 0; }
// No inode has buffers of a disk's metadata to let go of.
void invalidate_inode_buffers(inode *) {}
int inode_has_buffers(inode *) { return 0; }
int remove_inode_buffers(inode *) { return 1; }
// What the partition code asks of nodes: no disk opens, so no table is read.
int blkdev_get(block_device *, unsigned int) { return -ENXIO; }
int blkdev_put(block_device *) { return 0; }
int fsync_bdev(block_device *) { return 0; }
int __invalidate_device(block_device *) { return 0; }
void check_disk_size_change(gendisk *, block_device *) {}
void invalidate_bdev(block_device *) {}
// No block devices: no path names one.
block_device *lookup_bdev(const char *) { return static_cast<block_device *>(ERR_PTR(-ENOTBLK)); }
}
