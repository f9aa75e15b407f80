// Finding disks by name and listing them: the root device's lookups at start-up.
#include <quorv/device.h>
#include <quorv/genhd.h>
#include <quorv/kdev_t.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Walks the block class to turn a disk name and partition number into a device number, and to
// print disks with their partitions to the log. Both walks share is_disk, which drops devices that
// are not whole disks, and disk_of, which steps from the embedded part0 device back to its
// gendisk. Each walk ends in class_dev_iter_exit, after an early break too.
bool is_disk(device *dev) { return dev->type && dev->type->name && !strcmp(dev->type->name, "disk"); }

gendisk *disk_of(device *dev) { return container_of(dev, gendisk, part0.__dev); }

}  // namespace

extern "C" {

u32 blk_lookup_devt(const char *name, int partno)
{
	u32 devt = 0;
	class_dev_iter iter;
	device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, nullptr);
	while ((dev = class_dev_iter_next(&iter))) {
		if (!is_disk(dev) || strcmp(dev_name(dev), name))
			continue;
		gendisk *disk = disk_of(dev);
		// With 16 minors and a disk at 8:16, partition 3 gives 8:19.
		if (partno >= 0 && partno < disk->minors) {
			// A number inside the disk's range, whether or not the partition exists yet.
			devt = MKDEV(MAJOR(dev->devt), MINOR(dev->devt) + (unsigned int)partno);
			break;
		}
		// Past the disk's minors the number cannot be computed, so the partition must exist; the
		// RCU lock keeps the table from being freed while it is read.
		rcu_read_lock();
		disk_part_tbl *ptbl = rcu_dereference(disk->part_tbl);
		if (partno >= 0 && partno < ptbl->len && ptbl->part[partno])
			devt = ptbl->part[partno]->__dev.devt;
		rcu_read_unlock();
		if (devt)
			break;
	}
	class_dev_iter_exit(&iter);
	return devt;
}

void printk_all_partitions(void)
{
	class_dev_iter iter;
	device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, nullptr);
	while ((dev = class_dev_iter_next(&iter))) {
		if (!is_disk(dev))
			continue;
		gendisk *disk = disk_of(dev);
		if (!get_capacity(disk) || (disk->flags & DISK_FLAG_HIDE_PARTITIONS))
			continue;
		disk_part_iter piter;
		hd_struct *part;
		disk_part_iter_init(&piter, disk, PART_ITER_WITH_WHOLE);
		while ((part = disk_part_iter_next(&piter))) {
			char name_buf[BDEVNAME_SIZE], devt_buf[BDEVNAME_SIZE];
			u32 devt = part->__dev.devt;
			// 8:1 prints as 0801, 259:1 as 103:00001.
			if (MAJOR(devt) < 256 && MINOR(devt) < 256)
				snprintf(devt_buf, sizeof(devt_buf), "%02x%02x", MAJOR(devt), MINOR(devt));
			else
				snprintf(devt_buf, sizeof(devt_buf), "%03x:%05x", MAJOR(devt), MINOR(devt));
			// Halving turns 512-byte sectors into KiB: 2048 sectors print as 1024.
			printk("%s%-9s %10llu %s", part->partno ? "  " : "", devt_buf,
			       (unsigned long long)(part->nr_sects >> 1), disk_name(disk, part->partno, name_buf));
			if (part->partno)
				printk("\n");
			else if (dev->parent && dev->parent->driver)
				printk(" driver: %s\n", dev->parent->driver->name);
			else
				printk(" (driver?)\n");
		}
		disk_part_iter_exit(&piter);
	}
	class_dev_iter_exit(&iter);
}

}  // extern "C"
