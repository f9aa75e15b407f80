// The "trace" group of a disk or partition: a trace without a channel for the "blk" tracer,
// switched by "enable" and shaped by "act_mask", "pid", "start_lba" and "end_lba".
#include "blktrace_internal.h"

#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/mutex.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

// A device attribute's queue, through the disk that owns the partition's device.
request_queue *attr_queue(device *dev)
{
	// The sysfs device is embedded in the partition's structure, so container_of gets from one to
	// the other without a lookup.
	hd_struct *part = container_of(dev, hd_struct, __dev);
	gendisk *disk = part_to_disk(part);
	return disk ? disk->queue : nullptr;
}

// A trace without a channel: every category, the node's sector range, state 0.
int blk_trace_setup_queue(request_queue *q, block_device *bdev)
{
	blk_trace *bt = blk_trace_alloc();
	if (!bt)
		return -ENOMEM;
	// All 16 category bits are set, so nothing is filtered by category until "act_mask" is
	// written.
	bt->act_mask = (u16)~0u;
	bt->dev = bdev->bd_dev;
	blk_trace_setup_lba(bt, bdev);
	int ret = blk_trace_attach(q, bt);
	// On failure the queue has not taken the trace over, so it is freed here; after success it
	// belongs to the queue.
	if (ret)
		blk_trace_free(bt);
	return ret;
}

// Declared ahead of their definitions because show and store tell the attributes apart by address,
// while the definitions in turn need both functions.
extern device_attribute dev_attr_enable, dev_attr_act_mask, dev_attr_pid, dev_attr_start_lba,
	dev_attr_end_lba;

ssize_t sysfs_blk_trace_attr_show(device *dev, device_attribute *attr, char *buf)
{
	lock_kernel();
	ssize_t ret = -ENXIO;
	request_queue *q = attr_queue(dev);
	// The reference taken on the block device is given back by bdput once the mutex is released.
	// Without a queue or a device the result stays -ENXIO.
	block_device *bdev = q ? bdget(dev->devt) : nullptr;
	if (bdev) {
		mutex_lock(&bdev->bd_mutex);
		// Read under bd_mutex, which the store side also holds while it attaches or detaches a
		// trace, so the trace cannot go away while its fields are printed.
		blk_trace *bt = q->blk_trace;
		if (attr == &dev_attr_enable)
			ret = sprintf(buf, "%u\n", bt ? 1u : 0u);
		else if (!bt)
			ret = sprintf(buf, "disabled\n");
		else if (attr == &dev_attr_act_mask)
			ret = blk_trace_mask2str(buf, bt->act_mask);
		else if (attr == &dev_attr_pid)
			ret = sprintf(buf, "%u\n", bt->pid);
		else if (attr == &dev_attr_start_lba)
			ret = sprintf(buf, "%llu\n", (unsigned long long)bt->start_lba);
		else
			ret = sprintf(buf, "%llu\n", (unsigned long long)bt->end_lba);
		mutex_unlock(&bdev->bd_mutex);
		bdput(bdev);
	}
	unlock_kernel();
	return ret;
}

// The written number: "act_mask" as hexadecimal or, when no digit reads, as category names.
ssize_t parse_value(device_attribute *attr, const char *buf, u64 *value)
{
	unsigned long long v;
	if (attr == &dev_attr_act_mask) {
		if (sscanf(buf, "%llx", &v) != 1) {
			int mask = blk_trace_str2mask(buf);
			// A negative result is an error and is handed back as the result of the write.
			if (mask < 0)
				return mask;
			v = (unsigned long long)mask;
		}
	} else if (sscanf(buf, "%llu", &v) != 1)
		return -EINVAL;
	*value = v;
	return 0;
}

// Called with the kernel lock and bd_mutex held. Any non-zero "enable" sets up a trace and 0
// detaches it.
ssize_t store_value(request_queue *q, block_device *bdev, device_attribute *attr, u64 value)
{
	if (attr == &dev_attr_enable)
		return value ? blk_trace_setup_queue(q, bdev) : blk_trace_detach(q);
	// Writing a filter on a queue without a trace sets one up first, so "enable" need not be
	// written beforehand.
	if (!q->blk_trace) {
		int ret = blk_trace_setup_queue(q, bdev);
		if (ret)
			return ret;
	}
	blk_trace *bt = q->blk_trace;
	// Only the low 16 bits are kept: 12345 in hexadecimal is stored as 2345.
	if (attr == &dev_attr_act_mask)
		bt->act_mask = (u16)value;
	else if (attr == &dev_attr_pid)
		bt->pid = (u32)value;
	else if (attr == &dev_attr_start_lba)
		bt->start_lba = value;
	else
		bt->end_lba = value;
	return 0;
}

ssize_t sysfs_blk_trace_attr_store(device *dev, device_attribute *attr, const char *buf,
				   size_t count)
{
	if (count == 0)
		return -EINVAL;
	u64 value;
	// The text is parsed before any lock is taken, so malformed input fails without touching the
	// device.
	ssize_t ret = parse_value(attr, buf, &value);
	if (ret)
		return ret;
	lock_kernel();
	ret = -ENXIO;
	request_queue *q = attr_queue(dev);
	block_device *bdev = q ? bdget(dev->devt) : nullptr;
	if (bdev) {
		mutex_lock(&bdev->bd_mutex);
		ret = store_value(q, bdev, attr, value);
		mutex_unlock(&bdev->bd_mutex);
		bdput(bdev);
	}
	unlock_kernel();
	// Success reports the whole input as consumed; a shorter count could make the writer send the
	// rest again.
	return ret ? ret : (ssize_t)count;
}

// Mode 0644 lets everyone read the attributes and only the owner write them. All five share one
// pair of functions.
#define BLK_TRACE_ATTR(name)                                                                 \
	device_attribute dev_attr_##name = __ATTR(name, 0644, sysfs_blk_trace_attr_show,     \
						  sysfs_blk_trace_attr_store)
BLK_TRACE_ATTR(enable);
BLK_TRACE_ATTR(act_mask);
BLK_TRACE_ATTR(pid);
BLK_TRACE_ATTR(start_lba);
BLK_TRACE_ATTR(end_lba);

attribute *blk_trace_attrs[] = {
	&dev_attr_enable.attr,	  &dev_attr_act_mask.attr, &dev_attr_pid.attr,
	&dev_attr_start_lba.attr, &dev_attr_end_lba.attr,  nullptr,
};

}  // namespace

extern "C" {

// The name makes the attributes appear in a subdirectory "trace" of the device's own directory.
attribute_group blk_trace_attr_group = {
	.name = "trace",
	.attrs = blk_trace_attrs,
};

int blk_trace_init_sysfs(device *dev) { return sysfs_create_group(&dev->kobj, &blk_trace_attr_group); }

void blk_trace_remove_sysfs(device *dev) { sysfs_remove_group(&dev->kobj, &blk_trace_attr_group); }

}  // extern "C"
