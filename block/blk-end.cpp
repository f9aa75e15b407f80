// Request completion: ending bios piece by piece, finishing requests, and the disk statistics
// that /proc/diskstats and the disk's "stat" show.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/elevator.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/jiffies.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/smp.h>
#include <quorv/writeback.h>
#include <trace/block.h>

// The completion tracepoint fired below.
DEFINE_TRACE(block_rq_complete)

namespace {

// Applies fn to the partition and, when partno is non-zero, to the whole disk's part0 as well, so
// disk totals include partition I/O. A request that maps to part0 itself is counted once. The disk
// is recovered from the partition's parent device, which is the __dev embedded in part0.
void stats_of_part(hd_struct *part, void (*fn)(hd_struct *, int, unsigned long), int rw,
		   unsigned long v)
{
	fn(part, rw, v);
	if (part->partno) {
		gendisk *disk = container_of(part->__dev.parent, gendisk, part0.__dev);
		fn(&disk->part0, rw, v);
	}
}

void add_sectors(hd_struct *p, int rw, unsigned long v)
{
	// Atomic because blk_end_bidi_request gets here before it takes the queue lock, whereas
	// add_done and dec_in_flight run from blk_finish_request, inside that lock.
	__atomic_add_fetch(&p->dkstats.sectors[rw], v, __ATOMIC_RELAXED);
}
void add_merge(hd_struct *p, int rw, unsigned long) { p->dkstats.merges[rw]++; }
void add_done(hd_struct *p, int rw, unsigned long duration)
{
	p->dkstats.ios[rw]++;
	p->dkstats.ticks[rw] += duration;
}
void inc_in_flight(hd_struct *p, int rw, unsigned long) { p->in_flight[rw]++; }
void dec_in_flight(hd_struct *p, int rw, unsigned long) { p->in_flight[rw]--; }

void __part_round_stats(hd_struct *part, unsigned long now)
{
	if (now == part->stamp)
		return;
	// Charges the time since the last stamp using the in-flight count that held during it. With 3
	// requests in flight over 10 jiffies, time_in_queue grows by 30 and io_ticks by 10. An idle
	// interval only moves the stamp.
	if (part->in_flight[0] + part->in_flight[1]) {
		part->dkstats.time_in_queue += (unsigned long)(part->in_flight[0] + part->in_flight[1]) *
					       (now - part->stamp);
		part->dkstats.io_ticks += now - part->stamp;
	}
	part->stamp = now;
}

// Looks up the partition by the request's current start sector. The callers here hold the RCU read
// lock for the lookup and for as long as they use the result.
hd_struct *rq_part(request *rq) { return disk_map_sector_rcu(rq->rq_disk, blk_rq_pos(rq)); }

void blk_account_io_completion(request *req, unsigned int bytes)
{
	if (!blk_do_io_stat(req))
		return;
	// A partition deleted meanwhile stays readable until the RCU grace period ends.
	rcu_read_lock();
	stats_of_part(rq_part(req), add_sectors, rq_data_dir(req), bytes >> 9);
	rcu_read_unlock();
}

void blk_account_io_done(request *req)
{
	// The queue's own barrier proxy is not I/O of the disk.
	if (!blk_do_io_stat(req) || req == &req->q->bar_rq)
		return;
	unsigned long duration = jiffies - req->start_time;
	rcu_read_lock();
	hd_struct *part = rq_part(req);
	const int rw = rq_data_dir(req);
	stats_of_part(part, add_done, rw, duration);
	// Rounding comes before the decrement, so the interval just ended is still charged with this
	// request in flight. Swapping the two would lose its last stretch of queue time.
	part_round_stats(smp_processor_id(), part);
	stats_of_part(part, dec_in_flight, rw, 0);
	rcu_read_unlock();
}

// Ends nbytes of one bio and calls bio_endio only once nothing of it remains. blk_update_request
// passes either a whole bio or the finished front part of one.
void req_bio_endio(request *rq, bio *b, unsigned int nbytes, int error)
{
	request_queue *q = rq->q;
	if (&q->bar_rq == rq) {
		// For the barrier proxy only the first error is kept, in q->orderr; the bio itself is
		// neither advanced nor ended here.
		if (error && !q->orderr)
			q->orderr = error;
		return;
	}
	// An error in one piece sticks to the bio: the cleared up-to-date flag makes later successful
	// pieces report -EIO, so the final bio_endio still sees a failure.
	if (error)
		__atomic_and_fetch(&b->bi_flags, ~(1UL << BIO_STATE_UPTODATE), __ATOMIC_SEQ_CST);
	else if (!bio_flagged(b, BIO_STATE_UPTODATE))
		error = -EIO;
	if (nbytes > b->bi_size) {
		printk(KERN_ERR "%s: want %u bytes done, %u left\n", "req_bio_endio", nbytes, b->bi_size);
		nbytes = b->bi_size;
	}
	if (rq->cmd_flags & REQ_QUIET)
		__atomic_or_fetch(&b->bi_flags, 1UL << BIO_STATE_QUIET, __ATOMIC_SEQ_CST);
	b->bi_size -= nbytes;
	b->bi_sector += nbytes >> 9;
	if (bio_integrity(b))
		bio_integrity_advance(b, nbytes);
	if (b->bi_size == 0)
		bio_endio(b, error);
}

// Returns true while either direction still has bytes pending. The paired request is updated only
// after the main one is done, and the disk feeds the randomness pool once both are.
bool blk_update_bidi_request(request *rq, int error, unsigned int nr_bytes, unsigned int bidi_bytes)
{
	if (blk_update_request(rq, error, nr_bytes))
		return true;
	if (rq->next_rq && blk_update_request(rq->next_rq, error, bidi_bytes))
		return true;
	add_disk_randomness(rq->rq_disk);
	return false;
}

// Updates the bios without the queue lock and takes it only for blk_finish_request. True means the
// request is still alive with data left; after false it has been finished and must not be touched
// on the strength of this call.
bool blk_end_bidi_request(request *rq, int error, unsigned int nr_bytes, unsigned int bidi_bytes)
{
	request_queue *q = rq->q;
	if (blk_update_bidi_request(rq, error, nr_bytes, bidi_bytes))
		return true;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_finish_request(rq, error);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return false;
}

// Same steps as blk_end_bidi_request but without locking, so the caller must already hold the
// queue lock.
bool __blk_end_bidi_request(request *rq, int error, unsigned int nr_bytes, unsigned int bidi_bytes)
{
	if (blk_update_bidi_request(rq, error, nr_bytes, bidi_bytes))
		return true;
	blk_finish_request(rq, error);
	return false;
}

}  // namespace

extern "C" {

void part_round_stats(int, hd_struct *part)
{
	unsigned long now = jiffies;
	if (part->partno) {
		gendisk *disk = container_of(part->__dev.parent, gendisk, part0.__dev);
		__part_round_stats(&disk->part0, now);
	}
	__part_round_stats(part, now);
}

// Accounts a request on its way in: a merge only bumps the merge counter, while a new request
// enters the in-flight count that blk_account_io_done later lowers. Rounding comes first so the
// past interval is not charged for the newcomer.
void drive_stat_acct(request *rq, int new_io)
{
	if (!blk_do_io_stat(rq))
		return;
	rcu_read_lock();
	hd_struct *part = rq_part(rq);
	const int rw = rq_data_dir(rq);
	if (!new_io) {
		stats_of_part(part, add_merge, rw, 0);
	} else {
		part_round_stats(smp_processor_id(), part);
		stats_of_part(part, inc_in_flight, rw, 0);
	}
	rcu_read_unlock();
}

// Completes nr_bytes from the front of the request and returns true if bios remain. Whole bios are
// unlinked and ended one at a time; within a partly done bio the loop walks segments and adds them
// up in bio_nbytes, so that bio is advanced once, after the loop. A request without bios returns
// false at once.
bool blk_update_request(request *req, int error, unsigned int nr_bytes)
{
	int total_bytes = 0, bio_nbytes = 0, next_idx = 0;
	bio *b;
	if (!req->bio)
		return false;
	trace_block_rq_complete(req->q, req);
	if (blk_fs_request(req))
		req->errors = 0;
	if (error && blk_fs_request(req) && !(req->cmd_flags & REQ_QUIET))
		printk(KERN_ERR "end_request: I/O error, dev %s, sector %llu\n",
		       req->rq_disk ? req->rq_disk->disk_name : "?", (unsigned long long)blk_rq_pos(req));
	blk_account_io_completion(req, nr_bytes);

	while ((b = req->bio) != nullptr) {
		int nbytes;
		if (nr_bytes >= b->bi_size) {
			// Unlinked before it is ended, since bio_endio may release the bio and bi_next could
			// then no longer be read.
			req->bio = b->bi_next;
			nbytes = (int)b->bi_size;
			req_bio_endio(req, b, (unsigned int)nbytes, error);
			next_idx = 0;
			bio_nbytes = 0;
		} else {
			int idx = b->bi_idx + next_idx;
			if (idx >= b->bi_vcnt) {
				blk_dump_rq_flags(req, "__end_that");
				printk(KERN_ERR "%s: bio idx %d >= vcnt %d\n", "blk_update_request", b->bi_idx,
				       b->bi_vcnt);
				break;
			}
			nbytes = (int)bio_iovec_idx(b, idx)->bv_len;
			BUG_ON((unsigned int)nbytes > b->bi_size);
			// The completion stops inside this segment. nr_bytes keeps its value on purpose: after
			// the loop it is the offset by which the segment is trimmed.
			if ((unsigned int)nbytes > nr_bytes) {
				bio_nbytes += (int)nr_bytes;
				total_bytes += (int)nr_bytes;
				break;
			}
			next_idx++;
			bio_nbytes += nbytes;
		}
		total_bytes += nbytes;
		nr_bytes -= (unsigned int)nbytes;
		b = req->bio;
		if (b && !nr_bytes)
			break;
	}

	// Everything is done. __sector stays where it was, so blk_account_io_done can still find the
	// partition from it.
	if (!req->bio) {
		req->__data_len = 0;
		return false;
	}
	// Example: one bio of three 4096-byte segments and nr_bytes 6144. The first segment leaves
	// 2048, the second breaks the loop with bio_nbytes 6144. The bio advances by 6144, bi_idx
	// moves to 1, and that segment starts 2048 bytes later with 2048 left. __sector below then
	// grows by 12.
	if (bio_nbytes) {
		req_bio_endio(req, b, (unsigned int)bio_nbytes, error);
		b->bi_idx = (u16)(b->bi_idx + next_idx);
		bio_iovec(b)->bv_offset += nr_bytes;
		bio_iovec(b)->bv_len -= nr_bytes;
	}
	req->__data_len -= (unsigned int)total_bytes;
	req->buffer = bio_data(req->bio);
	if (blk_fs_request(req) || blk_discard_rq(req))
		req->__sector += (unsigned int)total_bytes >> 9;
	// A mixed request joins bios with different failfast bits, so the request takes over those of
	// the bio that is now first.
	if (req->cmd_flags & REQ_MIXED_MERGE) {
		req->cmd_flags &= ~REQ_FAILFAST_MASK;
		req->cmd_flags |= req->bio->bi_rw & REQ_FAILFAST_MASK;
	}
	if (blk_rq_bytes(req) < blk_rq_cur_bytes(req)) {
		printk(KERN_ERR "blk: request botched\n");
		req->__data_len = blk_rq_cur_bytes(req);
	}
	blk_recalc_rq_segments(req);
	return true;
}

// Last step of a request, run under the queue lock by blk_end_bidi_request. The request must
// already be off the queue lists. Tag, timer and statistics are dealt with first, because end_io
// or the final put may free it.
void blk_finish_request(request *req, int error)
{
	if (blk_rq_tagged(req))
		blk_queue_end_tag(req->q, req);
	BUG_ON(!list_empty(&req->queuelist));
	if (laptop_mode && blk_fs_request(req))
		laptop_io_completion();
	blk_delete_timer(req);
	blk_account_io_done(req);
	// With an end_io handler, releasing the request is the handler's job, as blk_end_sync_rq does;
	// next_rq is not put here either.
	if (req->end_io) {
		req->end_io(req, error);
		return;
	}
	if (req->next_rq)
		__blk_put_request(req->next_rq->q, req->next_rq);
	__blk_put_request(req->q, req);
}

bool blk_end_request(request *rq, int error, unsigned int nr_bytes)
{
	return blk_end_bidi_request(rq, error, nr_bytes, 0);
}

void blk_end_request_all(request *rq, int error)
{
	// Both lengths are taken before completion starts, since blk_update_request changes them.
	// Ending all bytes must leave nothing pending, hence the BUG_ON.
	unsigned int bidi_bytes = rq->next_rq ? blk_rq_bytes(rq->next_rq) : 0;
	bool pending = blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes);
	BUG_ON(pending);
}
EXPORT_SYMBOL(blk_end_request_all);

bool blk_end_request_cur(request *rq, int error) { return blk_end_request(rq, error, blk_rq_cur_bytes(rq)); }
EXPORT_SYMBOL(blk_end_request_cur);

bool blk_end_request_err(request *rq, int error)
{
	WARN_ON(error >= 0);
	return blk_end_request(rq, error, blk_rq_err_bytes(rq));
}
EXPORT_SYMBOL(blk_end_request_err);

bool __blk_end_request(request *rq, int error, unsigned int nr_bytes)
{
	return __blk_end_bidi_request(rq, error, nr_bytes, 0);
}

void __blk_end_request_all(request *rq, int error)
{
	unsigned int bidi_bytes = rq->next_rq ? blk_rq_bytes(rq->next_rq) : 0;
	bool pending = __blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes);
	BUG_ON(pending);
}
EXPORT_SYMBOL(__blk_end_request_all);

bool __blk_end_request_cur(request *rq, int error)
{
	return __blk_end_request(rq, error, blk_rq_cur_bytes(rq));
}
EXPORT_SYMBOL(__blk_end_request_cur);

bool __blk_end_request_err(request *rq, int error)
{
	WARN_ON(error >= 0);
	return __blk_end_request(rq, error, blk_rq_err_bytes(rq));
}
EXPORT_SYMBOL(__blk_end_request_err);

// Counts the leading bytes that may fail together. In a mixed request it stops at the first bio
// lacking one of the request's failfast bits: a 4096-byte bio with them followed by an 8192-byte
// one without gives 4096, leaving the second to be tried. An unmixed request fails whole.
unsigned int blk_rq_err_bytes(const request *rq)
{
	unsigned int ff = rq->cmd_flags & REQ_FAILFAST_MASK;
	unsigned int bytes = 0;
	if (!(rq->cmd_flags & REQ_MIXED_MERGE))
		return blk_rq_bytes(rq);
	for (bio *b = rq->bio; b; b = b->bi_next) {
		if ((b->bi_rw & ff) != ff)
			break;
		bytes += b->bi_size;
	}
	BUG_ON(blk_rq_bytes(rq) && !bytes);
	return bytes;
}

int blk_rq_check_limits(request_queue *q, request *rq)
{
	if (blk_rq_sectors(rq) > q->limits.max_sectors ||
	    blk_rq_bytes(rq) > q->limits.max_hw_sectors << 9) {
		printk(KERN_ERR "%s: over max size limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	// A prepared clone carries no queue, or its upper one: its segments are counted for the
	// queue it goes to.
	rq->nr_phys_segments = (u16)__blk_recalc_rq_segments(q, rq->bio);
	if (rq->nr_phys_segments > q->limits.max_phys_segments ||
	    rq->nr_phys_segments > q->limits.max_hw_segments) {
		printk(KERN_ERR "%s: over max segments limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	return 0;
}

void blk_rq_unprep_clone(request *rq)
{
	bio *b;
	while ((b = rq->bio) != nullptr) {
		rq->bio = b->bi_next;
		bio_put(b);
	}
}

// Builds rq as a bio-by-bio clone of rq_src, in the same order. A non-zero return from bio_ctr
// counts as failure, and any failure drops the clones made so far and returns -ENOMEM.
int blk_rq_prep_clone(request *rq, request *rq_src, bio_set *bs, gfp_t gfp_mask,
		      int (*bio_ctr)(bio *, bio *, void *), void *data)
{
	blk_rq_init(nullptr, rq);
	for (bio *src = rq_src->bio; src; src = src->bi_next) {
		// Clones from the file-system set free themselves; a caller's set needs bio_ctr to
		// give them a destructor.
		bio *b = bs ? bio_alloc_bioset(gfp_mask, (int)src->bi_max_vecs, bs)
			    : bio_alloc(gfp_mask, (int)src->bi_max_vecs);
		if (!b)
			goto free_and_out;
		__bio_clone(b, src);
		if ((bio_integrity(src) && bio_integrity_clone(b, src, gfp_mask, bs ? bs : fs_bio_set)) ||
		    (bio_ctr && bio_ctr(b, src, data))) {
			// This clone is not linked into rq yet, so blk_rq_unprep_clone would miss it and it is
			// freed here.
			bio_free(b, bs ? bs : fs_bio_set);
			goto free_and_out;
		}
		if (rq->bio) {
			rq->biotail->bi_next = b;
			rq->biotail = b;
		} else {
			rq->bio = rq->biotail = b;
		}
	}
	rq->cpu = rq_src->cpu;
	rq->cmd_type = rq_src->cmd_type;
	rq->__sector = blk_rq_pos(rq_src);
	rq->__data_len = blk_rq_bytes(rq_src);
	rq->nr_phys_segments = rq_src->nr_phys_segments;
	rq->ioprio = rq_src->ioprio;
	rq->extra_len = rq_src->extra_len;
	// Of the source's flags only the direction survives; REQ_NOMERGE is added to the clone.
	rq->cmd_flags = (rq_src->cmd_flags & REQ_RW) | REQ_NOMERGE;
	return 0;

free_and_out:
	blk_rq_unprep_clone(rq);
	return -ENOMEM;
}
EXPORT_SYMBOL(blk_rq_prep_clone);

// Checks the clone against the limits of q before queueing it at the tail. On -EIO nothing has
// been queued or counted, so the caller still has the request.
int blk_insert_cloned_request(request_queue *q, request *rq)
{
	if (blk_rq_check_limits(q, rq))
		return -EIO;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	BUG_ON(!list_empty(&rq->queuelist));
	drive_stat_acct(rq, 1);
	__elv_add_request(q, rq, ELV_INSERT_AT_TAIL, 0);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return 0;
}
EXPORT_SYMBOL(blk_insert_cloned_request);
}
