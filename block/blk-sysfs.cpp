// The "queue" directory of a disk: the queue's limits, settings and scheduler in sysfs. Its
// kobject is the queue's reference count, so its release frees the queue.
#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/bug.h>
#include <quorv/elevator.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

// Ties the files in a disk's queue directory to pairs of functions on its request_queue. Reads and
// writes enter through queue_attr_show and queue_attr_store, which recover the entry and the queue
// from their embedded members, refuse a dying queue and call the entry's function under
// sysfs_lock; a null function gives -EIO. The numeric stores parse their text with
// queue_var_store, and those for nr_requests, max_sectors and the flags then take queue_lock for
// the change. blk_register_queue publishes the directory before the scheduler's part, and
// blk_unregister_queue takes both down in reverse.
struct queue_sysfs_entry {
	attribute attr;
	ssize_t (*show)(request_queue *, char *);
	ssize_t (*store)(request_queue *, const char *, size_t);
};

ssize_t queue_var_show(unsigned long var, char *page) { return sprintf(page, "%lu\n", var); }

// Leading decimal digits; anything else gives 0. The whole write counts as consumed.
ssize_t queue_var_store(unsigned long *var, const char *page, size_t count)
{
	// The cast only suits the type of simple_strtoul's end pointer; the text itself is not
	// written.
	char *p = (char *)page;
	*var = simple_strtoul(p, &p, 10);
	return (ssize_t)count;
}

ssize_t queue_requests_show(request_queue *q, char *page) { return queue_var_show(q->nr_requests, page); }

// Sets the request limit and then brings the congested and full states of both directions into
// line with it, since requests already allocated may now lie on the other side of a threshold. A
// queue without request_fn gets -EINVAL.
ssize_t queue_requests_store(request_queue *q, const char *page, size_t count)
{
	request_list *rl = &q->rq;
	unsigned long nr;
	if (!q->request_fn)
		return -EINVAL;
	ssize_t ret = queue_var_store(&nr, page, count);
	// Too small a value is raised, not refused, so writing 0 or plain text sets
	// QUEUE_MIN_REQUESTS.
	if (nr < QUEUE_MIN_REQUESTS)
		nr = QUEUE_MIN_REQUESTS;
	spin_lock_irq(q->queue_lock);
	q->nr_requests = nr;
	// Must follow the new nr_requests, from which it derives the two congestion thresholds
	// compared below.
	blk_queue_congestion_threshold(q);
	for (int sync = BLK_RW_SYNC; sync >= BLK_RW_ASYNC; sync--) {
		// A count between the thresholds keeps its present state, which stops flapping: with on at
		// 113 and off at 103, a count of 108 changes nothing.
		if ((unsigned int)rl->count[sync] >= q->nr_congestion_on)
			set_bdi_congested(&q->backing_dev_info, sync);
		else if ((unsigned int)rl->count[sync] < q->nr_congestion_off)
			clear_bdi_congested(&q->backing_dev_info, sync);
	}
	for (int sync = BLK_RW_SYNC; sync >= BLK_RW_ASYNC; sync--) {
		// Raising the limit from 128 to 256 with 128 requests allocated takes the else branch: the
		// full mark goes and sleepers waiting for a request wake. Lowering it under the count
		// marks the direction full but frees nothing.
		if ((unsigned long)rl->count[sync] >= q->nr_requests) {
			blk_set_queue_full(q, sync);
		} else {
			blk_clear_queue_full(q, sync);
			wake_up(&rl->wait[sync]);
		}
	}
	spin_unlock_irq(q->queue_lock);
	return ret;
}

ssize_t queue_ra_show(request_queue *q, char *page)
{
	// Pages of 4 KiB are shown in KiB, so 32 pages read as 128.
	return queue_var_show(q->backing_dev_info.ra_pages << (12 - 10), page);
}

ssize_t queue_ra_store(request_queue *q, const char *page, size_t count)
{
	unsigned long ra_kb;
	ssize_t ret = queue_var_store(&ra_kb, page, count);
	// Rounds down to whole pages: 130 KiB gives 32 pages, and anything under 4 gives 0.
	q->backing_dev_info.ra_pages = ra_kb >> (12 - 10);
	return ret;
}

ssize_t queue_max_sectors_show(request_queue *q, char *page)
{
	// Sectors are 512 bytes, so half their number is the size in KiB: 1024 sectors read as 512.
	return queue_var_show(q->limits.max_sectors >> 1, page);
}

ssize_t queue_max_sectors_store(request_queue *q, const char *page, size_t count)
{
	unsigned long max_sectors_kb, max_hw_sectors_kb = q->limits.max_hw_sectors >> 1;
	ssize_t ret = queue_var_store(&max_sectors_kb, page, count);
	// Accepts 4 KiB up to the hardware limit. With max_hw_sectors at 1024, values from 4 to 512
	// pass, and 512 is stored as 1024 sectors. Text without leading digits parses as 0 and is
	// refused.
	if (max_sectors_kb > max_hw_sectors_kb || max_sectors_kb < 4)
		return -EINVAL;
	spin_lock_irq(q->queue_lock);
	q->limits.max_sectors = (unsigned int)(max_sectors_kb << 1);
	spin_unlock_irq(q->queue_lock);
	return ret;
}

ssize_t queue_max_hw_sectors_show(request_queue *q, char *page)
{
	return queue_var_show(q->limits.max_hw_sectors >> 1, page);
}

ssize_t queue_logical_block_size_show(request_queue *q, char *page)
{
	return queue_var_show(queue_logical_block_size(q), page);
}

ssize_t queue_physical_block_size_show(request_queue *q, char *page)
{
	return queue_var_show(q->limits.physical_block_size, page);
}

ssize_t queue_io_min_show(request_queue *q, char *page) { return queue_var_show(q->limits.io_min, page); }
ssize_t queue_io_opt_show(request_queue *q, char *page) { return queue_var_show(q->limits.io_opt, page); }

// A flag shown as 0/1 (inverted when asked) and changed under the queue lock.
template <int flag, bool inverted> ssize_t flag_show(request_queue *q, char *page)
{
	// With inverted, a set flag reads as 0: a queue with QF_SOLID_STATE shows 0 in "rotational".
	bool v = queue_flag_is_set(q, flag);
	return queue_var_show(inverted ? !v : v, page);
}

template <int flag, bool inverted> ssize_t flag_store(request_queue *q, const char *page, size_t count)
{
	unsigned long val;
	ssize_t ret = queue_var_store(&val, page, count);
	// Any nonzero number counts as 1. For "rotational", writing 0 sets QF_SOLID_STATE and writing
	// 1 clears it.
	bool set = inverted ? !val : val != 0;
	spin_lock_irq(q->queue_lock);
	if (set)
		queue_flag_set(flag, q);
	else
		queue_flag_clear(flag, q);
	spin_unlock_irq(q->queue_lock);
	return ret;
}

queue_sysfs_entry queue_requests_entry = {{"nr_requests", nullptr, 0644}, queue_requests_show, queue_requests_store};
queue_sysfs_entry queue_ra_entry = {{"read_ahead_kb", nullptr, 0644}, queue_ra_show, queue_ra_store};
// Read-only twice over: the mode grants no write, and the null store makes queue_attr_store answer
// -EIO.
queue_sysfs_entry queue_max_hw_sectors_entry = {{"max_hw_sectors_kb", nullptr, 0444}, queue_max_hw_sectors_show, nullptr};
queue_sysfs_entry queue_max_sectors_entry = {{"max_sectors_kb", nullptr, 0644}, queue_max_sectors_show,
					     queue_max_sectors_store};
queue_sysfs_entry queue_iosched_entry = {{"scheduler", nullptr, 0644}, elv_iosched_show, elv_iosched_store};
// Uses the same show function as logical_block_size, so the two files always agree.
queue_sysfs_entry queue_hw_sector_size_entry = {{"hw_sector_size", nullptr, 0444}, queue_logical_block_size_show,
						nullptr};
queue_sysfs_entry queue_logical_block_size_entry = {{"logical_block_size", nullptr, 0444},
						    queue_logical_block_size_show, nullptr};
queue_sysfs_entry queue_physical_block_size_entry = {{"physical_block_size", nullptr, 0444},
						     queue_physical_block_size_show, nullptr};
queue_sysfs_entry queue_io_min_entry = {{"minimum_io_size", nullptr, 0444}, queue_io_min_show, nullptr};
queue_sysfs_entry queue_io_opt_entry = {{"optimal_io_size", nullptr, 0444}, queue_io_opt_show, nullptr};
queue_sysfs_entry queue_nonrot_entry = {{"rotational", nullptr, 0644}, flag_show<QF_SOLID_STATE, true>,
					flag_store<QF_SOLID_STATE, true>};
queue_sysfs_entry queue_nomerges_entry = {{"nomerges", nullptr, 0644}, flag_show<QF_NO_MERGING, false>,
					  flag_store<QF_NO_MERGING, false>};
queue_sysfs_entry queue_rq_affinity_entry = {{"rq_affinity", nullptr, 0644},
					     flag_show<QF_COMPLETE_ON_SUBMITTER, false>,
					     flag_store<QF_COMPLETE_ON_SUBMITTER, false>};
queue_sysfs_entry queue_iostats_entry = {{"iostats", nullptr, 0644}, flag_show<QF_ACCOUNT_IO, false>,
					 flag_store<QF_ACCOUNT_IO, false>};

// sysfs creates a file for each entry listed here and stops at the null; an entry left out of the
// array gets no file.
attribute *default_attrs[] = {
	&queue_requests_entry.attr,
	&queue_ra_entry.attr,
	&queue_max_hw_sectors_entry.attr,
	&queue_max_sectors_entry.attr,
	&queue_iosched_entry.attr,
	&queue_hw_sector_size_entry.attr,
	&queue_logical_block_size_entry.attr,
	&queue_physical_block_size_entry.attr,
	&queue_io_min_entry.attr,
	&queue_io_opt_entry.attr,
	&queue_nonrot_entry.attr,
	&queue_nomerges_entry.attr,
	&queue_rq_affinity_entry.attr,
	&queue_iostats_entry.attr,
	nullptr,
};

ssize_t queue_attr_show(kobject *kobj, attribute *attr, char *page)
{
	queue_sysfs_entry *entry = container_of(attr, queue_sysfs_entry, attr);
	request_queue *q = container_of(kobj, request_queue, kobj);
	if (!entry->show)
		return -EIO;
	// The dying test and the call share one hold of the lock, so shows and stores on one queue run
	// one at a time.
	mutex_lock(&q->sysfs_lock);
	ssize_t res = queue_flag_is_set(q, QF_DYING) ? -ENOENT : entry->show(q, page);
	mutex_unlock(&q->sysfs_lock);
	return res;
}

ssize_t queue_attr_store(kobject *kobj, attribute *attr, const char *page, size_t length)
{
	queue_sysfs_entry *entry = container_of(attr, queue_sysfs_entry, attr);
	request_queue *q = container_of(kobj, request_queue, kobj);
	if (!entry->store)
		return -EIO;
	mutex_lock(&q->sysfs_lock);
	// The entry's own result, bytes consumed or a negative error, goes back to the writer
	// unchanged.
	ssize_t res = queue_flag_is_set(q, QF_DYING) ? -ENOENT : entry->store(q, page, length);
	mutex_unlock(&q->sysfs_lock);
	return res;
}

const sysfs_ops queue_sysfs_ops = {
	.show = queue_attr_show,
	.store = queue_attr_store,
};

}  // namespace

extern "C" {

kobj_type blk_queue_ktype = {
	.release = blk_release_queue,
	.sysfs_ops = &queue_sysfs_ops,
	.default_attrs = default_attrs,
};

int blk_register_queue(gendisk *disk)
{
	request_queue *q = disk->queue;
	if (WARN_ON(!q))
		return -ENXIO;
	device *dev = disk_to_dev(disk);
	int ret = blk_trace_init_sysfs(dev);
	if (ret)
		return ret;
	// The reference taken on the disk's device here is dropped by each later failure path and by
	// blk_unregister_queue.
	ret = kobject_add(&q->kobj, kobject_get(&dev->kobj), "%s", "queue");
	if (ret < 0) {
		blk_trace_remove_sysfs(dev);
		kobject_put(&dev->kobj);
		return ret;
	}
	kobject_uevent(&q->kobj, KOBJ_ADD);
	// A queue without request_fn has no scheduler directory to add, so its registration is
	// complete here.
	if (!q->request_fn)
		return 0;
	ret = elv_register_queue(q);
	if (ret) {
		// Undoes the steps above in reverse; the remove event goes out while the kobject still has
		// its path.
		kobject_uevent(&q->kobj, KOBJ_REMOVE);
		kobject_del(&q->kobj);
		blk_trace_remove_sysfs(dev);
		kobject_put(&dev->kobj);
		return ret;
	}
	return 0;
}

void blk_unregister_queue(gendisk *disk)
{
	request_queue *q = disk->queue;
	if (WARN_ON(!q))
		return;
	// The same test as at registration, so the scheduler's part is removed only where it was
	// added.
	if (q->request_fn)
		elv_unregister_queue(q);
	kobject_uevent(&q->kobj, KOBJ_REMOVE);
	kobject_del(&q->kobj);
	blk_trace_remove_sysfs(disk_to_dev(disk));
	// Drops the device reference taken in blk_register_queue, last because the steps above still
	// use the device.
	kobject_put(&disk_to_dev(disk)->kobj);
}
}
