// Block device nodes: the device records behind /dev nodes, their opening and closing, claims,
// sizes, syncing and freezing, and the file operations of a block device node.
#pragma once

#include <quorv/bio.h>
#include <quorv/fs_types.h>
#include <quorv/genhd.h>
#include <quorv/types.h>

extern "C" {
struct buffer_head;
struct vfsmount;

// Open-mode bits of blkdev_get and the driver's open.
#define BDEV_MODE_READ 0x1
#define BDEV_MODE_WRITE 0x2
#define BDEV_MODE_NDELAY 0x40
#define BDEV_MODE_EXCL 0x80
#define BDEV_MODE_WRITE_IOCTL 0x100

#define BDEVFS_MAGIC 0x62646576

// Freeze levels of a super block (s_frozen).
#define SB_UNFROZEN 0
#define SB_FREEZE_WRITE 1
#define SB_FREEZE_TRANS 2

extern const file_operations def_blk_fops;
extern const address_space_operations def_blk_aops;
extern super_block *blockdev_superblock;

inline bool sb_is_blkdev_sb(const super_block *sb) { return sb == blockdev_superblock; }

block_device *I_BDEV(inode *inode);
// The device's name ("rdisk0", "sda1"); returns buf.
const char *bdevname(block_device *bdev, char *buf);
unsigned int bdev_logical_block_size(block_device *bdev);
block_device *bdget(u32 dev);
block_device *bdgrab(block_device *bdev);
void bdput(block_device *bdev);
void bd_forget(inode *inode);
long nr_blockdev_pages(void);
block_device *lookup_bdev(const char *path);

int blkdev_get(block_device *bdev, unsigned int mode);
int blkdev_put(block_device *bdev);
block_device *open_by_devnum(u32 dev, unsigned int mode);
block_device *open_bdev_exclusive(const char *path, unsigned int mode, void *holder);
void close_bdev_exclusive(block_device *bdev, unsigned int mode);

int bd_claim(block_device *bdev, void *holder);
void bd_release(block_device *bdev);
int bd_claim_by_disk(block_device *bdev, void *holder, gendisk *disk);
void bd_release_from_disk(block_device *bdev, gendisk *disk);

void bd_set_size(block_device *bdev, loff_t size);
int set_blocksize(block_device *bdev, int size);
int sb_set_blocksize(super_block *sb, int size);
int sb_min_blocksize(super_block *sb, int size);
// File system instances on a block device: one per device, and their tear-down.
int get_sb_bdev(file_system_type *fs_type, int flags, const char *dev_name, void *data,
		int (*fill_super)(super_block *, void *, int), vfsmount *mnt);
void kill_block_super(super_block *sb);
void kill_bdev(block_device *bdev);

int __sync_blockdev(block_device *bdev, int wait);
int sync_blockdev(block_device *bdev);
int fsync_bdev(block_device *bdev);

int check_disk_change(block_device *bdev);
int revalidate_disk(gendisk *disk);
void check_disk_size_change(gendisk *disk, block_device *bdev);
int __invalidate_device(block_device *bdev);

int ioctl_by_bdev(block_device *bdev, unsigned int cmd, unsigned long arg);
int blkdev_get_block(inode *inode, sector_t iblock, buffer_head *bh, int create);

// Reads the disk's partition table again (the partition scan's).
int rescan_partitions(gendisk *disk, block_device *bdev);
// The partition ioctls (the partition code's).
int blkpg_ioctl(block_device *bdev, void *arg);
int blkdev_reread_part(block_device *bdev);
void bdev_cache_init(void);

// Block device ioctls, reached through a node's file (mode: the open-mode bits above).
int blkdev_ioctl(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg);
}
