// Queue limits: the defaults a new queue gets, the drivers' setters and the stacking of limits.
#include <quorv/blkdev.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/lcm.h>
#include <quorv/mm.h>
#include <quorv/printk.h>

extern "C" {
// Sets up and adjusts the limits of a request queue, which the merging, mapping and bouncing code
// then obeys. blk_queue_make_request comes first, because it resets the limits to defaults;
// setters called after it replace single values, and several raise too small an input instead of
// failing. The block size setters keep logical size <= physical size <= io_min. For stacked
// devices, blk_stack_limits folds a lower device's limits into the upper one's and flags
// misalignment; three wrappers call it for queues, block devices and disks.
unsigned long blk_max_low_pfn, blk_max_pfn;
EXPORT_SYMBOL(blk_max_low_pfn);

void blk_queue_prep_rq(request_queue *q, prep_rq_fn *pfn) { q->prep_rq_fn = pfn; }
EXPORT_SYMBOL(blk_queue_prep_rq);
void blk_queue_merge_bvec(request_queue *q, merge_bvec_fn *mbfn) { q->merge_bvec_fn = mbfn; }
EXPORT_SYMBOL(blk_queue_merge_bvec);
void blk_queue_softirq_done(request_queue *q, softirq_done_fn *fn) { q->softirq_done_fn = fn; }
EXPORT_SYMBOL(blk_queue_softirq_done);
void blk_queue_rq_timeout(request_queue *q, unsigned int timeout) { q->rq_timeout = timeout; }
EXPORT_SYMBOL(blk_queue_rq_timeout);
void blk_queue_rq_timed_out(request_queue *q, rq_timed_out_fn *fn) { q->rq_timed_out_fn = fn; }
EXPORT_SYMBOL(blk_queue_rq_timed_out);
void blk_queue_lld_busy(request_queue *q, lld_busy_fn *fn) { q->lld_busy_fn = fn; }
EXPORT_SYMBOL(blk_queue_lld_busy);

// Writes only the limits structure, so it also suits a structure that has no queue yet.
void blk_set_default_limits(queue_limits *lim)
{
	lim->max_phys_segments = 128;
	lim->max_hw_segments = 128;
	lim->seg_boundary_mask = 0xFFFFFFFFUL;
	lim->max_segment_size = 65536;
	lim->max_sectors = QUEUE_CAP_MAX_SECTORS;
	lim->max_hw_sectors = 0x7FFFFFFF;
	lim->max_discard_sectors = 255;
	lim->logical_block_size = lim->physical_block_size = lim->io_min = 512;
	lim->bounce_pfn = 0xFFFFFFFFUL;
	lim->alignment_offset = 0;
	lim->io_opt = 0;
	lim->misaligned = 0;
	lim->no_cluster = 0;
}
EXPORT_SYMBOL(blk_set_default_limits);

void blk_queue_make_request(request_queue *q, make_request_fn *mfn)
{
	q->make_request_fn = mfn;
	q->nr_requests = BLKDEV_MAX_RQ;
	q->dma_alignment = 511;
	blk_queue_congestion_threshold(q);
	q->nr_batching = 32;
	q->unplug_thresh = 4;
	q->unplug_delay = msecs_to_jiffies(3);
	if (q->unplug_delay == 0)
		q->unplug_delay = 1;
	setup_timer(&q->unplug_timer, blk_unplug_timeout, (unsigned long)q);
	// Discards limits set earlier. It has to precede the next call and the bounce limit below,
	// which overwrite some of these defaults.
	blk_set_default_limits(&q->limits);
	blk_queue_max_sectors(q, QUEUE_SAFE_MAX_SECTORS);
	// A driver that set its own lock beforehand keeps it; otherwise the queue's built-in lock is
	// used.
	if (!q->queue_lock)
		q->queue_lock = &q->__queue_lock;
	blk_queue_bounce_limit(q, BLK_BOUNCE_HIGH);
}
EXPORT_SYMBOL(blk_queue_make_request);

void blk_queue_bounce_limit(request_queue *q, u64 dma_mask)
{
	// Turns the highest reachable address into the last reachable page frame: 0xFFFFFFFF gives
	// 0xFFFFF, and pages above that frame need bouncing.
	unsigned long b_pfn = (unsigned long)(dma_mask >> 12);
	// Bounce pages are needed while I/O is under way, so allocating them must not start more I/O.
	q->bounce_gfp = GFP_NOIO;
	q->limits.bounce_pfn = b_pfn;
	// Part of low memory is out of the device's reach, so bounce pages must come from the DMA
	// zone, with a reserve pool behind them.
	if (b_pfn < blk_max_low_pfn) {
		init_emergency_isa_pool();
		q->bounce_gfp = GFP_NOIO | GFP_DMA;
	}
}
EXPORT_SYMBOL(blk_queue_bounce_limit);

void blk_queue_max_sectors(request_queue *q, unsigned int max_sectors)
{
	// A request must be able to carry a 4096-byte page: 7 sectors are only 3584 bytes, so they
	// become 8.
	if ((max_sectors << 9) < 4096) {
		max_sectors = 8;
		printk(KERN_INFO "%s: set to minimum %d\n", "blk_queue_max_sectors", max_sectors);
	}
	// max_sectors is the soft limit for ordinary requests and is capped, while max_hw_sectors
	// keeps the device's own ceiling for pass-through requests.
	if (max_sectors < QUEUE_CAP_MAX_SECTORS) {
		q->limits.max_hw_sectors = q->limits.max_sectors = max_sectors;
	} else {
		q->limits.max_sectors = QUEUE_CAP_MAX_SECTORS;
		q->limits.max_hw_sectors = max_sectors;
	}
}
EXPORT_SYMBOL(blk_queue_max_sectors);

void blk_queue_max_hw_sectors(request_queue *q, unsigned int max_sectors)
{
	q->limits.max_hw_sectors = max_sectors < QUEUE_CAP_MAX_SECTORS ? QUEUE_CAP_MAX_SECTORS : max_sectors;
}
EXPORT_SYMBOL(blk_queue_max_hw_sectors);

void blk_queue_max_discard_sectors(request_queue *q, unsigned int n) { q->limits.max_discard_sectors = n; }
EXPORT_SYMBOL(blk_queue_max_discard_sectors);

void blk_queue_max_phys_segments(request_queue *q, unsigned short n)
{
	// Zero would leave no room for any segment, and min_not_zero would take it for "no limit" when
	// stacking.
	if (!n) {
		n = 1;
		printk(KERN_INFO "%s: set to minimum %d\n", "blk_queue_max_phys_segments", n);
	}
	q->limits.max_phys_segments = n;
}
EXPORT_SYMBOL(blk_queue_max_phys_segments);

void blk_queue_max_hw_segments(request_queue *q, unsigned short n)
{
	if (!n) {
		n = 1;
		printk(KERN_INFO "%s: set to minimum %d\n", "blk_queue_max_hw_segments", n);
	}
	q->limits.max_hw_segments = n;
}
EXPORT_SYMBOL(blk_queue_max_hw_segments);

void blk_queue_max_segment_size(request_queue *q, unsigned int max_size)
{
	if (max_size < 4096) {
		max_size = 4096;
		printk(KERN_INFO "%s: set to minimum %d\n", "blk_queue_max_segment_size", max_size);
	}
	q->limits.max_segment_size = max_size;
}
EXPORT_SYMBOL(blk_queue_max_segment_size);

void blk_queue_segment_boundary(request_queue *q, unsigned long mask)
{
	// This is a mask, not a size: 4095 confines a segment to one 4096-byte page, 0xFFFF to a 64
	// KiB window.
	if (mask < 4095) {
		mask = 4095;
		printk(KERN_INFO "%s: set to minimum %lx\n", "blk_queue_segment_boundary", mask);
	}
	q->limits.seg_boundary_mask = mask;
}
EXPORT_SYMBOL(blk_queue_segment_boundary);

void blk_queue_logical_block_size(request_queue *q, unsigned short size)
{
	q->limits.logical_block_size = size;
	// A larger logical size pushes the others up: 4096 on a queue with the 512-byte defaults makes
	// physical_block_size and io_min 4096 too. A smaller one does not pull them down.
	if (q->limits.physical_block_size < size)
		q->limits.physical_block_size = size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}
EXPORT_SYMBOL(blk_queue_logical_block_size);

void blk_queue_physical_block_size_fixed(request_queue *q, unsigned int size)
{
	q->limits.physical_block_size = size;
	// Never below the logical size: with logical blocks of 4096, a request for 512 stores 4096.
	if (q->limits.physical_block_size < q->limits.logical_block_size)
		q->limits.physical_block_size = q->limits.logical_block_size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}
EXPORT_SYMBOL(blk_queue_physical_block_size_fixed);

void blk_queue_physical_block_size(request_queue *q, unsigned short size)
{
	blk_queue_physical_block_size_fixed(q, size);
}
EXPORT_SYMBOL(blk_queue_physical_block_size);

void blk_queue_alignment_offset(request_queue *q, unsigned int offset)
{
	// Keeps the offset within one physical block, which must be a power of two for the mask to
	// work: with 4096, 3584 stays and 4608 becomes 512.
	q->limits.alignment_offset = offset & (q->limits.physical_block_size - 1);
	q->limits.misaligned = 0;
}
EXPORT_SYMBOL(blk_queue_alignment_offset);

void blk_limits_io_min(queue_limits *limits, unsigned int min)
{
	limits->io_min = min;
	// Raised to the block sizes but not rounded: with physical blocks of 4096, 1000 becomes 4096
	// while 6144 is stored as given.
	if (limits->io_min < limits->logical_block_size)
		limits->io_min = limits->logical_block_size;
	if (limits->io_min < limits->physical_block_size)
		limits->io_min = limits->physical_block_size;
}
EXPORT_SYMBOL(blk_limits_io_min);

void blk_queue_io_min(request_queue *q, unsigned int min) { blk_limits_io_min(&q->limits, min); }
EXPORT_SYMBOL(blk_queue_io_min);
void blk_limits_io_opt(queue_limits *limits, unsigned int opt) { limits->io_opt = opt; }
EXPORT_SYMBOL(blk_limits_io_opt);
void blk_queue_io_opt(request_queue *q, unsigned int opt) { blk_limits_io_opt(&q->limits, opt); }
EXPORT_SYMBOL(blk_queue_io_opt);
void blk_queue_dma_pad(request_queue *q, unsigned int mask) { q->dma_pad_mask = mask; }
EXPORT_SYMBOL(blk_queue_dma_pad);

void blk_queue_update_dma_pad(request_queue *q, unsigned int mask)
{
	// The mask only grows, so several layers can each state their need and the largest holds.
	if (mask > q->dma_pad_mask)
		q->dma_pad_mask = mask;
}
EXPORT_SYMBOL(blk_queue_update_dma_pad);

void blk_queue_dma_alignment(request_queue *q, int mask) { q->dma_alignment = (unsigned int)mask; }
EXPORT_SYMBOL(blk_queue_dma_alignment);

void blk_queue_update_dma_alignment(request_queue *q, int mask)
{
	BUG_ON(mask > 4096);
	// Unlike blk_queue_dma_alignment, this cannot loosen what was set before.
	if ((unsigned int)mask > q->dma_alignment)
		q->dma_alignment = (unsigned int)mask;
}
EXPORT_SYMBOL(blk_queue_update_dma_alignment);

int blk_queue_dma_drain(request_queue *q, dma_drain_needed_fn *dma_drain_needed, void *buf,
			unsigned int size)
{
	// The drain buffer takes one scatter-gather entry, so both limits must be able to give one up
	// and still allow a segment of data.
	if (q->limits.max_hw_segments < 2 || q->limits.max_phys_segments < 2)
		return -EINVAL;
	// Setting the segment limits again after this call would lose the reserved entry, so drivers
	// set them first.
	blk_queue_max_hw_segments(q, (unsigned short)(q->limits.max_hw_segments - 1));
	blk_queue_max_phys_segments(q, (unsigned short)(q->limits.max_phys_segments - 1));
	q->dma_drain_needed = dma_drain_needed;
	q->dma_drain_buffer = buf;
	q->dma_drain_size = size;
	return 0;
}
EXPORT_SYMBOL(blk_queue_dma_drain);

}  // extern "C"

namespace {

// The smaller limit, where 0 means none.
template <typename T> T min_not_zero(T a, T b)
{
	if (!a)
		return b;
	if (!b)
		return a;
	return a < b ? a : b;
}

}  // namespace

extern "C" {

// Folds b into t, where offset is the byte position on b at which the upper device's data begins.
// Returns -1 on misalignment, but t is fully updated either way, so a caller can warn and carry
// on.
int blk_stack_limits(queue_limits *t, queue_limits *b, sector_t offset)
{
	int ret = 0;
	t->max_sectors = min_not_zero(t->max_sectors, b->max_sectors);
	t->max_hw_sectors = min_not_zero(t->max_hw_sectors, b->max_hw_sectors);
	t->bounce_pfn = min_not_zero(t->bounce_pfn, b->bounce_pfn);
	t->seg_boundary_mask = min_not_zero(t->seg_boundary_mask, b->seg_boundary_mask);
	t->max_phys_segments = min_not_zero(t->max_phys_segments, b->max_phys_segments);
	t->max_hw_segments = min_not_zero(t->max_hw_segments, b->max_hw_segments);
	t->max_segment_size = min_not_zero(t->max_segment_size, b->max_segment_size);
	t->misaligned |= b->misaligned;

	unsigned int g = b->physical_block_size > b->io_min ? b->physical_block_size : b->io_min;
	// The distance from offset to the next aligned block of b. With 4096-byte blocks and offset
	// 32256, 32256 & 4095 is 3584, and (4096 + 0 - 3584) & 4095 = 512; 32256 + 512 is indeed 8 *
	// 4096.
	unsigned int alignment = (g + b->alignment_offset - (unsigned int)(offset & (g - 1))) & (g - 1);
	if (t->alignment_offset != alignment) {
		unsigned int top = (t->physical_block_size > t->io_min ? t->physical_block_size : t->io_min) +
				   t->alignment_offset;
		unsigned int bottom = g + alignment;
		unsigned int hi = top > bottom ? top : bottom, lo = top < bottom ? top : bottom;
		// The larger sum must be a multiple of the smaller. A top of 512 and a bottom of 4096 +
		// 512 = 4608 fit, since 4608 & 511 is 0; a top of 4096 does not, since 4608 & 4095 is 512.
		if (hi & (lo - 1)) {
			t->misaligned = 1;
			ret = -1;
		}
	}
	// Block sizes take the maximum, unlike the limits above, because the upper device must suit
	// its coarsest member.
	if (b->logical_block_size > t->logical_block_size)
		t->logical_block_size = b->logical_block_size;
	if (b->physical_block_size > t->physical_block_size)
		t->physical_block_size = b->physical_block_size;
	if (b->io_min > t->io_min)
		t->io_min = b->io_min;
	// The least common multiple suits both devices: 65536 and 98304 give 196608.
	t->io_opt = (unsigned int)lcm(t->io_opt, b->io_opt);
	t->no_cluster |= b->no_cluster;

	// The maxima may come from different devices, so each size is checked to be a multiple of the
	// smaller one. A misfit falls back to that smaller size and is flagged.
	if (t->physical_block_size % t->logical_block_size) {
		t->physical_block_size = t->logical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->io_min % t->physical_block_size) {
		t->io_min = t->physical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->io_opt % t->physical_block_size) {
		// The optimal size is only a hint, so it is dropped to 0, meaning none.
		t->io_opt = 0;
		t->misaligned = 1;
		ret = -1;
	}
	unsigned int gt = t->physical_block_size > t->io_min ? t->physical_block_size : t->io_min;
	t->alignment_offset = (unsigned int)lcm(t->alignment_offset, alignment) & (gt - 1);
	// An offset inside a logical block could not be reached by any whole-block request.
	if (t->alignment_offset % t->logical_block_size) {
		t->misaligned = 1;
		ret = -1;
	}
	t->max_discard_sectors = min_not_zero(t->max_discard_sectors, b->max_discard_sectors);
	return ret;
}
EXPORT_SYMBOL(blk_stack_limits);

void blk_queue_stack_limits(request_queue *t, request_queue *b)
{
	// The result is not passed on, but a misfit stays visible in t->limits.misaligned.
	blk_stack_limits(&t->limits, &b->limits, 0);
	if (!t->queue_lock) {
		WARN_ON_ONCE(1);
		return;
	}
	// Clustering is only taken away here: one lower device that cannot join pages decides for the
	// whole stack.
	if (!queue_flag_is_set(b, QF_CLUSTER)) {
		unsigned long flags;
		spin_lock_irqsave(t->queue_lock, flags);
		queue_flag_clear(QF_CLUSTER, t);
		spin_unlock_irqrestore(t->queue_lock, flags);
	}
}
EXPORT_SYMBOL(blk_queue_stack_limits);

int bdev_stack_limits(queue_limits *t, block_device *bdev, sector_t start)
{
	request_queue *bq = bdev->bd_disk->queue;
	// start is in sectors, so the partition's start is added before the shift to bytes.
	start += bdev->bd_part ? bdev->bd_part->start_sect : 0;
	return blk_stack_limits(t, &bq->limits, start << 9);
}
EXPORT_SYMBOL(bdev_stack_limits);

void disk_stack_limits(gendisk *disk, block_device *bdev, sector_t offset)
{
	request_queue *t = disk->queue;
	request_queue *bq = bdev->bd_disk->queue;
	// Here offset is already in bytes, unlike in bdev_stack_limits, so only the partition's start
	// is shifted.
	offset += (bdev->bd_part ? bdev->bd_part->start_sect : 0) << 9;
	// Misalignment is only reported; the disk keeps the merged limits and stays usable.
	if (blk_stack_limits(&t->limits, &bq->limits, offset) < 0) {
		char top[BDEVNAME_SIZE], bottom[BDEVNAME_SIZE];
		disk_name(disk, 0, top);
		disk_name(bdev->bd_disk, bdev->bd_part ? bdev->bd_part->partno : 0, bottom);
		printk(KERN_NOTICE "%s: Warning: Device %s is misaligned\n", top, bottom);
	}
	if (!t->queue_lock) {
		WARN_ON_ONCE(1);
		return;
	}
	if (!queue_flag_is_set(bq, QF_CLUSTER)) {
		unsigned long flags;
		spin_lock_irqsave(t->queue_lock, flags);
		if (!queue_flag_is_set(bq, QF_CLUSTER))
			queue_flag_clear(QF_CLUSTER, t);
		spin_unlock_irqrestore(t->queue_lock, flags);
	}
}
EXPORT_SYMBOL(disk_stack_limits);

int __init blk_settings_init(void)
{
	// Has to run before drivers set bounce limits: while blk_max_low_pfn is still 0, no mask
	// compares below it and the DMA zone is never chosen.
	blk_max_low_pfn = max_low_pfn - 1;
	blk_max_pfn = max_pfn - 1;
	return 0;
}
}
