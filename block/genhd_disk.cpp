// Disks: the gendisk a driver allocates and adds, its sysfs directory and queue, and
// /proc/partitions and /proc/diskstats; and the block layer's start-up.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/block_dev.h>
#include <quorv/kdev_t.h>
#include <quorv/kmod.h>
#include <quorv/kobj_map.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/random.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

namespace {

kobject *block_depr;
struct kobj_map *bdev_map;
DEFINE_MUTEX(bdev_map_lock);

kobject *base_probe(u32 devt, int *, void *)
{
	if (request_module("block-major-%d-%d", MAJOR(devt), MINOR(devt)) > 0)
		request_module("block-major-%d", MAJOR(devt));
	return nullptr;
}

kobject *exact_match(u32, int *, void *data) { return &disk_to_dev((gendisk *)data)->kobj; }

int exact_lock(u32, void *data) { return get_disk((gendisk *)data) ? 0 : -1; }

}  // namespace

namespace {

ssize_t disk_range_show(device *dev, device_attribute *, char *buf);
ssize_t disk_ext_range_show(device *dev, device_attribute *, char *buf);
ssize_t disk_removable_show(device *dev, device_attribute *, char *buf);
ssize_t disk_ro_show(device *dev, device_attribute *, char *buf);
ssize_t disk_alignment_offset_show(device *dev, device_attribute *, char *buf);
ssize_t disk_capability_show(device *dev, device_attribute *, char *buf);

device_attribute dev_attr_range = {{"range", nullptr, 0444}, disk_range_show, nullptr};
device_attribute dev_attr_ext_range = {{"ext_range", nullptr, 0444}, disk_ext_range_show, nullptr};
device_attribute dev_attr_removable = {{"removable", nullptr, 0444}, disk_removable_show, nullptr};
device_attribute dev_attr_ro = {{"ro", nullptr, 0444}, disk_ro_show, nullptr};
device_attribute dev_attr_size = {{"size", nullptr, 0444}, part_size_show, nullptr};
device_attribute dev_attr_stat = {{"stat", nullptr, 0444}, part_stat_show, nullptr};
device_attribute dev_attr_inflight = {{"inflight", nullptr, 0444}, part_inflight_show, nullptr};
device_attribute dev_attr_alignment_offset = {{"alignment_offset", nullptr, 0444}, disk_alignment_offset_show,
					      nullptr};
device_attribute dev_attr_capability = {{"capability", nullptr, 0444}, disk_capability_show, nullptr};

attribute *disk_attrs[] = {
	&dev_attr_range.attr,     &dev_attr_ext_range.attr, &dev_attr_removable.attr,
	&dev_attr_ro.attr,        &dev_attr_size.attr,      &dev_attr_stat.attr,
	&dev_attr_inflight.attr,  &dev_attr_alignment_offset.attr, &dev_attr_capability.attr,
	nullptr,
};
attribute_group disk_attr_group = {nullptr, nullptr, disk_attrs};
const attribute_group *disk_attr_groups[] = {&disk_attr_group, nullptr};

gendisk *dev_to_disk(device *dev) { return container_of(dev, gendisk, part0.__dev); }

void disk_release(device *dev)
{
	gendisk *disk = dev_to_disk(dev);
	kfree(disk->random);
	kfree(disk->part_tbl);
	kfree(disk);
}

char *block_devnode(device *dev, umode_t *)
{
	(void)dev;
	return nullptr;
}

device_type disk_type = {"disk", disk_attr_groups, nullptr, block_devnode, disk_release, nullptr};

ssize_t disk_range_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_disk(dev)->minors);
}

ssize_t disk_ext_range_show(device *dev, device_attribute *, char *buf)
{
	gendisk *disk = dev_to_disk(dev);
	return sprintf(buf, "%d\n", disk_max_parts(disk));
}

ssize_t disk_removable_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (dev_to_disk(dev)->flags & DISK_FLAG_REMOVABLE) ? 1 : 0);
}

ssize_t disk_ro_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", get_disk_ro(dev_to_disk(dev)) ? 1 : 0);
}

ssize_t disk_alignment_offset_show(device *dev, device_attribute *, char *buf)
{
	request_queue *q = dev_to_disk(dev)->queue;
	if (!q)
		return sprintf(buf, "0\n");
	if (q->limits.misaligned)
		return sprintf(buf, "-1\n");
	return sprintf(buf, "%d\n", (int)q->limits.alignment_offset);
}

ssize_t disk_capability_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%x\n", (unsigned int)dev_to_disk(dev)->flags);
}

// The n-th added disk (0-based) in class order, referenced; none past the end.
gendisk *nth_disk(loff_t n)
{
	class_dev_iter iter;
	device *dev;
	gendisk *found = nullptr;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		if (n-- == 0) {
			get_device(dev);
			found = dev_to_disk(dev);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return found;
}

void *disk_seqf_start(seq_file *, loff_t *pos) { return nth_disk(*pos); }

void *disk_seqf_next(seq_file *, void *v, loff_t *pos)
{
	put_device(disk_to_dev((gendisk *)v));
	++*pos;
	return nth_disk(*pos);
}

void disk_seqf_stop(seq_file *, void *v)
{
	if (v)
		put_device(disk_to_dev((gendisk *)v));
}

int show_partition(seq_file *seqf, void *v)
{
	gendisk *sgp = (gendisk *)v;
	char buf[BDEVNAME_SIZE];
	gendisk *first = nth_disk(0);
	if (first) {
		if (first == sgp)
			seq_puts(seqf, "major minor  #blocks  name\n\n");
		put_device(disk_to_dev(first));
	}
	if (!get_capacity(sgp) || (!disk_partitionable(sgp) && (sgp->flags & DISK_FLAG_REMOVABLE)) ||
	    (sgp->flags & DISK_FLAG_HIDE_PARTITIONS))
		return 0;
	disk_part_iter piter;
	hd_struct *part;
	disk_part_iter_init(&piter, sgp, PART_ITER_WITH_WHOLE);
	while ((part = disk_part_iter_next(&piter)))
		seq_printf(seqf, "%4d  %7d %10llu %s\n", MAJOR(part->__dev.devt), MINOR(part->__dev.devt),
			   (unsigned long long)(part->nr_sects >> 1), disk_name(sgp, part->partno, buf));
	disk_part_iter_exit(&piter);
	return 0;
}

const seq_operations partitions_op = {
	.start = disk_seqf_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = show_partition,
};

int diskstats_show(seq_file *seqf, void *v)
{
	gendisk *gp = (gendisk *)v;
	char buf[BDEVNAME_SIZE];
	disk_part_iter piter;
	hd_struct *hd;
	disk_part_iter_init(&piter, gp, PART_ITER_WITH_EMPTY_WHOLE);
	while ((hd = disk_part_iter_next(&piter))) {
		part_round_stats(smp_processor_id(), hd);
		const disk_stats &s = hd->dkstats;
		seq_printf(seqf, "%4d %7d %s %lu %lu %llu %u %lu %lu %llu %u %u %u %u\n", MAJOR(hd->__dev.devt),
			   MINOR(hd->__dev.devt), disk_name(gp, hd->partno, buf), s.ios[0], s.merges[0],
			   (unsigned long long)s.sectors[0], jiffies_to_msecs(s.ticks[0]), s.ios[1], s.merges[1],
			   (unsigned long long)s.sectors[1], jiffies_to_msecs(s.ticks[1]),
			   (unsigned int)(hd->in_flight[0] + hd->in_flight[1]), jiffies_to_msecs(s.io_ticks),
			   jiffies_to_msecs(s.time_in_queue));
	}
	disk_part_iter_exit(&piter);
	return 0;
}

const seq_operations diskstats_op = {
	.start = disk_seqf_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = diskstats_show,
};

int partitions_open(inode *, file *f) { return seq_open(f, &partitions_op); }
int diskstats_open(inode *, file *f) { return seq_open(f, &diskstats_op); }

const file_operations proc_partitions_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = partitions_open,
	.release = seq_release,
};

const file_operations proc_diskstats_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = diskstats_open,
	.release = seq_release,
};

}  // namespace

extern "C" {

class_ block_class = {
	.name = "block",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

static void media_change_notify_thread(work_struct *work)
{
	gendisk *disk = container_of(work, gendisk, async_notify);
	char event[] = "MEDIA_CHANGE=1";
	char *envp[] = {event, nullptr};
	kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
	put_device(disk->driverfs_dev);
}

gendisk *alloc_disk_node(int minors, int node_id)
{
	gendisk *disk = (gendisk *)kzalloc(sizeof(gendisk), GFP_KERNEL);
	if (!disk)
		return nullptr;
	disk->node_id = node_id;
	disk->part_tbl = (disk_part_tbl *)kzalloc(sizeof(disk_part_tbl), GFP_KERNEL);
	if (!disk->part_tbl) {
		kfree(disk);
		return nullptr;
	}
	disk->part_tbl->len = 1;
	disk->part_tbl->part[0] = &disk->part0;
	disk->minors = minors;
	rand_initialize_disk(disk);
	disk_to_dev(disk)->class_ = &block_class;
	disk_to_dev(disk)->type = &disk_type;
	device_initialize(disk_to_dev(disk));
	INIT_WORK(&disk->async_notify, media_change_notify_thread);
	return disk;
}
EXPORT_SYMBOL(alloc_disk_node);

gendisk *alloc_disk(int minors) { return alloc_disk_node(minors, -1); }
EXPORT_SYMBOL(alloc_disk);

kobject *get_disk(gendisk *disk)
{
	if (!disk->fops)
		return nullptr;
	module *owner = disk->fops->owner;
	if (owner && !try_module_get(owner))
		return nullptr;
	kobject *kobj = kobject_get(&disk_to_dev(disk)->kobj);
	if (!kobj) {
		module_put(owner);
		return nullptr;
	}
	return kobj;
}

void put_disk(gendisk *disk)
{
	if (disk)
		kobject_put(&disk_to_dev(disk)->kobj);
}
EXPORT_SYMBOL(put_disk);

void blk_register_region(u32 devt, unsigned long range, module *owner, kobject *(*probe)(u32, int *, void *),
			 int (*lock)(u32, void *), void *data)
{
	kobj_map(bdev_map, devt, range, owner, probe, lock, data);
}

void blk_unregister_region(u32 devt, unsigned long range) { kobj_unmap(bdev_map, devt, range); }

gendisk *get_gendisk(u32 devt, int *partno)
{
	// Extended numbers belong to partitions beyond their disk's minors.
	if (MAJOR(devt) == BLKEXT_MAJOR)
		return ext_devt_to_disk(devt, partno);
	if (!bdev_map)
		return nullptr;
	kobject *kobj = kobj_lookup(bdev_map, devt, partno);
	if (!kobj)
		return nullptr;
	return dev_to_disk(container_of(kobj, device, kobj));
}

hd_struct *disk_get_part(gendisk *disk, int partno)
{
	disk_part_tbl *ptbl = disk->part_tbl;
	if (partno < 0 || !ptbl || partno >= ptbl->len)
		return nullptr;
	hd_struct *part = ptbl->part[partno];
	if (part)
		get_device(&part->__dev);
	return part;
}

void disk_put_part(hd_struct *part)
{
	if (part)
		put_device(&part->__dev);
}

block_device *bdget_disk(gendisk *disk, int partno)
{
	hd_struct *part = disk_get_part(disk, partno);
	if (!part)
		return nullptr;
	block_device *bdev = bdget(part->__dev.devt);
	disk_put_part(part);
	return bdev;
}
EXPORT_SYMBOL(bdget_disk);

void register_disk(gendisk *disk)
{
	device *ddev = disk_to_dev(disk);
	ddev->parent = disk->driverfs_dev;
	disk->part0.partno = 0;
	char name[BDEVNAME_SIZE];
	dev_set_name(ddev, "%s", disk_name(disk, 0, name));
	// The disk's uevents wait until its partitions are read.
	ddev->kobj.uevent_suppress = 1;
	if (device_add(ddev))
		return;
	if (block_depr && sysfs_create_link(block_depr, &ddev->kobj, kobject_name(&ddev->kobj))) {
		device_del(ddev);
		return;
	}
	// Where stacking drivers link the disk to what it holds and what holds it.
	disk->part0.holder_dir = kobject_create_and_add("holders", &ddev->kobj);
	disk->slave_dir = kobject_create_and_add("slaves", &ddev->kobj);
	register_disk_partitions(disk);
}

void add_disk(gendisk *disk)
{
	WARN_ON(disk->minors && !(disk->major || disk->first_minor));
	WARN_ON(!disk->minors && !(disk->flags & DISK_FLAG_EXTENDED_NUMBERS));
	disk->flags |= DISK_FLAG_ADDED;
	// A disk without minors of its own takes an extended number, as its partitions do.
	u32 devt;
	if (blk_alloc_devt(&disk->part0, &devt)) {
		WARN_ON(1);
		return;
	}
	device *ddev = disk_to_dev(disk);
	ddev->devt = devt;
	disk->major = (int)MAJOR(devt);
	disk->first_minor = (int)MINOR(devt);
	blk_register_region(devt, (unsigned long)disk->minors, nullptr, exact_match, exact_lock, disk);
	register_disk(disk);
	if (blk_register_queue(disk))
		WARN_ON(1);
	if (disk->queue && bdi_register_dev(&disk->queue->backing_dev_info, devt))
		WARN_ON(1);
	else if (disk->queue && disk->queue->backing_dev_info.dev &&
		 sysfs_create_link(&ddev->kobj, &disk->queue->backing_dev_info.dev->kobj, "bdi"))
		WARN_ON(1);
}
EXPORT_SYMBOL(add_disk);

void unlink_gendisk(gendisk *disk)
{
	sysfs_remove_link(&disk_to_dev(disk)->kobj, "bdi");
	if (disk->queue) {
		bdi_unregister(&disk->queue->backing_dev_info);
		blk_unregister_queue(disk);
	}
	blk_unregister_region(disk_to_dev(disk)->devt, (unsigned long)disk->minors);
}

void del_gendisk(gendisk *disk)
{
	device *ddev = disk_to_dev(disk);
	del_gendisk_partitions(disk);
	blk_free_devt(ddev->devt);
	set_capacity(disk, 0);
	disk->flags &= ~DISK_FLAG_ADDED;
	unlink_gendisk(disk);
	disk->part0.dkstats = disk_stats{};
	disk->part0.stamp = 0;
	kobject_put(disk->part0.holder_dir);
	kobject_put(disk->slave_dir);
	disk->part0.holder_dir = nullptr;
	disk->slave_dir = nullptr;
	disk->driverfs_dev = nullptr;
	if (block_depr)
		sysfs_remove_link(block_depr, kobject_name(&ddev->kobj));
	device_del(ddev);
}
EXPORT_SYMBOL(del_gendisk);

void set_disk_ro(gendisk *disk, int flag)
{
	if (disk->part0.policy != flag) {
		char event[] = "DISK_RO=1";
		char *envp[] = {event, nullptr};
		if (!flag)
			event[8] = '0';
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
		disk->part0.policy = flag;
	}
	disk_part_iter piter;
	hd_struct *part;
	disk_part_iter_init(&piter, disk, PART_ITER_WITH_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		part->policy = flag;
	disk_part_iter_exit(&piter);
}
EXPORT_SYMBOL(set_disk_ro);

int genhd_device_init(void)
{
	// Disks are block numbers: /sys/dev/block, apart from the character devices' numbers.
	block_class.dev_kobj = get_exec_env()->dev_block_kobj;
	int error = class_register(&block_class);
	if (error)
		return error;
	bdev_map = kobj_map_init(base_probe, &bdev_map_lock);
	blk_dev_init();
	register_blkdev(BLKEXT_MAJOR, "blkext");
	block_depr = kobject_create_and_add("block", nullptr);
	return 0;
}

}  // extern "C"

namespace {

// The block layer's start-up, in its order: bios, limits, I/O contexts, the completion and
// polling softirqs, then the disk registry with the request queues.
int __init block_subsys_init(void)
{
	init_bio();
	blk_settings_init();
	blk_ioc_init();
	blk_softirq_init();
	blk_iopoll_setup();
	return genhd_device_init();
}
subsys_initcall(block_subsys_init);

int __init proc_genhd_init(void)
{
	proc_create("diskstats", 0, &glob_proc_root, &proc_diskstats_operations);
	proc_create("partitions", 0, &glob_proc_root, &proc_partitions_operations);
	return 0;
}
device_initcall(proc_genhd_init);

}  // namespace
