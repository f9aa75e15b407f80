// Physical segments: counting them, joining bios and requests within the queue's limits, and
// the scatter-gather list a driver maps.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/elevator.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/scatterlist.h>
#include <quorv/string.h>

namespace {

// Counts physical segments, decides whether bios and requests may join, and turns a request into a
// scatter-gather list. Counting, request merging and list building share one adjacency test:
// physically contiguous, within max_segment_size and inside one boundary window. A bio is added
// through ll_merge_check and ll_new_hw_segment; two requests are joined by attempt_merge, which
// extends the first and releases the second. Bios cache the sizes of their first and last
// segments, so a join can be judged from the two edges without a recount.
void sg_unmark_end(scatterlist *sg) { sg->page_link &= ~0x02UL; }

// The frame number is widened before the shift, so addresses above 4 GiB keep their high bits.
u64 bvec_phys(const bio_vec *bv) { return ((u64)page_to_pfn(bv->bv_page) << 12) + bv->bv_offset; }


// The range from a's first byte to b's last stays inside one boundary window.
bool biovec_seg_boundary(request_queue *q, const bio_vec *a, const bio_vec *b)
{
	u64 mask = q->limits.seg_boundary_mask;
	u64 start = bvec_phys(a), end = bvec_phys(b) + b->bv_len - 1;
	// The OR fills the low bits, so equal results mean one window. With mask 0xFFFF, 0x1F000 and
	// 0x1FFFF both give 0x1FFFF, while an end at 0x20FFF gives 0x2FFFF.
	return (start | mask) == (end | mask);
}

bool blk_phys_contig_segment(request_queue *q, bio *b, bio *nxt)
{
	if (!blk_queue_cluster(q))
		return false;
	if (b->bi_seg_back_size + nxt->bi_seg_front_size > q->limits.max_segment_size)
		return false;
	if (!b->bi_vcnt)
		return true;
	bio_vec *a = &b->bi_io_vec[b->bi_vcnt - 1];
	bio_vec *n = bio_iovec(nxt);
	return biovec_phys_mergeable(a, n) && biovec_seg_boundary(q, a, n);
}

int ll_new_hw_segment(request_queue *q, request *req, bio *b)
{
	int nr_phys_segs = bio_phys_segments(q, b);
	// The bio's segments are added in full even where its edge could join the request's, so the
	// count errs on the high side.
	if (req->nr_phys_segments + nr_phys_segs > q->limits.max_hw_segments ||
	    req->nr_phys_segments + nr_phys_segs > q->limits.max_phys_segments) {
		// Marks the request as full so that it is not tried again, and stops last_merge from
		// offering it.
		req->cmd_flags |= REQ_NOMERGE;
		if (req == q->last_merge)
			q->last_merge = nullptr;
		return 0;
	}
	req->nr_phys_segments = (u16)(req->nr_phys_segments + nr_phys_segs);
	return 1;
}

unsigned int rq_max_sectors(request_queue *q, request *req)
{
	// Pass-through requests may go up to the hardware ceiling; others obey the softer max_sectors.
	return blk_pc_request(req) ? q->limits.max_hw_sectors : q->limits.max_sectors;
}

int ll_merge_check(request_queue *q, request *req, bio *b, bio *neighbour)
{
	if (blk_rq_sectors(req) + bio_sectors(b) > rq_max_sectors(q, req)) {
		req->cmd_flags |= REQ_NOMERGE;
		if (req == q->last_merge)
			q->last_merge = nullptr;
		return 0;
	}
	// Counting also fills in the edge sizes that blk_phys_contig_segment reads later.
	if (!bio_flagged(neighbour, BIO_STATE_SEGS_COUNTED))
		blk_recount_segments(q, neighbour);
	if (!bio_flagged(b, BIO_STATE_SEGS_COUNTED))
		blk_recount_segments(q, b);
	return ll_new_hw_segment(q, req, b);
}

int ll_merge_requests_fn(request_queue *q, request *req, request *next)
{
	if (req->special || next->special)
		return 0;
	if (blk_rq_sectors(req) + blk_rq_sectors(next) > q->limits.max_sectors)
		return 0;
	int total = req->nr_phys_segments + next->nr_phys_segments;
	// Touching edges become one segment, so 3 + 2 gives 4. Where a request is a single segment,
	// its outer edge is that joined segment too, and the cached size must grow with it.
	if (blk_phys_contig_segment(q, req->biotail, next->bio)) {
		unsigned int joined = req->biotail->bi_seg_back_size + next->bio->bi_seg_front_size;
		if (req->nr_phys_segments == 1)
			req->bio->bi_seg_front_size = joined;
		if (next->nr_phys_segments == 1)
			next->biotail->bi_seg_back_size = joined;
		total--;
	}
	if (total > q->limits.max_phys_segments || total > q->limits.max_hw_segments)
		return 0;
	req->nr_phys_segments = (u16)total;
	return 1;
}

int attempt_merge(request_queue *q, request *req, request *next)
{
	if (!rq_mergeable(req) || !rq_mergeable(next))
		return 0;
	// The requests must touch exactly: 8 sectors from position 100 need next to start at 108.
	if (blk_rq_pos(req) + blk_rq_sectors(req) != blk_rq_pos(next))
		return 0;
	if (rq_data_dir(req) != rq_data_dir(next) || req->rq_disk != next->rq_disk || next->special)
		return 0;
	if ((req->bio->bi_integrity != nullptr) != (next->bio->bi_integrity != nullptr))
		return 0;
	if (!ll_merge_requests_fn(q, req, next))
		return 0;
	if ((req->cmd_flags | next->cmd_flags) & REQ_MIXED_MERGE ||
	    (req->cmd_flags & REQ_FAILFAST_MASK) != (next->cmd_flags & REQ_FAILFAST_MASK)) {
		// Done while the chains are still separate, because each request stamps its own failfast
		// bits on its bios. After the splice, next's bios would get req's bits.
		blk_rq_set_mixed_merge(req);
		blk_rq_set_mixed_merge(next);
	}
	if (time_after(req->start_time, next->start_time))
		req->start_time = next->start_time;
	req->biotail->bi_next = next->bio;
	req->biotail = next->biotail;
	req->__data_len += blk_rq_bytes(next);
	elv_merge_requests(q, req, next);
	if (blk_do_io_stat(next)) {
		// The request that disappears leaves the in-flight count of its partition.
		hd_struct *part = disk_map_sector_rcu(next->rq_disk, blk_rq_pos(next));
		part_round_stats(0, part);
		part->in_flight[rq_data_dir(next)]--;
		// part0 counts for the whole disk alongside a real partition. When part is part0 itself, a
		// second decrement would be one too many.
		if (part->partno)
			container_of(part->__dev.parent, gendisk, part0.__dev)->part0.in_flight[rq_data_dir(next)]--;
	}
	req->ioprio = (u16)ioprio_best(req->ioprio, next->ioprio);
	if (next->cpu != -1)
		req->cpu = next->cpu;
	// The bios belong to req now, so next must let go of them before it is released.
	next->bio = nullptr;
	__blk_put_request(q, next);
	return 1;
}

}  // namespace

extern "C" {

bool biovec_phys_mergeable(const bio_vec *a, const bio_vec *b)
{
	return bvec_phys(a) + a->bv_len == bvec_phys(b);
}

// Counts the segments of a whole bio chain and raises the cached edge sizes. Three adjoining
// 4096-byte vectors give 1 segment with both edges 12288; a gap before the third gives 2, with
// front 8192 and back 4096.
unsigned int __blk_recalc_rq_segments(request_queue *q, bio *b)
{
	if (!b)
		return 0;
	bio *fbio = b;
	bio *last = b;
	const bool cluster = blk_queue_cluster(q);
	unsigned int seg_size = 0, nr_phys_segs = 0;
	bio_vec *bvprv = nullptr;
	// Starting with highprv true makes the first vector open a segment.
	bool high = false, highprv = true;
	for (; b; b = b->bi_next) {
		last = b;
		for (int i = b->bi_idx; i < b->bi_vcnt; i++) {
			bio_vec *bv = &b->bi_io_vec[i];
			// A page above bounce_pfn may be swapped for one elsewhere, so it never shares a
			// segment.
			high = page_to_pfn(bv->bv_page) > q->limits.bounce_pfn;
			if (!high && !highprv && cluster && bvprv) {
				if (seg_size + bv->bv_len <= q->limits.max_segment_size &&
				    biovec_phys_mergeable(bvprv, bv) && biovec_seg_boundary(q, bvprv, bv)) {
					seg_size += bv->bv_len;
					bvprv = bv;
					continue;
				}
			}
			if (nr_phys_segs == 1 && seg_size > fbio->bi_seg_front_size)
				fbio->bi_seg_front_size = seg_size;
			nr_phys_segs++;
			bvprv = bv;
			seg_size = bv->bv_len;
			highprv = high;
		}
	}
	if (nr_phys_segs == 1 && seg_size > fbio->bi_seg_front_size)
		fbio->bi_seg_front_size = seg_size;
	if (seg_size > last->bi_seg_back_size)
		last->bi_seg_back_size = seg_size;
	return nr_phys_segs;
}

void blk_recalc_rq_segments(request *rq)
{
	rq->nr_phys_segments = (u16)__blk_recalc_rq_segments(rq->q, rq->bio);
}

void blk_recount_segments(request_queue *q, bio *b)
{
	bio *nxt = b->bi_next;
	// The counter follows bi_next, so the bio is cut from its chain for the count and linked back
	// after.
	b->bi_next = nullptr;
	b->bi_phys_segments = __blk_recalc_rq_segments(q, b);
	b->bi_next = nxt;
	b->bi_flags |= 1UL << BIO_STATE_SEGS_COUNTED;
}

int ll_back_merge_fn(request_queue *q, request *req, bio *b)
{
	return ll_merge_check(q, req, b, req->biotail);
}

int ll_front_merge_fn(request_queue *q, request *req, bio *b)
{
	return ll_merge_check(q, req, b, req->bio);
}

int attempt_back_merge(request_queue *q, request *rq)
{
	request *next = elv_latter_request(q, rq);
	return next ? attempt_merge(q, rq, next) : 0;
}

int attempt_front_merge(request_queue *q, request *rq)
{
	// The roles swap here: the earlier request survives and rq is released, so after a return of 1
	// the caller must not use rq.
	request *prev = elv_former_request(q, rq);
	return prev ? attempt_merge(q, prev, rq) : 0;
}

void blk_rq_set_mixed_merge(request *rq)
{
	unsigned int ff = rq->cmd_flags & REQ_FAILFAST_MASK;
	// The bios of a mixed request may already differ and must keep their own bits.
	if (rq->cmd_flags & REQ_MIXED_MERGE)
		return;
	for (bio *b = rq->bio; b; b = b->bi_next) {
		WARN_ON_ONCE((b->bi_rw & REQ_FAILFAST_MASK) && (b->bi_rw & REQ_FAILFAST_MASK) != ff);
		b->bi_rw |= ff;
	}
	rq->cmd_flags |= REQ_MIXED_MERGE;
}

int blk_rq_map_sg(request_queue *q, request *rq, scatterlist *sglist)
{
	const bool cluster = blk_queue_cluster(q);
	bio_vec *bvprv = nullptr;
	scatterlist *sg = nullptr;
	int nsegs = 0;
	for (bio *b = rq->bio; b; b = b->bi_next) {
		for (int i = b->bi_idx; i < b->bi_vcnt; i++) {
			bio_vec *bv = &b->bi_io_vec[i];
			// This must join wherever __blk_recalc_rq_segments does, or the list could outgrow the
			// count drivers go by.
			if (bvprv && cluster && sg->length + bv->bv_len <= q->limits.max_segment_size &&
			    biovec_phys_mergeable(bvprv, bv) && biovec_seg_boundary(q, bvprv, bv)) {
				sg->length += bv->bv_len;
			} else {
				if (!sg) {
					sg = sglist;
				} else {
					// An end mark left from an earlier use of the table would make sg_next stop
					// early.
					sg_unmark_end(sg);
					sg = sg_next(sg);
				}
				sg_set_page(sg, bv->bv_page, bv->bv_len, bv->bv_offset);
				nsegs++;
			}
			bvprv = bv;
		}
	}
	if ((rq->cmd_flags & REQ_COPY_USER) && (blk_rq_bytes(rq) & q->dma_pad_mask) && sg) {
		// Rounds up to a multiple of the mask plus one: for mask 3 and 510 bytes, (3 & ~510) + 1 =
		// 2. The padding goes into extra_len, not into the request's data length.
		unsigned int pad_len = (q->dma_pad_mask & ~blk_rq_bytes(rq)) + 1;
		sg->length += pad_len;
		rq->extra_len += pad_len;
	}
	if (q->dma_drain_size && q->dma_drain_needed && q->dma_drain_needed(rq)) {
		// On a write the device reads this buffer, so old contents are cleared first.
		if (rq->cmd_flags & REQ_RW)
			memset(q->dma_drain_buffer, 0, q->dma_drain_size);
		if (sg) {
			sg_unmark_end(sg);
			sg = sg_next(sg);
		} else {
			sg = sglist;
		}
		// blk_queue_dma_drain lowered both segment limits by one to leave room for this entry.
		sg_set_page(sg, virt_to_page(q->dma_drain_buffer), q->dma_drain_size,
			    (unsigned int)((unsigned long)q->dma_drain_buffer & 4095));
		nsegs++;
		rq->extra_len += q->dma_drain_size;
	}
	if (sg)
		sg_mark_end(sg);
	return nsegs;
}
EXPORT_SYMBOL(blk_rq_map_sg);
}
