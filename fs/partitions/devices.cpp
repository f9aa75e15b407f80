// Partitions as devices: adding and deleting them, their sysfs attributes, rereading a disk's
// table, and the partitions' part of registering and deleting a disk.
#include "check.h"

#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/block_dev.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/kobject.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

hd_struct *dev_to_part(device *dev) { return container_of(dev, hd_struct, __dev); }

ssize_t part_partition_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_part(dev)->partno);
}

ssize_t part_start_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->start_sect);
}

ssize_t part_alignment_offset_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->alignment_offset);
}

// Reading gives an empty file; the information is that the attribute exists, which add_partition
// arranges for ADDPART_FLAG_WHOLEDISK.
ssize_t whole_disk_show(device *, device_attribute *, char *) { return 0; }

device_attribute dev_attr_partition = {{"partition", nullptr, 0444}, part_partition_show, nullptr};
device_attribute dev_attr_start = {{"start", nullptr, 0444}, part_start_show, nullptr};
device_attribute dev_attr_part_size = {{"size", nullptr, 0444}, part_size_show, nullptr};
device_attribute dev_attr_part_alignment = {{"alignment_offset", nullptr, 0444}, part_alignment_offset_show,
					    nullptr};
device_attribute dev_attr_part_stat = {{"stat", nullptr, 0444}, part_stat_show, nullptr};
device_attribute dev_attr_part_inflight = {{"inflight", nullptr, 0444}, part_inflight_show, nullptr};
device_attribute dev_attr_whole_disk = {{"whole_disk", nullptr, 0444}, whole_disk_show, nullptr};

attribute *part_attrs[] = {
	&dev_attr_partition.attr,      &dev_attr_start.attr,     &dev_attr_part_size.attr,
	&dev_attr_part_alignment.attr, &dev_attr_part_stat.attr, &dev_attr_part_inflight.attr,
	nullptr,
};
attribute_group part_attr_group = {nullptr, nullptr, part_attrs};
const attribute_group *part_attr_groups[] = {&part_attr_group, &blk_trace_attr_group, nullptr};

// Runs when the last reference to the embedded device is dropped. The record's memory belongs to
// that count, so other code lets go of it with put_device, not kfree.
void part_release(device *dev) { kfree(dev_to_part(dev)); }

}  // namespace

// Shared with the device core, which gives a partition no link to its disk.
extern "C" {
device_type part_type = {"partition", part_attr_groups, nullptr, nullptr, part_release, nullptr};
}

namespace {

// A partition running past the end of a disk whose driver can raise it to its native capacity
// raises it (once): the table is then read again over the whole disk.
bool raise_to_native_capacity(gendisk *disk, parsed_partitions *state, int n, u64 capacity, const char *name)
{
	u64 from = state->parts[n].from, size = state->parts[n].size;
	// A start past the end is left for partition_fit to reject. Testing it first also keeps
	// capacity - from from wrapping.
	if (from >= capacity || size <= capacity - from)
		return false;
	// The flag set below makes a second call return false, so the rescan this triggers cannot
	// repeat for ever.
	if (!disk->fops->set_capacity || (disk->flags & DISK_FLAG_NATIVE_CAPACITY))
		return false;
	printk(KERN_WARNING "%s: p%d size %llu exceeds device capacity, ", name, n, (unsigned long long)size);
	printk(KERN_CONT "enabling native capacity\n");
	disk->fops->set_capacity(disk, ~0ULL);
	disk->flags |= DISK_FLAG_NATIVE_CAPACITY;
	return true;
}

// Bytes from the partition's start to the next aligned position. With a granularity g of 4096 and
// no queue offset, start 63 is byte 32256, which is 3584 past a boundary, so the result is 512;
// start 2048 gives 0. Adding g before subtracting keeps the unsigned value from wrapping.
u64 alignment_offset_of(gendisk *disk, u64 start)
{
	request_queue *q = disk->queue;
	if (!q)
		return 0;
	u64 g = q->limits.physical_block_size > q->limits.io_min ? q->limits.physical_block_size : q->limits.io_min;
	if (!g)
		return 0;
	return (g + q->limits.alignment_offset - (start * 512) % g) % g;
}

}  // namespace

extern "C" {

// Builds the record, registers its device and publishes it in the disk's table last. Returns the
// record or an error pointer; a number already in the table gives -EBUSY.
hd_struct *add_partition(gendisk *disk, int partno, u64 start, u64 len, int flags)
{
	int err = disk_expand_part_tbl(disk, partno);
	if (err)
		return (hd_struct *)ERR_PTR(err);
	// Fetched after the expansion, so that this is the table the expansion left in place.
	disk_part_tbl *ptbl = disk->part_tbl;
	if (ptbl->part[partno])
		return (hd_struct *)ERR_PTR(-EBUSY);
	hd_struct *p = (hd_struct *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return (hd_struct *)ERR_PTR(-EBUSY);
	// These fields are filled before device_add, because the sysfs attributes that read them
	// become visible there.
	p->start_sect = start;
	p->alignment_offset = alignment_offset_of(disk, start);
	p->nr_sects = len;
	p->partno = partno;
	p->policy = get_disk_ro(disk);

	device *ddev = disk_to_dev(disk);
	device *pdev = &p->__dev;
	const char *dname = dev_name(ddev);
	size_t dlen = strlen(dname);
	// A disk name ending in a digit gets a "p" so the two numbers stay apart: "sda" gives "sda1",
	// "mmcblk0" gives "mmcblk0p1".
	if (dlen && dname[dlen - 1] >= '0' && dname[dlen - 1] <= '9')
		dev_set_name(pdev, "%sp%d", dname, partno);
	else
		dev_set_name(pdev, "%s%d", dname, partno);
	// From here on the record is reference counted, so the failure paths free it through
	// put_device and part_release.
	device_initialize(pdev);
	pdev->class_ = &block_class;
	pdev->type = &part_type;
	pdev->parent = ddev;

	u32 devt = 0;
	err = blk_alloc_devt(p, &devt);
	if (err) {
		put_device(pdev);
		return (hd_struct *)ERR_PTR(err);
	}
	pdev->devt = devt;
	// The uevent waits until the holders directory is there.
	pdev->kobj.uevent_suppress = 1;
	err = device_add(pdev);
	if (err)
		goto out_put;
	err = -ENOMEM;
	p->holder_dir = kobject_create_and_add("holders", &pdev->kobj);
	if (!p->holder_dir)
		goto out_del;
	pdev->kobj.uevent_suppress = 0;
	if (flags & ADDPART_FLAG_WHOLEDISK) {
		err = device_create_file(pdev, &dev_attr_whole_disk);
		if (err)
			goto out_del;
	}
	// Lookups under RCU can find the partition from this point, so everything they may read has to
	// be set up before it.
	rcu_assign_pointer(ptbl->part[partno], p);
	// While the disk's own events are held back, the partition's is too; register_disk_partitions
	// sends both later, the disk's first.
	if (!ddev->kobj.uevent_suppress)
		kobject_uevent(&pdev->kobj, KOBJ_ADD);
	return p;

out_del:
	// Undoes the steps in reverse. holder_dir is null here when creating it was the step that
	// failed.
	kobject_put(p->holder_dir);
	device_del(pdev);
out_put:
	blk_free_devt(devt);
	put_device(pdev);
	return (hd_struct *)ERR_PTR(err);
}

// Unpublishes the record before taking it apart. Numbers outside the table and empty slots are
// ignored.
void delete_partition(gendisk *disk, int partno)
{
	disk_part_tbl *ptbl = disk->part_tbl;
	if (partno < 0 || partno >= ptbl->len)
		return;
	hd_struct *part = ptbl->part[partno];
	if (!part)
		return;
	blk_free_devt(part->__dev.devt);
	rcu_assign_pointer(ptbl->part[partno], nullptr);
	// last_lookup may cache this record, so clearing the table slot alone would leave a way to
	// reach it.
	rcu_assign_pointer(ptbl->last_lookup, nullptr);
	kobject_put(part->holder_dir);
	device_del(&part->__dev);
	// Request submission may still hold the record: clear it only after they are done.
	synchronize_rcu();
	part->start_sect = 0;
	part->nr_sects = 0;
	memset(&part->dkstats, 0, sizeof(part->dkstats));
	// Drops the reference held since device_initialize; the memory goes once other holders have
	// dropped theirs.
	put_device(&part->__dev);
}

// Writes dirty data back before invalidating the cache, since the reverse order could lose it.
// Without a block device the result is 0.
int invalidate_partition(gendisk *disk, int partno)
{
	int res = 0;
	block_device *bdev = bdget_disk(disk, partno);
	if (bdev) {
		fsync_bdev(bdev);
		res = __invalidate_device(bdev);
		bdput(bdev);
	}
	return res;
}

// Drops the old partitions, reads the table and adds what it lists. Open partitions, counted in
// bd_part_count, make it fail before anything is touched.
int rescan_partitions(gendisk *disk, block_device *bdev)
{
	if (bdev->bd_part_count)
		return -EBUSY;
rescan:
	int res = invalidate_partition(disk, 0);
	if (res)
		return res;
	disk_part_iter piter;
	hd_struct *part;
	// Zero-length partitions are included, or they would keep their slots and make add_partition
	// fail with -EBUSY.
	disk_part_iter_init(&piter, disk, PART_ITER_WITH_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		delete_partition(disk, part->partno);
	disk_part_iter_exit(&piter);

	// The driver refreshes its idea of the disk first, so that the capacity read below is current.
	if (disk->fops->revalidate_disk)
		disk->fops->revalidate_disk(disk);
	check_disk_size_change(disk, bdev);
	bdev->bd_invalidated = 0;
	u64 capacity = get_capacity(disk);
	if (!capacity)
		return 0;
	parsed_partitions *state = check_partition(disk, bdev);
	// An unknown table is no error: the disk simply ends up without partitions.
	if (!state)
		return 0;
	if (IS_ERR(state))
		return -EIO;

	kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);
	// Growing the table once to the highest used slot means a failure shows up before any
	// partition is added. Slots 1 and 5 in use give 5.
	int highest = 0;
	for (int p = 1; p < state->limit; p++)
		if (state->parts[p].size)
			highest = p;
	res = disk_expand_part_tbl(disk, highest);
	if (res) {
		kfree(state);
		return res;
	}
	char name[BDEVNAME_SIZE];
	disk_name(disk, 0, name);
	for (int p = 1; p < state->limit; p++) {
		// Partitions added in earlier rounds of this loop do no harm: the rescan deletes them
		// before reading the table again.
		if (state->parts[p].size && raise_to_native_capacity(disk, state, p, capacity, name)) {
			kfree(state);
			goto rescan;
		}
		// partition_fit may shorten the size in state, so add_partition must take its arguments
		// after this test.
		if (!state->parts[p].size || !partition_fit(state, p, capacity, name))
			continue;
		part = add_partition(disk, p, state->parts[p].from, state->parts[p].size, state->parts[p].flags);
		// One failed partition does not stop the rest, and the scan still returns 0.
		if (IS_ERR(part))
			printk(KERN_ERR " %s: p%d could not be added: %ld\n", name, p, -PTR_ERR(part));
	}
	kfree(state);
	return 0;
}

void register_disk_partitions(gendisk *disk)
{
	device *ddev = disk_to_dev(disk);
	if (disk_partitionable(disk) && get_capacity(disk)) {
		// Opening the whole disk with its table marked stale reads the table.
		block_device *bdev = bdget_disk(disk, 0);
		if (bdev) {
			bdev->bd_invalidated = 1;
			if (blkdev_get(bdev, BDEV_MODE_READ) == 0)
				blkdev_put(bdev);
		}
	}
	// Cleared only after the scan, so that listeners hear of the disk before its partitions.
	ddev->kobj.uevent_suppress = 0;
	kobject_uevent(&ddev->kobj, KOBJ_ADD);
	disk_part_iter piter;
	hd_struct *part;
	disk_part_iter_init(&piter, disk, 0);
	while ((part = disk_part_iter_next(&piter)))
		kobject_uevent(&part->__dev.kobj, KOBJ_ADD);
	disk_part_iter_exit(&piter);
}

void del_gendisk_partitions(gendisk *disk)
{
	disk_part_iter piter;
	hd_struct *part;
	// Goes from the highest number down, flushing each partition before its record goes; the whole
	// disk is invalidated last.
	disk_part_iter_init(&piter, disk, PART_ITER_WITH_EMPTY | PART_ITER_BACKWARD);
	while ((part = disk_part_iter_next(&piter))) {
		invalidate_partition(disk, part->partno);
		delete_partition(disk, part->partno);
	}
	disk_part_iter_exit(&piter);
	invalidate_partition(disk, 0);
}

}  // extern "C"
