// Disks and their partitions: names, device numbers, the disk registry and I/O statistics.
#pragma once

#include <quorv/device.h>
#include <quorv/kernel.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

#define BDEVNAME_SIZE 32

extern "C" {
struct timer_rand_state;
struct request_queue;
struct block_device_operations;
struct seq_file;
struct block_device;
struct module;

#define BLKEXT_MAJOR 259
#define DISK_PART_LIMIT 256
#define DISK_FLAG_REMOVABLE 0x1
#define DISK_FLAG_ADDED 0x10
#define DISK_FLAG_HIDE_PARTITIONS 0x20
#define DISK_FLAG_EXTENDED_NUMBERS 0x40
#define DISK_FLAG_NATIVE_CAPACITY 0x80  // the driver raised the disk to its native capacity

// One disk's or partition's counters (index 0 read, 1 write).
struct disk_stats {
	unsigned long sectors[2];
	unsigned long ios[2];
	unsigned long merges[2];
	unsigned long ticks[2];
	unsigned long io_ticks;
	unsigned long time_in_queue;
};

// A disk's whole area (partition 0) or one of its partitions.
struct hd_struct {
	u64 start_sect;
	u64 nr_sects;
	u64 alignment_offset;  // bytes by which the start misses the queue's alignment
	device __dev;
	kobject *holder_dir;
	int policy;  // read-only
	int partno;
	unsigned long stamp;
	int in_flight[2];
	disk_stats dkstats;
};

struct disk_part_tbl {
	int len;
	hd_struct *last_lookup;
	hd_struct *part[1];  // entry 0 is the disk's part0
};

// A walk over a disk's partitions, holding a reference on the current one.
#define PART_ITER_BACKWARD 1
#define PART_ITER_WITH_EMPTY 2
#define PART_ITER_WITH_WHOLE 4
#define PART_ITER_WITH_EMPTY_WHOLE 8
struct disk_part_iter {
	struct gendisk *disk;
	hd_struct *part;
	int idx;
	unsigned int flags;
};

// Grows the disk's partition table to hold slot partno (0, -EINVAL past the disk's limit,
// -ENOMEM).
int disk_expand_part_tbl(struct gendisk *disk, int partno);
void disk_part_iter_init(disk_part_iter *piter, struct gendisk *disk, unsigned int flags);
hd_struct *disk_part_iter_next(disk_part_iter *piter);
void disk_part_iter_exit(disk_part_iter *piter);
// The device number of a partition: within the disk's minors, else an extended one (major
// 259). 0 or an error.
int blk_alloc_devt(hd_struct *part, u32 *devt);
void blk_free_devt(u32 devt);
// The disk and partition number behind an extended device number, the disk referenced; or
// null.
struct gendisk *ext_devt_to_disk(u32 devt, int *partno);
// A partition in slot partno with its device, or an error pointer (-EBUSY, -ENOMEM, -EINVAL).
hd_struct *add_partition(struct gendisk *disk, int partno, u64 start, u64 len, int flags);
void delete_partition(struct gendisk *disk, int partno);
// Syncs and drops the cached data of a partition's node; the node's error, or 0.
int invalidate_partition(struct gendisk *disk, int partno);
// The partitions' part of registering a disk (reading its table, then the uevents held
// back) and of deleting it.
void register_disk_partitions(struct gendisk *disk);
void del_gendisk_partitions(struct gendisk *disk);
// The "size", "stat" and "inflight" attributes of a disk's part0 and of a partition.
ssize_t part_size_show(device *dev, device_attribute *attr, char *buf);
ssize_t part_stat_show(device *dev, device_attribute *attr, char *buf);
ssize_t part_inflight_show(device *dev, device_attribute *attr, char *buf);

// A disk: the leading fields, which naming needs, then the registry's.
struct gendisk {
	int major;
	int first_minor;
	int minors;  // 1: not partitionable
	char disk_name[BDEVNAME_SIZE];
	timer_rand_state *random;  // completion timing for the entropy pool, or none
	disk_part_tbl *part_tbl;
	hd_struct part0;
	const block_device_operations *fops;
	request_queue *queue;
	void *private_data;
	int flags;
	device *driverfs_dev;
	kobject *slave_dir;  // "slaves": links to the devices this disk is stacked on
	// Announces a media change ("MEDIA_CHANGE=1"); whoever queues it holds a reference on
	// driverfs_dev, which the work drops.
	work_struct async_notify;
	int node_id;
	struct blk_integrity *integrity;  // the protection profile its driver registered, or none
};

// A disk or partition as a device: one per device number, living with an inode of the
// internal "bdev" file system whose page cache is the device's buffer cache.
struct inode;
struct super_block;
struct block_device {
	u32 bd_dev;
	inode *bd_inode;
	super_block *bd_super;
	int bd_openers;
	mutex bd_mutex;
	list_head bd_inodes;
	void *bd_holder;
	int bd_holders;
	list_head bd_holder_list;
	block_device *bd_contains;  // the whole disk's node (itself for a disk)
	unsigned int bd_block_size;
	hd_struct *bd_part;
	unsigned int bd_part_count;
	int bd_invalidated;
	gendisk *bd_disk;
	list_head bd_list;
	unsigned long bd_private;
	int bd_fsfreeze_count;
	mutex bd_fsfreeze_mutex;
};

// The drive geometry HDIO_GETGEO reports (the driver fills all but start).
struct hd_geometry {
	unsigned char heads;
	unsigned char sectors;
	unsigned short cylinders;
	unsigned long start;
};
static_assert(sizeof(hd_geometry) == 8);

struct block_device_operations {
	int (*open)(block_device *, unsigned int);
	int (*release)(gendisk *, unsigned int);
	int (*locked_ioctl)(block_device *, unsigned int, unsigned int, unsigned long);
	int (*ioctl)(block_device *, unsigned int, unsigned int, unsigned long);
	module *owner;
	int (*media_changed)(gendisk *);
	int (*revalidate_disk)(gendisk *);
	int (*getgeo)(block_device *, hd_geometry *);
	// Raises the disk to its native capacity (a limit set in the disk hid the rest); the
	// capacity it now has.
	unsigned long long (*set_capacity)(gendisk *, unsigned long long);
};

inline device *disk_to_dev(gendisk *disk) { return &disk->part0.__dev; }
inline u64 get_capacity(const gendisk *disk) { return disk->part0.nr_sects; }
inline void set_capacity(gendisk *disk, u64 size) { disk->part0.nr_sects = size; }
inline int get_disk_ro(const gendisk *disk) { return disk->part0.policy; }
inline int disk_max_parts(const gendisk *disk)
{
	return (disk->flags & DISK_FLAG_EXTENDED_NUMBERS) ? DISK_PART_LIMIT : disk->minors;
}
inline bool disk_partitionable(const gendisk *disk) { return disk_max_parts(disk) > 1; }

// "unknown-block(major,minor)" for a device number (kernel form); returns buf.
const char *__bdevname(u32 dev, char *buf);
// The disk's name for partition 0, else the partition's ("sda1", "mmcblk0p1"); returns buf.
char *disk_name(gendisk *hd, int partno, char *buf);

// The device number of a registered disk's partition ("/" in the name written as "!"), or 0.
u32 blk_lookup_devt(const char *name, int partno);
// Prints every registered disk and partition.
void printk_all_partitions(void);

extern class_ block_class;
int register_blkdev(unsigned int major, const char *name);
void unregister_blkdev(unsigned int major, const char *name);
void blkdev_show(seq_file *seqf, long offset);
gendisk *alloc_disk(int minors);
gendisk *alloc_disk_node(int minors, int node_id);
void add_disk(gendisk *disk);
void del_gendisk(gendisk *disk);
// The halves of adding and deleting a disk: its device, links and partitions; its queue,
// backing device and number region.
void register_disk(gendisk *disk);
void unlink_gendisk(gendisk *disk);
kobject *get_disk(gendisk *disk);
void put_disk(gendisk *disk);
void set_disk_ro(gendisk *disk, int flag);
hd_struct *disk_map_sector_rcu(gendisk *disk, u64 sector);
int genhd_device_init(void);

// Device numbers to disks: a registered range answers through its probe.
void blk_register_region(u32 devt, unsigned long range, module *owner, kobject *(*probe)(u32, int *, void *),
			 int (*lock)(u32, void *), void *data);
void blk_unregister_region(u32 devt, unsigned long range);
// The disk serving a device number, referenced, with the partition number; or null.
gendisk *get_gendisk(u32 devt, int *partno);
// A partition slot with a reference on its device, or null; disk_put_part drops it.
hd_struct *disk_get_part(gendisk *disk, int partno);
void disk_put_part(hd_struct *part);
// The node of an existing partition (0: the whole disk), referenced; or null.
block_device *bdget_disk(gendisk *disk, int partno);

}

// The read-only state of a node's partition (0 for no node).
inline void set_device_ro(block_device *bdev, int flag) { bdev->bd_part->policy = flag; }
inline int bdev_read_only(const block_device *bdev) { return bdev && bdev->bd_part ? bdev->bd_part->policy : 0; }

inline gendisk *part_to_disk(hd_struct *part)
{
	if (!part->partno)
		return container_of(part, gendisk, part0);
	// A partition's device hangs below its disk's.
	return part->__dev.parent ? container_of(part->__dev.parent, gendisk, part0.__dev) : nullptr;
}
