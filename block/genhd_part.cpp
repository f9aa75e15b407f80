// A disk's partition table: its growth, walks over it and lookups by sector; and the device
// numbers of partitions, extended ones (major 259) beyond the disk's own minors; and the
// statistics attributes disks and partitions share.
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/idr.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/mutex.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Lets a disk's partition table grow under lock-free readers, and hands out device numbers for
// partitions. Growth publishes a larger copy through RCU and frees the old table after a grace
// period. A walk is init, next until null, then exit, and it holds a device reference on the
// partition it last returned. Numbers past the disk's own minors come from ext_devt_idr, which
// also maps a minor back to its partition and is changed and searched under ext_devt_mutex.
DEFINE_IDR(ext_devt_idr);
DEFINE_MUTEX(ext_devt_mutex);
// Extended minors must fit the 20 bits a device number has for them.
constexpr int MAX_EXT_DEVT = (int)MINORMASK;

disk_part_tbl *alloc_part_tbl(int len)
{
	// Adds len - 1 pointers to the struct's own size, so a length of 5 adds 4.
	size_t size = sizeof(disk_part_tbl) + (size_t)(len - 1) * sizeof(hd_struct *);
	return (disk_part_tbl *)kzalloc(size, GFP_KERNEL);
}

}  // namespace

extern "C" {

int disk_expand_part_tbl(gendisk *disk, int partno)
{
	disk_part_tbl *old_ptbl = disk->part_tbl;
	// Slots are indexed by partition number and slot 0 is the whole disk, so partition 4 needs a
	// length of 5.
	int target = partno + 1;
	// The table's length is bounded by the disk's partition limit.
	if (partno < 0 || (disk_max_parts(disk) && target > disk_max_parts(disk)))
		return -EINVAL;
	if (target <= old_ptbl->len)
		return 0;
	disk_part_tbl *new_ptbl = alloc_part_tbl(target);
	if (!new_ptbl)
		return -ENOMEM;
	// Length and entries are filled in before the table is published, so no reader meets a
	// half-built one. last_lookup starts null and is set again by the next successful search.
	new_ptbl->len = target;
	for (int i = 0; i < old_ptbl->len; i++)
		new_ptbl->part[i] = old_ptbl->part[i];
	rcu_assign_pointer(disk->part_tbl, new_ptbl);
	// Lock-free readers may still be walking the old table.
	synchronize_rcu();
	kfree(old_ptbl);
	return 0;
}

void disk_part_iter_init(disk_part_iter *piter, gendisk *disk, unsigned int flags)
{
	piter->disk = disk;
	piter->part = nullptr;
	if (flags & PART_ITER_BACKWARD)
		piter->idx = disk->part_tbl->len - 1;
	else if (flags & (PART_ITER_WITH_WHOLE | PART_ITER_WITH_EMPTY_WHOLE))
		piter->idx = 0;
	else
		piter->idx = 1;
	piter->flags = flags;
}

hd_struct *disk_part_iter_next(disk_part_iter *piter)
{
	// The previous partition's reference ends here; a caller that keeps the partition longer needs
	// its own.
	if (piter->part)
		put_device(&piter->part->__dev);
	piter->part = nullptr;
	rcu_read_lock();
	// Fetched again on each step: the walk keeps an index, not a table pointer, and so survives a
	// growth in between.
	disk_part_tbl *ptbl = rcu_dereference(piter->disk->part_tbl);
	int inc, end;
	if (piter->flags & PART_ITER_BACKWARD) {
		inc = -1;
		// The end is exclusive: -1 lets a backward walk reach slot 0, 0 stops it after slot 1.
		end = (piter->flags & (PART_ITER_WITH_WHOLE | PART_ITER_WITH_EMPTY_WHOLE)) ? -1 : 0;
	} else {
		inc = 1;
		end = ptbl->len;
	}
	for (; piter->idx != end; piter->idx += inc) {
		hd_struct *part = rcu_dereference(ptbl->part[piter->idx]);
		if (!part)
			continue;
		if (!part->nr_sects && !(piter->flags & PART_ITER_WITH_EMPTY) &&
		    !(piter->flags & PART_ITER_WITH_EMPTY_WHOLE && piter->idx == 0))
			continue;
		get_device(&part->__dev);
		piter->part = part;
		// The break skips the loop's own increment, so the index moves on here; otherwise the next
		// call would return the same partition.
		piter->idx += inc;
		break;
	}
	rcu_read_unlock();
	return piter->part;
}

// Needed when a walk stops early, to drop the reference still held; after a walk that ran to null
// it does nothing.
void disk_part_iter_exit(disk_part_iter *piter)
{
	if (piter->part)
		put_device(&piter->part->__dev);
	piter->part = nullptr;
}

// The caller must hold the RCU read lock, and the result is returned without a reference.
hd_struct *disk_map_sector_rcu(gendisk *disk, u64 sector)
{
	disk_part_tbl *ptbl = rcu_dereference(disk->part_tbl);
	// A disk set up by hand, without a table, is all part 0.
	if (!ptbl)
		return &disk->part0;
	// Tries the last hit before scanning. Ranges are half-open: start 63 with 100 sectors covers
	// 63 to 162.
	hd_struct *part = rcu_dereference(ptbl->last_lookup);
	if (part && part->start_sect <= sector && sector < part->start_sect + part->nr_sects)
		return part;
	for (int i = 1; i < ptbl->len; i++) {
		part = rcu_dereference(ptbl->part[i]);
		if (part && part->start_sect <= sector && sector < part->start_sect + part->nr_sects) {
			rcu_assign_pointer(ptbl->last_lookup, part);
			return part;
		}
	}
	return &disk->part0;
}

int blk_alloc_devt(hd_struct *part, u32 *devt)
{
	gendisk *disk = part_to_disk(part);
	if (part->partno < disk->minors) {
		*devt = MKDEV((unsigned int)disk->major, (unsigned int)(disk->first_minor + part->partno));
		return 0;
	}
	int idx, rc;
	// Memory is set aside before the mutex is taken, so another caller can use it up first;
	// -EAGAIN then means allocate and try again.
	do {
		if (!idr_pre_get(&ext_devt_idr, GFP_KERNEL))
			return -ENOMEM;
		mutex_lock(&ext_devt_mutex);
		rc = idr_get_new(&ext_devt_idr, part, &idx);
		mutex_unlock(&ext_devt_mutex);
	} while (rc == -EAGAIN);
	if (rc)
		return rc;
	if (idx > MAX_EXT_DEVT) {
		mutex_lock(&ext_devt_mutex);
		idr_remove(&ext_devt_idr, idx);
		mutex_unlock(&ext_devt_mutex);
		return -EBUSY;
	}
	*devt = MKDEV(BLKEXT_MAJOR, (unsigned int)idx);
	return 0;
}

void blk_free_devt(u32 devt)
{
	if (devt == MKDEV(0, 0))
		return;
	// Numbers within a disk's own minors were computed, not allocated, so there is nothing to give
	// back for them.
	if (MAJOR(devt) == BLKEXT_MAJOR) {
		mutex_lock(&ext_devt_mutex);
		idr_remove(&ext_devt_idr, (int)MINOR(devt));
		mutex_unlock(&ext_devt_mutex);
	}
}

gendisk *ext_devt_to_disk(u32 devt, int *partno)
{
	gendisk *disk = nullptr;
	mutex_lock(&ext_devt_mutex);
	hd_struct *part = (hd_struct *)idr_find(&ext_devt_idr, (int)MINOR(devt));
	if (part) {
		gendisk *d = part_to_disk(part);
		// The disk reference is taken while the mutex still keeps the entry in the idr. The caller
		// must drop it; partno is written only on success.
		if (d && get_disk(d)) {
			*partno = part->partno;
			disk = d;
		}
	}
	mutex_unlock(&ext_devt_mutex);
	return disk;
}

// The statistics attributes of a disk (its part0) and of each partition.
ssize_t part_size_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)container_of(dev, hd_struct, __dev)->nr_sects);
}

ssize_t part_stat_show(device *dev, device_attribute *, char *buf)
{
	hd_struct *p = container_of(dev, hd_struct, __dev);
	// Brings the time counters up to now before they are printed.
	part_round_stats(smp_processor_id(), p);
	const disk_stats &s = p->dkstats;
	return sprintf(buf, "%8lu %8lu %8llu %8u %8lu %8lu %8llu %8u %8u %8u %8u\n", s.ios[0], s.merges[0],
		       (unsigned long long)s.sectors[0], jiffies_to_msecs(s.ticks[0]), s.ios[1], s.merges[1],
		       (unsigned long long)s.sectors[1], jiffies_to_msecs(s.ticks[1]),
		       (unsigned int)(p->in_flight[0] + p->in_flight[1]), jiffies_to_msecs(s.io_ticks),
		       jiffies_to_msecs(s.time_in_queue));
}

ssize_t part_inflight_show(device *dev, device_attribute *, char *buf)
{
	hd_struct *p = container_of(dev, hd_struct, __dev);
	return sprintf(buf, "%8u %8u\n", (unsigned int)p->in_flight[0], (unsigned int)p->in_flight[1]);
}


}  // extern "C"
