// Barriers: one barrier request becomes an ordered sequence of drain, pre-flush, the write and
// post-flush, as the driver's ordering mode says; and the flush and discard helpers.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/elevator.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/gfp.h>
#include <quorv/printk.h>

namespace {

// Turns a barrier at the head of a queue into proxy requests embedded in that queue and walks them
// step by step. blk_queue_ordered sets the mode; blk_do_ordered, called from blk_peek_request,
// starts a sequence and then decides whether the head request may go. Progress is a bit mask,
// q->ordseq, where zero means that no sequence runs; the end_io handlers add their step through
// blk_ordered_complete_seq, which ends the original barrier once every step is in. The flush and
// discard helpers build bios, submit them and read the result from the bio's flags.
bool valid_mode(unsigned int ordered)
{
	switch (ordered) {
	case QUEUE_ORDERED_NONE:
	case QUEUE_ORDERED_DRAIN:
	case QUEUE_ORDERED_DRAIN_FLUSH:
	case QUEUE_ORDERED_DRAIN_FUA:
	case QUEUE_ORDERED_TAG:
	case QUEUE_ORDERED_TAG_FLUSH:
	case QUEUE_ORDERED_TAG_FUA:
		return true;
	default:
		return false;
	}
}

request_queue *queue_of(block_device *bdev) { return bdev->bd_disk ? bdev->bd_disk->queue : nullptr; }

unsigned int in_flight(const request_queue *q) { return q->in_flight[0] + q->in_flight[1]; }

// Setting the pre-flush bit is what lets blk_do_ordered release the write behind it in a drained
// sequence.
void pre_flush_end_io(request *rq, int error)
{
	elv_completed_request(rq->q, rq);
	blk_ordered_complete_seq(rq->q, QUEUE_ORDSEQ_PREFLUSH, error);
}

void bar_end_io(request *rq, int error)
{
	elv_completed_request(rq->q, rq);
	blk_ordered_complete_seq(rq->q, QUEUE_ORDSEQ_BAR, error);
}

void post_flush_end_io(request *rq, int error)
{
	elv_completed_request(rq->q, rq);
	blk_ordered_complete_seq(rq->q, QUEUE_ORDSEQ_POSTFLUSH, error);
}

// Needs q->orig_bar_rq to be set already, since the flush borrows its disk. prepare_flush_fn is
// called unchecked, because blk_queue_ordered refuses a flushing mode without one.
void queue_flush(request_queue *q, unsigned int which)
{
	const bool pre = which == QUEUE_ORDERED_DO_PREFLUSH;
	request *rq = pre ? &q->pre_flush_rq : &q->post_flush_rq;
	blk_rq_init(q, rq);
	rq->cmd_flags = REQ_HARDBARRIER;
	rq->rq_disk = q->orig_bar_rq->rq_disk;
	rq->end_io = pre ? pre_flush_end_io : post_flush_end_io;
	q->prepare_flush_fn(q, rq);
	elv_insert(q, rq, ELV_INSERT_AT_HEAD);
}

// The proxies go to the head of the dispatch list, so they are queued last step first.
bool start_ordered(request_queue *q, request **rqp)
{
	request *rq = *rqp;
	unsigned int skip = 0;
	q->orderr = 0;
	// A working copy, because an empty barrier trims it below while next_ordered must stay whole
	// for the next barrier.
	q->ordered = q->next_ordered;
	q->ordseq |= QUEUE_ORDSEQ_STARTED;
	if (!blk_rq_sectors(rq)) {
		// No data, so no write and nothing to flush after it; and with no command to carry a
		// tag, only draining can order.
		q->ordered &= ~(QUEUE_ORDERED_DO_BAR | QUEUE_ORDERED_DO_POSTFLUSH);
		if ((q->ordered & QUEUE_ORDERED_BY_TAG) && !(q->ordered & QUEUE_ORDERED_DO_PREFLUSH))
			q->ordered = (q->ordered & ~QUEUE_ORDERED_BY_TAG) | QUEUE_ORDERED_BY_DRAIN;
	}
	blk_dequeue_request(rq);
	q->orig_bar_rq = rq;
	// rq ends up as the proxy inserted last, which is the first to be dispatched: with all three
	// steps it goes post-flush, write, pre-flush.
	rq = nullptr;
	if (q->ordered & QUEUE_ORDERED_DO_POSTFLUSH) {
		queue_flush(q, QUEUE_ORDERED_DO_POSTFLUSH);
		rq = &q->post_flush_rq;
	} else {
		skip |= QUEUE_ORDSEQ_POSTFLUSH;
	}
	if (q->ordered & QUEUE_ORDERED_DO_BAR) {
		rq = &q->bar_rq;
		blk_rq_init(q, rq);
		if (bio_data_dir(q->orig_bar_rq->bio) == WRITE)
			rq->cmd_flags |= REQ_RW;
		if (q->ordered & QUEUE_ORDERED_DO_FUA)
			rq->cmd_flags |= REQ_FUA;
		// This adds to cmd_flags instead of replacing them, so the write and FUA flags set above
		// survive.
		init_request_from_bio(rq, q->orig_bar_rq->bio);
		rq->end_io = bar_end_io;
		elv_insert(q, rq, ELV_INSERT_AT_HEAD);
	} else {
		skip |= QUEUE_ORDSEQ_BAR;
	}
	if (q->ordered & QUEUE_ORDERED_DO_PREFLUSH) {
		queue_flush(q, QUEUE_ORDERED_DO_PREFLUSH);
		rq = &q->pre_flush_rq;
	} else {
		skip |= QUEUE_ORDSEQ_PREFLUSH;
	}
	// With requests in flight the drain step stays open and the caller gets nothing to dispatch.
	// Otherwise the drain is skipped too; an empty barrier in plain drain mode on an idle queue
	// then has every step skipped and ends right here.
	if ((q->ordered & QUEUE_ORDERED_BY_DRAIN) && in_flight(q))
		rq = nullptr;
	else
		skip |= QUEUE_ORDSEQ_DRAIN;
	*rqp = rq;
	// A sequence done at once leaves nothing for the caller to dispatch.
	return !blk_ordered_complete_seq(q, skip, 0);
}

struct bio_wait {
	completion done;
};

// Flush and discard bios end alike: unsupported and not up to date are kept in the flags.
void mark_error(bio *b, int err)
{
	if (!err)
		return;
	if (err == -EOPNOTSUPP)
		__atomic_or_fetch(&b->bi_flags, 1UL << BIO_STATE_UNSUPPORTED, __ATOMIC_SEQ_CST);
	__atomic_and_fetch(&b->bi_flags, ~(1UL << BIO_STATE_UPTODATE), __ATOMIC_SEQ_CST);
}

int result_of(const bio *b)
{
	// Tested first, because mark_error clears the up-to-date flag for unsupported bios as well,
	// and they would otherwise read as -EIO.
	if (bio_flagged(b, BIO_STATE_UNSUPPORTED))
		return -EOPNOTSUPP;
	if (!bio_flagged(b, BIO_STATE_UPTODATE))
		return -EIO;
	return 0;
}

void flush_end_io(bio *b, int err)
{
	mark_error(b, err);
	complete(&((bio_wait *)b->bi_private)->done);
}

void discard_end_io(bio *b, int err)
{
	mark_error(b, err);
	// bi_private is null when nobody waits. The put below drops the reference from bio_alloc;
	// submit_discard holds another to read the result.
	if (b->bi_private)
		complete(&((bio_wait *)b->bi_private)->done);
	__free_page(b->bi_io_vec[0].bv_page);
	bio_put(b);
}

// One discard bio of nr sectors at sector, its payload a token page of one logical block.
int submit_discard(block_device *bdev, request_queue *q, sector_t sector, sector_t nr, gfp_t gfp, int rw,
		   bio_wait *wait)
{
	bio *b = bio_alloc(gfp, 1);
	if (!b)
		return -ENOMEM;
	b->bi_sector = sector;
	b->bi_bdev = bdev;
	b->bi_end_io = discard_end_io;
	b->bi_private = wait;
	page *pg = alloc_page(gfp | GFP_ZERO);
	if (!pg) {
		bio_put(b);
		return -ENOMEM;
	}
	unsigned int lbs = queue_logical_block_size(q);
	if (bio_add_pc_page(q, b, pg, lbs, 0) < (int)lbs) {
		__free_page(pg);
		bio_put(b);
		return -ENOMEM;
	}
	// bio_add_pc_page counted just the token page, so the size is replaced by the range to
	// discard. The caller's cap of 0x7FFFFF sectors gives 0xFFFFFE00 bytes, the largest multiple
	// of 512 that fits in 32 bits.
	b->bi_size = (unsigned int)(nr << 9);
	bio_get(b);
	submit_bio(rw, b);
	if (wait)
		wait_for_completion(&wait->done);
	// Without a waiter the bio may still be running, so this reports just the errors recorded so
	// far.
	int ret = result_of(b);
	bio_put(b);
	return ret;
}

}  // namespace

extern "C" {

// Both checks come before the stores, so a refused call leaves the old mode in place.
int blk_queue_ordered(request_queue *q, unsigned int ordered, prepare_flush_fn *prepare_flush_fn)
{
	if ((ordered & (QUEUE_ORDERED_DO_PREFLUSH | QUEUE_ORDERED_DO_POSTFLUSH)) && !prepare_flush_fn) {
		printk(KERN_ERR "%s: prepare_flush_fn required\n", "blk_queue_ordered");
		return -EINVAL;
	}
	if (!valid_mode(ordered)) {
		printk(KERN_ERR "blk_queue_ordered: bad value %d\n", (int)ordered);
		return -EINVAL;
	}
	q->ordered = ordered;
	q->next_ordered = ordered;
	q->prepare_flush_fn = prepare_flush_fn;
	return 0;
}
EXPORT_SYMBOL(blk_queue_ordered);

unsigned int blk_ordered_cur_seq(request_queue *q)
{
	if (!q->ordseq)
		return 0;
	// The lowest clear bit is the step now due: an ordseq of binary 00111 gives 01000.
	return 1u << __builtin_ctz(~q->ordseq);
}

unsigned int blk_ordered_req_seq(request *rq)
{
	request_queue *q = rq->q;
	BUG_ON(q->ordseq == 0);
	if (rq == &q->pre_flush_rq)
		return QUEUE_ORDSEQ_PREFLUSH;
	if (rq == &q->bar_rq)
		return QUEUE_ORDSEQ_BAR;
	if (rq == &q->post_flush_rq)
		return QUEUE_ORDSEQ_POSTFLUSH;
	// Of the barrier's colour: queued before it.
	if (!blk_fs_request(rq) ||
	    (rq->cmd_flags & REQ_ORDERED_COLOR) == (q->orig_bar_rq->cmd_flags & REQ_ORDERED_COLOR))
		return QUEUE_ORDSEQ_DRAIN;
	return QUEUE_ORDSEQ_DONE;
}

bool blk_ordered_complete_seq(request_queue *q, unsigned int seq, int error)
{
	// The first error is kept for the barrier's result and later ones are dropped.
	if (error && !q->orderr)
		q->orderr = error;
	BUG_ON(q->ordseq & seq);
	q->ordseq |= seq;
	if (blk_ordered_cur_seq(q) != QUEUE_ORDSEQ_DONE)
		return false;
	request *rq = q->orig_bar_rq;
	// Cleared before the barrier is ended, so the queue can already take another sequence when
	// that completion runs.
	q->ordseq = 0;
	__blk_end_request_all(rq, q->orderr);
	return true;
}

// False means the head was consumed and the caller must look again. True with *rqp null means the
// head has to wait; true with a request means that this one may be dispatched.
bool blk_do_ordered(request_queue *q, request **rqp)
{
	request *rq = *rqp;
	const bool is_barrier = blk_fs_request(rq) && blk_barrier_rq(rq);
	if (!q->ordseq) {
		if (!is_barrier)
			return true;
		if (q->next_ordered == QUEUE_ORDERED_NONE) {
			blk_dequeue_request(rq);
			__blk_end_request_all(rq, -EOPNOTSUPP);
			*rqp = nullptr;
			return false;
		}
		return start_ordered(q, rqp);
	}
	if (!blk_fs_request(rq) && rq != &q->pre_flush_rq && rq != &q->post_flush_rq)
		return true;
	// With tags the device keeps the order, so ordinary requests pass and just another barrier is
	// held back.
	if (q->ordered & QUEUE_ORDERED_BY_TAG) {
		if (is_barrier && rq != &q->bar_rq)
			*rqp = nullptr;
		return true;
	}
	// Requests older than the barrier count as the drain step and pass while it is due. Later ones
	// map to QUEUE_ORDSEQ_DONE and wait for the whole sequence.
	unsigned int step = blk_ordered_req_seq(rq), now = blk_ordered_cur_seq(q);
	WARN_ON(step < now);
	if (step > now)
		*rqp = nullptr;
	return true;
}

int blkdev_issue_flush(block_device *bdev, sector_t *error_sector)
{
	if (!queue_of(bdev))
		return -ENXIO;
	bio_wait wait;
	init_completion(&wait.done);
	bio *b = bio_alloc(GFP_KERNEL, 0);
	if (!b)
		return -ENOMEM;
	b->bi_end_io = flush_end_io;
	b->bi_bdev = bdev;
	b->bi_private = &wait;
	// The bio has no data, so start_ordered drops the write and the post-flush and leaves the
	// pre-flush, if the mode has one.
	submit_bio(DIR_WRITE_BARRIER, b);
	wait_for_completion(&wait.done);
	// Drivers report the sector that failed in the bio.
	if (error_sector)
		*error_sector = b->bi_sector;
	int ret = result_of(b);
	bio_put(b);
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_flush);

int blkdev_issue_discard(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, int flags)
{
	request_queue *q = queue_of(bdev);
	if (!q)
		return -ENXIO;
	sector_t most = q->limits.max_discard_sectors < 0x7FFFFF ? q->limits.max_discard_sectors : 0x7FFFFF;
	// A queue that declares discards but no size for them cannot take one.
	if (!queue_flag_is_set(q, QF_CAN_DISCARD) || !most)
		return -EOPNOTSUPP;
	const int rw = (flags & DISCARD_OPT_BARRIER) ? DIR_DISCARD_BARRIER : DIR_DISCARD;
	int ret = 0;
	// With a limit of 8, a range of 20 sectors goes out as 8, 8 and 4. An error stops the loop,
	// but chunks already submitted are not taken back.
	while (nr_sects && !ret) {
		sector_t n = nr_sects < most ? nr_sects : most;
		bio_wait wait;
		init_completion(&wait.done);
		ret = submit_discard(bdev, q, sector, n, gfp, rw, (flags & DISCARD_OPT_WAIT) ? &wait : nullptr);
		sector += n;
		nr_sects -= n;
	}
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_discard);
}
