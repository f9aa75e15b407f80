// Request queues: their life, request allocation with congestion and batching, the driver's
// dispatch calls, plugging, and the entry of bios into the queues.
#include <quorv/beancounter.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/bug.h>
#include <quorv/elevator.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/mempool.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/smp.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>
#include <trace/block.h>
#include <asm/irqflags.h>
#include <asm/smp.h>

// The request queue's tracepoints fired below (and the remap of a request, for stacking drivers).
DEFINE_TRACE(block_rq_issue)
DEFINE_TRACE(block_rq_requeue)
DEFINE_TRACE(block_bio_backmerge)
DEFINE_TRACE(block_bio_frontmerge)
DEFINE_TRACE(block_bio_queue)
DEFINE_TRACE(block_getrq)
DEFINE_TRACE(block_sleeprq)
DEFINE_TRACE(block_plug)
DEFINE_TRACE(block_unplug_timer)
DEFINE_TRACE(block_unplug_io)
DEFINE_TRACE(block_remap)
DEFINE_TRACE(block_rq_remap)

extern "C" {
// Carries a bio from submission to the driver. submit_bio accounts it, generic_make_request
// flattens nested submissions, and __make_request merges it into a queued request or allocates a
// new one. The driver's request_fn takes requests with blk_peek_request and blk_start_request, and
// __blk_put_request returns them to the pool and wakes waiting tasks. Request counts, the dispatch
// list and the plug change under q->queue_lock, which the allocators release part way. A plug
// delays request_fn so that requests can gather, and kblockd runs it once the timer expires.
workqueue_struct *kblockd_workqueue;
kmem_cache *request_cachep;
kmem_cache *blk_requestq_cachep;
}
EXPORT_SYMBOL(__tracepoint_block_remap);
EXPORT_SYMBOL(__tracepoint_block_rq_remap);

namespace {

// The static flag is shared by all queues, so the warning appears once per boot and not once per
// queue. The caller's flag change goes ahead either way.
void queue_lock_warn(request_queue *q)
{
	static bool warned;
	if ((!q->queue_lock || !spin_is_locked(q->queue_lock)) && !warned) {
		warned = true;
		WARN(1, "include/quorv/blkdev: queue flag changed without the queue lock\n");
	}
}

}  // namespace

extern "C" {

void queue_flag_set(unsigned int flag, request_queue *q)
{
	queue_lock_warn(q);
	q->queue_flags |= 1UL << flag;
}

void queue_flag_clear(unsigned int flag, request_queue *q)
{
	queue_lock_warn(q);
	q->queue_flags &= ~(1UL << flag);
}
EXPORT_SYMBOL(queue_flag_clear);

// Returns the old state. The test and the store are separate plain accesses, so it is the queue
// lock that makes them one step.
int queue_flag_test_and_set(unsigned int flag, request_queue *q)
{
	queue_lock_warn(q);
	if (queue_flag_is_set(q, flag))
		return 1;
	q->queue_flags |= 1UL << flag;
	return 0;
}

int queue_flag_test_and_clear(unsigned int flag, request_queue *q)
{
	queue_lock_warn(q);
	if (!queue_flag_is_set(q, flag))
		return 0;
	q->queue_flags &= ~(1UL << flag);
	return 1;
}

void blk_set_queue_full(request_queue *q, int sync)
{
	queue_flag_set(sync ? QF_SYNC_LIST_FULL : QF_ASYNC_LIST_FULL, q);
}

void blk_clear_queue_full(request_queue *q, int sync)
{
	queue_flag_clear(sync ? QF_SYNC_LIST_FULL : QF_ASYNC_LIST_FULL, q);
}

int kblockd_schedule_work(request_queue *, work_struct *work)
{
	return queue_work(kblockd_workqueue, work);
}

// The two marks lie apart so that the congested state does not flicker. With 128 requests it
// starts at 128 - 16 + 1 = 113 and ends below 128 - 16 - 8 - 1 = 103. The clamps serve tiny
// queues: 4 requests would give a start of 5, which is cut to 4, and 1 request would give an end
// of 0, which is raised to 1.
void blk_queue_congestion_threshold(request_queue *q)
{
	unsigned long n = q->nr_requests;
	unsigned long on = n - n / 8 + 1;
	q->nr_congestion_on = (unsigned int)(on > n ? n : on);
	long off = (long)n - (long)(n / 8) - (long)(n / 16) - 1;
	q->nr_congestion_off = (unsigned int)(off < 1 ? 1 : off);
}

// ---- Queue life ----

request_queue *blk_alloc_queue_node(gfp_t gfp, int node)
{
	request_queue *q = (request_queue *)kmem_cache_alloc(blk_requestq_cachep, gfp | GFP_ZERO);
	if (!q)
		return nullptr;
	q->backing_dev_info.unplug_io_fn = blk_backing_dev_unplug;
	q->backing_dev_info.unplug_io_data = q;
	q->backing_dev_info.ra_pages = 32;
	q->backing_dev_info.state = 0;
	q->backing_dev_info.capabilities = 4;
	q->backing_dev_info.name = "block";
	// The kobject is not set up yet, so a failure here frees the memory straight back to the
	// cache.
	if (bdi_init(&q->backing_dev_info)) {
		kmem_cache_free(blk_requestq_cachep, q);
		return nullptr;
	}
	q->node = node;
	init_timer_key(&q->unplug_timer);
	setup_timer(&q->timeout, blk_rq_timed_out_timer, (unsigned long)q);
	INIT_LIST_HEAD(&q->timeout_list);
	INIT_LIST_HEAD(&q->queue_head);
	INIT_LIST_HEAD(&q->tag_busy_list);
	INIT_WORK(&q->unplug_work, blk_unplug_work);
	kobject_init(&q->kobj, &blk_queue_ktype);
	mutex_init(&q->sysfs_lock);
	spin_lock_init(&q->__queue_lock);
	return q;
}
EXPORT_SYMBOL(blk_alloc_queue_node);

request_queue *blk_alloc_queue(gfp_t gfp) { return blk_alloc_queue_node(gfp, -1); }
EXPORT_SYMBOL(blk_alloc_queue);

request_queue *blk_init_queue_node(request_fn_proc *rfn, spinlock_t *lock, int node)
{
	request_queue *q = blk_alloc_queue_node(GFP_KERNEL, node);
	if (!q)
		return nullptr;
	request_list *rl = &q->rq;
	rl->count[0] = rl->count[1] = 0;
	rl->starved[0] = rl->starved[1] = 0;
	rl->elvpriv = 0;
	init_waitqueue_head(&rl->wait[0]);
	init_waitqueue_head(&rl->wait[1]);
	rl->rq_pool = mempool_create_node(QUEUE_MIN_REQUESTS, mempool_alloc_slab, mempool_free_slab,
					  request_cachep, node);
	if (!rl->rq_pool) {
		bdi_destroy(&q->backing_dev_info);
		kmem_cache_free(blk_requestq_cachep, q);
		return nullptr;
	}
	q->request_fn = rfn;
	q->prep_rq_fn = nullptr;
	q->unplug_fn = generic_unplug_device;
	q->queue_flags = QF_DEFAULT_SET;
	q->queue_lock = lock;
	blk_queue_make_request(q, __make_request);
	q->sg_reserved_size = INT_MAX;
	// The queue owns a request pool by now, so a failure drops the kobject reference and leaves
	// the freeing to the release function.
	if (elevator_init(q, nullptr)) {
		blk_put_queue(q);
		return nullptr;
	}
	blk_queue_congestion_threshold(q);
	return q;
}
EXPORT_SYMBOL(blk_init_queue_node);

request_queue *blk_init_queue(request_fn_proc *rfn, spinlock_t *lock)
{
	return blk_init_queue_node(rfn, lock, -1);
}
EXPORT_SYMBOL(blk_init_queue);

// Zero means success: a dying queue gives 1, and no reference is taken then.
int blk_get_queue(request_queue *q)
{
	if (queue_flag_is_set(q, QF_DYING))
		return 1;
	kobject_get(&q->kobj);
	return 0;
}
EXPORT_SYMBOL(blk_get_queue);

void blk_put_queue(request_queue *q) { kobject_put(&q->kobj); }
EXPORT_SYMBOL(blk_put_queue);

// May sleep. The unplug timer queues unplug_work, so the timer is stopped first; the other way
// round, a late tick could queue the work again after it was cancelled.
void blk_sync_queue(request_queue *q)
{
	del_timer_sync(&q->unplug_timer);
	del_timer_sync(&q->timeout);
	cancel_work_sync(&q->unplug_work);
}
EXPORT_SYMBOL(blk_sync_queue);

void blk_cleanup_queue(request_queue *q)
{
	blk_sync_queue(q);
	mutex_lock(&q->sysfs_lock);
	// From here on blk_get_queue refuses the queue and __generic_make_request ends new bios with
	// -EIO, before the elevator they would need is torn down.
	queue_flag_set_unlocked(QF_DYING, q);
	mutex_unlock(&q->sysfs_lock);
	if (q->elevator)
		elevator_exit(q->elevator);
	blk_put_queue(q);
}
EXPORT_SYMBOL(blk_cleanup_queue);

void blk_release_queue(kobject *kobj)
{
	request_queue *q = container_of(kobj, request_queue, kobj);
	// References can outlive blk_cleanup_queue, so the timers and the work are stopped again
	// before their memory goes.
	blk_sync_queue(q);
	__blk_queue_free_tags(q);
	blk_trace_shutdown(q);
	// A queue that came from blk_alloc_queue alone has no request pool.
	if (q->rq.rq_pool)
		mempool_destroy(q->rq.rq_pool);
	bdi_destroy(&q->backing_dev_info);
	kmem_cache_free(blk_requestq_cachep, q);
}

backing_dev_info *blk_get_backing_dev_info(block_device *bdev)
{
	request_queue *q = bdev->bd_disk ? bdev->bd_disk->queue : nullptr;
	return q ? &q->backing_dev_info : nullptr;
}
EXPORT_SYMBOL(blk_get_backing_dev_info);

// ---- Requests ----

void blk_rq_init(request_queue *q, request *rq)
{
	// Everything is wiped, so flags and end_io have to be set after this call, as get_request and
	// queue_flush do.
	__builtin_memset(rq, 0, sizeof(*rq));
	INIT_LIST_HEAD(&rq->queuelist);
	INIT_LIST_HEAD(&rq->timeout_list);
	INIT_LIST_HEAD(&rq->csd.list);
	// No CPU is chosen yet; a merge that still finds -1 takes the bio's choice.
	rq->cpu = -1;
	rq->q = q;
	rq->__sector = (sector_t)-1;
	INIT_HLIST_NODE(&rq->hash);
	rq->rb_node.rb_parent_color = (unsigned long)&rq->rb_node;  // an empty node
	rq->cmd = rq->__cmd;
	rq->cmd_len = BLK_MAX_CDB;
	rq->tag = -1;
	rq->ref_count = 1;
	rq->start_time = jiffies;
}
EXPORT_SYMBOL(blk_rq_init);

}  // extern "C"

namespace {

// A task's context may take requests past a full queue for a while.
bool ioc_batching(request_queue *q, io_context *ioc)
{
	if (!ioc)
		return false;
	// A full batch counts at any time, so a task that has just been given one can use it however
	// late it runs. With nr_batching at 32, a count of 32 passes, 31 passes until QUEUE_BATCH_TIME
	// after last_waited, and 0 fails.
	return ioc->nr_batch_requests == (int)q->nr_batching ||
	       (ioc->nr_batch_requests > 0 && time_before(jiffies, ioc->last_waited + QUEUE_BATCH_TIME));
}

void ioc_set_batching(request_queue *q, io_context *ioc)
{
	// A batch still running is not refilled, or a busy task could renew its allowance without end.
	if (!ioc || ioc_batching(q, ioc))
		return;
	ioc->nr_batch_requests = (int)q->nr_batching;
	ioc->last_waited = jiffies;
}

// The count has already been lowered when this runs. With 128 requests allowed, a count of 127
// wakes a waiter and clears the full flag, and a count of 102 ends congestion.
void __freed_request(request_queue *q, int sync)
{
	request_list *rl = &q->rq;
	if ((unsigned int)rl->count[sync] < q->nr_congestion_off)
		clear_bdi_congested(&q->backing_dev_info, sync);
	if ((unsigned long)rl->count[sync] + 1 <= q->nr_requests) {
		if (waitqueue_active(&rl->wait[sync]))
			wake_up(&rl->wait[sync]);
		blk_clear_queue_full(q, sync);
	}
}

void freed_request(request_queue *q, int sync, int priv)
{
	request_list *rl = &q->rq;
	rl->count[sync]--;
	if (priv)
		rl->elvpriv--;
	__freed_request(q, sync);
	if (rl->starved[sync ^ 1])
		__freed_request(q, sync ^ 1);
}

// Queue lock held, interrupts off; returns with it released on success, held on failure.
request *get_request(request_queue *q, unsigned int rw_flags, bio *b, gfp_t gfp)
{
	request_list *rl = &q->rq;
	// Reads count as sync even without the flag. The result, 0 or 1, picks the count, the wait
	// queue and the congestion state.
	const int is_sync = !(rw_flags & 1) || (rw_flags & REQ_RW_SYNC);
	io_context *ioc = nullptr;
	request *rq = nullptr;
	int may_queue = elv_may_queue(q, (int)rw_flags);
	if (may_queue == ELV_MQUEUE_NO)
		goto rq_starved;
	if ((unsigned int)rl->count[is_sync] + 1 >= q->nr_congestion_on) {
		// The task that takes the last regular slot marks the queue full and becomes a batcher.
		// With 128 requests allowed that happens at a count of 127; a later task without a batch
		// is turned away unless the scheduler insists.
		if ((unsigned long)rl->count[is_sync] + 1 >= q->nr_requests) {
			ioc = current_io_context(GFP_ATOMIC, q->node);
			if (!blk_queue_full(q, is_sync)) {
				ioc_set_batching(q, ioc);
				blk_set_queue_full(q, is_sync);
			} else if (may_queue != ELV_MQUEUE_MUST && !ioc_batching(q, ioc)) {
				// Not marked as starved, because this direction has requests out and their release
				// will wake waiters.
				return nullptr;
			}
		}
		set_bdi_congested(&q->backing_dev_info, is_sync);
	}
	// Past the limit a batcher may go, but never more than half again.
	if ((unsigned long)rl->count[is_sync] >= 3 * q->nr_requests / 2)
		return nullptr;
	{
		// The slot is counted before the lock is dropped, since mempool_alloc may sleep and others
		// must see the slot as taken.
		rl->count[is_sync]++;
		rl->starved[is_sync] = 0;
		// While the scheduler is being switched, new requests get no scheduler data. elvpriv
		// counts those that do, and REQ_ELVPRIV records it on the request so that the release
		// matches.
		const int priv = !queue_flag_is_set(q, QF_SCHED_SWITCHING);
		if (priv)
			rl->elvpriv++;
		if (queue_flag_is_set(q, QF_ACCOUNT_IO))
			rw_flags |= REQ_IO_STAT;
		spin_unlock_irq(q->queue_lock);

		rq = (request *)mempool_alloc(rl->rq_pool, gfp);
		if (rq) {
			blk_rq_init(q, rq);
			rq->cmd_flags = rw_flags | REQ_ALLOCED;
			if (priv) {
				if (elv_set_request(q, rq, gfp)) {
					mempool_free(rq, rl->rq_pool);
					rq = nullptr;
				} else {
					rq->cmd_flags |= REQ_ELVPRIV;
				}
			}
		}
		if (!rq) {
			// Gives the reserved slot back. The lock is needed for that and stays held, as callers
			// expect after a failure.
			spin_lock_irq(q->queue_lock);
			freed_request(q, is_sync, priv);
			goto rq_starved;
		}
		// ioc is looked up just near the limit, so requests taken while there is room use up no
		// batch credit.
		if (ioc_batching(q, ioc))
			ioc->nr_batch_requests--;
		trace_block_getrq(q, b, (int)(rw_flags & 1));
		return rq;
	}

rq_starved:
	// With nothing out in this direction, no release of its own would wake a waiter. The flag
	// makes freed_request do it when a request of the other direction is freed.
	if (!rl->count[is_sync])
		rl->starved[is_sync] = 1;
	return nullptr;
}

// Queue lock held; never fails; returns with the lock released.
request *get_request_wait(request_queue *q, unsigned int rw_flags, bio *b)
{
	const int is_sync = !(rw_flags & 1) || (rw_flags & REQ_RW_SYNC);
	request *rq = get_request(q, rw_flags, b, GFP_NOIO);
	while (!rq) {
		request_list *rl = &q->rq;
		DEFINE_WAIT(wait);
		// The task joins the wait queue before the lock is dropped, so a request freed in between
		// is not missed. An exclusive wait means one wake-up rouses one such task and not the
		// whole crowd.
		prepare_to_wait_exclusive(&rl->wait[is_sync], &wait, TASK_UNINTERRUPTIBLE);
		trace_block_sleeprq(q, b, (int)(rw_flags & 1));
		// Requests held behind a plug cannot complete and free their slots, so they are pushed to
		// the driver before sleeping.
		__generic_unplug_device(q);
		spin_unlock_irq(q->queue_lock);
		io_schedule();
		// Having slept, the task gets a batch, which lets it past the full mark that turned it
		// away.
		ioc_set_batching(q, current_io_context(GFP_NOIO, q->node));
		spin_lock_irq(q->queue_lock);
		finish_wait(&rl->wait[is_sync], &wait);
		rq = get_request(q, rw_flags, b, GFP_NOIO);
	}
	return rq;
}

}  // namespace

extern "C" {

// Interrupts must be on at entry, because the lock is released with spin_unlock_irq. With GFP_WAIT
// the call waits until it has a request and allocates with GFP_NOIO, whatever else gfp holds;
// without it the result can be null.
request *blk_get_request(request_queue *q, int rw, gfp_t gfp)
{
	BUG_ON(rw != READ && rw != WRITE);
	spin_lock_irq(q->queue_lock);
	request *rq;
	if (gfp & GFP_WAIT) {
		rq = get_request_wait(q, (unsigned int)rw, nullptr);
	} else {
		rq = get_request(q, (unsigned int)rw, nullptr, gfp);
		// get_request drops the lock on success but not on failure.
		if (!rq)
			spin_unlock_irq(q->queue_lock);
	}
	return rq;
}
EXPORT_SYMBOL(blk_get_request);

void __blk_put_request(request_queue *q, request *req)
{
	if (!q)
		return;
	// The caller holds the queue lock and gives up its reference; just the last one goes further.
	// Requests without REQ_ALLOCED, such as the barrier proxies inside the queue, did not come
	// from the pool, so they are neither freed nor counted.
	if (--req->ref_count)
		return;
	elv_completed_request(q, req);
	WARN_ON(req->bio != nullptr);
	if (req->cmd_flags & REQ_ALLOCED) {
		// Both are read now because the request must not be touched after mempool_free.
		const int is_sync = rq_is_sync(req) != 0;
		const int priv = (req->cmd_flags & REQ_ELVPRIV) != 0;
		BUG_ON(!list_empty(&req->queuelist));
		BUG_ON(!hlist_unhashed(&req->hash));
		if (priv)
			elv_put_request(q, req);
		mempool_free(req, q->rq.rq_pool);
		freed_request(q, is_sync, priv);
	}
}
EXPORT_SYMBOL(__blk_put_request);

void blk_put_request(request *req)
{
	request_queue *q = req->q;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	__blk_put_request(q, req);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_put_request);

// ---- Dispatch ----

void blk_dequeue_request(request *rq)
{
	request_queue *q = rq->q;
	BUG_ON(list_empty(&rq->queuelist));
	BUG_ON(!hlist_unhashed(&rq->hash));
	list_del_init(&rq->queuelist);
	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]++;
		// The fifth request in flight shows that the device takes several at once, and
		// queue_should_plug then stops plugging it if it is non-rotational.
		if (!queue_flag_is_set(q, QF_DEVICE_QUEUEING) && q->in_flight[0] + q->in_flight[1] > 4)
			__atomic_or_fetch(&q->queue_flags, 1UL << QF_DEVICE_QUEUEING, __ATOMIC_SEQ_CST);
	}
}

void blk_start_request(request *req)
{
	blk_dequeue_request(req);
	// The residue starts as the full length, as nothing has been transferred yet.
	req->resid_len = blk_rq_bytes(req);
	if (req->next_rq)
		req->next_rq->resid_len = blk_rq_bytes(req->next_rq);
	blk_add_timer(req);
}
EXPORT_SYMBOL(blk_start_request);

// The request stays on the dispatch list until blk_start_request takes it off, so repeated calls
// can see the same one. The queue lock is held throughout.
request *blk_peek_request(request_queue *q)
{
	request *rq;
	for (;;) {
		if (!list_empty(&q->queue_head)) {
			rq = list_first_entry(&q->queue_head, request, queuelist);
			// The ordered sequence may replace the head by a step of its own, or hold it.
			if (!blk_do_ordered(q, &rq))
				continue;
			if (!rq)
				return nullptr;
		} else {
			// With the dispatch list empty, the scheduler is asked to move something onto it. A
			// non-zero answer means it did, so the loop looks again.
			if (!q->elevator || !q->elevator->ops->elevator_dispatch_fn(q, 0))
				return nullptr;
			continue;
		}
		// REQ_STARTED makes the activation hook and the trace run once, even when the driver peeks
		// at the same head several times.
		if (!(rq->cmd_flags & REQ_STARTED)) {
			if (rq->cmd_flags & REQ_SORTED) {
				elevator_ops *ops = q->elevator->ops;
				if (ops->elevator_activate_req_fn)
					ops->elevator_activate_req_fn(q, rq);
			}
			rq->cmd_flags |= REQ_STARTED;
			trace_block_rq_issue(q, rq);
		}
		if (!q->boundary_rq || q->boundary_rq == rq) {
			q->end_sector = rq_hash_key(rq);
			q->boundary_rq = nullptr;
		}
		if (rq->cmd_flags & REQ_DONTPREP)
			return rq;
		bool drained = false;
		if (q->dma_drain_size && blk_rq_bytes(rq)) {
			// Room for the driver's drain buffer. A deferred request gives the segment back below,
			// since the next peek would add it again.
			rq->nr_phys_segments++;
			drained = true;
		}
		if (!q->prep_rq_fn)
			return rq;
		int ret = q->prep_rq_fn(q, rq);
		if (ret == BLKPREP_OK)
			return rq;
		if (ret == BLKPREP_DEFER) {
			if (drained && !(rq->cmd_flags & REQ_DONTPREP))
				rq->nr_phys_segments--;
			return nullptr;
		}
		if (ret == BLKPREP_KILL) {
			rq->cmd_flags |= REQ_QUIET;
			// Started first, so that it is off the dispatch list when it is ended. The loop then
			// goes on to the next request instead of returning the failure.
			blk_start_request(rq);
			__blk_end_request_all(rq, -EIO);
			continue;
		}
		printk(KERN_ERR "%s: bad return=%d\n", "blk_peek_request", ret);
		return rq;
	}
}
EXPORT_SYMBOL(blk_peek_request);

request *blk_fetch_request(request_queue *q)
{
	request *rq = blk_peek_request(q);
	if (rq)
		blk_start_request(rq);
	return rq;
}
EXPORT_SYMBOL(blk_fetch_request);

void blk_requeue_request(request_queue *q, request *rq)
{
	blk_delete_timer(rq);
	if (blk_rq_tagged(rq))
		blk_queue_end_tag(q, rq);
	// The mark belongs to the run now abandoned; left set, it would keep the next completion or
	// timeout from claiming the request.
	__atomic_and_fetch(&rq->atomic_flags, ~(1UL << REQ_ATOM_COMPLETE), __ATOMIC_SEQ_CST);
	BUG_ON(!list_empty(&rq->queuelist));
	trace_block_rq_requeue(q, rq);
	elv_requeue_request(q, rq);
}
EXPORT_SYMBOL(blk_requeue_request);

void blk_insert_request(request_queue *q, request *rq, int at_head, void *data)
{
	rq->cmd_type = REQ_TYPE_SPECIAL;
	rq->special = data;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	// A request sent again with new contents gives its old tag back first.
	if (blk_rq_tagged(rq))
		blk_queue_end_tag(q, rq);
	drive_stat_acct(rq, 1);
	__elv_add_request(q, rq, at_head ? ELV_INSERT_AT_HEAD : ELV_INSERT_AT_TAIL, 0);
	// Removes a plug if there is one, so the driver sees the request at once unless the queue is
	// stopped.
	__blk_run_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_insert_request);

void __blk_run_queue(request_queue *q)
{
	blk_remove_plug(q);
	if (blk_queue_stopped(q))
		return;
	if (elv_queue_empty(q))
		return;
	if (queue_flag_test_and_set(QF_IN_REQUEST_FN, q)) {
		// Never recurse into the driver: run again from kblockd.
		queue_flag_set(QF_PLUGGED, q);
		// The plugged flag set above is needed for this: the work calls unplug_fn, and
		// generic_unplug_device does nothing for a queue that is not plugged.
		kblockd_schedule_work(q, &q->unplug_work);
		return;
	}
	q->request_fn(q);
	queue_flag_clear(QF_IN_REQUEST_FN, q);
}
EXPORT_SYMBOL(__blk_run_queue);

void blk_run_queue(request_queue *q)
{
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	__blk_run_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_run_queue);

// Needs the queue lock. Requests can still be added, but plugging, unplugging and __blk_run_queue
// return without calling the driver until blk_start_queue clears the flag.
void blk_stop_queue(request_queue *q)
{
	blk_remove_plug(q);
	queue_flag_set(QF_STOPPED, q);
}
EXPORT_SYMBOL(blk_stop_queue);

void blk_start_queue(request_queue *q)
{
	WARN_ON(!irqs_disabled());
	queue_flag_clear(QF_STOPPED, q);
	__blk_run_queue(q);
}
EXPORT_SYMBOL(blk_start_queue);

int blk_lld_busy(request_queue *q) { return q->lld_busy_fn ? q->lld_busy_fn(q) : 0; }
EXPORT_SYMBOL(blk_lld_busy);

void blk_dump_rq_flags(request *rq, const char *msg)
{
	printk(KERN_INFO "%s: dev %s: type=%x, flags=%x\n", msg,
	       rq->rq_disk ? rq->rq_disk->disk_name : "?", rq->cmd_type, rq->cmd_flags);
	printk(KERN_INFO "  sector %llu, nr/cnr %u/%u\n", (unsigned long long)blk_rq_pos(rq),
	       blk_rq_sectors(rq), blk_rq_cur_sectors(rq));
	printk(KERN_INFO "  bio %p, biotail %p, buffer %p, len %u\n", rq->bio, rq->biotail, rq->buffer,
	       blk_rq_bytes(rq));
	if (blk_pc_request(rq)) {
		printk(KERN_INFO "  cdb: ");
		for (int bit = 0; bit < BLK_MAX_CDB; bit++)
			printk("%02x ", rq->cmd[bit]);
		printk("\n");
	}
}
EXPORT_SYMBOL(blk_dump_rq_flags);

unsigned int blk_rq_cur_bytes(const request *rq)
{
	if (!rq->bio)
		return 0;
	return bio_cur_bytes(rq->bio);
}

// ---- Plugging ----

void blk_plug_device(request_queue *q)
{
	WARN_ON(!irqs_disabled());
	// A stopped queue needs no timer, because blk_start_queue runs it anyway.
	if (blk_queue_stopped(q))
		return;
	// Just the call that sets the plug arms the timer, so later requests do not push the deadline
	// back.
	if (!queue_flag_test_and_set(QF_PLUGGED, q)) {
		mod_timer(&q->unplug_timer, jiffies + q->unplug_delay);
		trace_block_plug(q);
	}
}

void blk_plug_device_unlocked(request_queue *q)
{
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_plug_device(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
}

// Returns 1 if there was a plug to remove. del_timer does not wait for a handler that is already
// running, so a late unplug_work may still find the queue unplugged.
int blk_remove_plug(request_queue *q)
{
	WARN_ON(!irqs_disabled());
	if (!queue_flag_test_and_clear(QF_PLUGGED, q))
		return 0;
	del_timer(&q->unplug_timer);
	return 1;
}

void __generic_unplug_device(request_queue *q)
{
	if (blk_queue_stopped(q))
		return;
	// A rotational queue goes on only if it was plugged. A non-rotational one runs regardless,
	// since queue_should_plug may have kept it from being plugged.
	if (!blk_remove_plug(q) && !blk_queue_nonrot(q))
		return;
	q->request_fn(q);
}

void generic_unplug_device(request_queue *q)
{
	// A cheap look without the lock, to spare idle queues; the flag is tested again once the lock
	// is held.
	if (blk_queue_plugged(q)) {
		spin_lock_irq(q->queue_lock);
		__generic_unplug_device(q);
		spin_unlock_irq(q->queue_lock);
	}
}

void blk_unplug(request_queue *q)
{
	if (q->unplug_fn) {
		trace_block_unplug_io(q);
		q->unplug_fn(q);
	}
}
EXPORT_SYMBOL(blk_unplug);

void blk_backing_dev_unplug(backing_dev_info *bdi, page *)
{
	blk_unplug((request_queue *)bdi->unplug_io_data);
}

void blk_unplug_work(work_struct *work)
{
	request_queue *q = container_of(work, request_queue, unplug_work);
	trace_block_unplug_io(q);
	q->unplug_fn(q);
}

// Runs in timer context, so the driver is not called from here; kblockd calls it from a task.
void blk_unplug_timeout(unsigned long data)
{
	request_queue *q = (request_queue *)data;
	trace_block_unplug_timer(q);
	kblockd_schedule_work(q, &q->unplug_work);
}

// ---- Bios into requests ----

void blk_rq_bio_prep(request_queue *q, request *rq, bio *b)
{
	rq->cmd_flags |= b->bi_rw & REQ_RW;
	// A bio without data, such as an empty flush, leaves the segment count and buffer as they
	// were.
	if (bio_has_data(b)) {
		rq->nr_phys_segments = (u16)bio_phys_segments(q, b);
		rq->buffer = bio_data(b);
	}
	rq->__data_len = b->bi_size;
	// Head and tail are the same bio, so this takes a single one; blk_rq_append_bio chains the
	// others.
	rq->bio = rq->biotail = b;
	if (b->bi_bdev)
		rq->rq_disk = b->bi_bdev->bd_disk;
}

void init_request_from_bio(request *req, bio *b)
{
	req->cpu = (int)b->bi_comp_cpu;
	req->cmd_type = REQ_TYPE_FS;
	// Read-ahead is optional, so it fails fast in every way. Other bios pass on their own bits,
	// which works because bi_rw and cmd_flags keep them at the same positions.
	if (bio_rw_flagged(b, BIO_RW_AHEAD))
		req->cmd_flags |= REQ_FAILFAST_MASK;
	else
		req->cmd_flags |= b->bi_rw & REQ_FAILFAST_MASK;
	if (bio_rw_flagged(b, BIO_RW_DISCARD)) {
		req->cmd_flags |= REQ_DISCARD;
		// A discard barrier gets the soft flag in place of the hard one that other barriers carry.
		if (bio_rw_flagged(b, BIO_RW_BARRIER))
			req->cmd_flags |= REQ_SOFTBARRIER;
	} else if (bio_rw_flagged(b, BIO_RW_BARRIER)) {
		req->cmd_flags |= REQ_HARDBARRIER;
	}
	if (bio_rw_flagged(b, BIO_RW_SYNCIO))
		req->cmd_flags |= REQ_RW_SYNC;
	if (bio_rw_flagged(b, BIO_RW_META))
		req->cmd_flags |= REQ_RW_META;
	if (bio_rw_flagged(b, BIO_RW_NOIDLE))
		req->cmd_flags |= REQ_NOIDLE;
	req->errors = 0;
	req->__sector = b->bi_sector;
	req->ioprio = bio_prio(b);
	blk_rq_bio_prep(req->q, req, b);
}

}  // extern "C"

namespace {

// Waiting for neighbours to merge with pays where seeks are costly or the device takes few
// commands at a time. A non-rotational device that queues commands gets its requests at once.
bool queue_should_plug(request_queue *q)
{
	return !(blk_queue_nonrot(q) && queue_flag_is_set(q, QF_DEVICE_QUEUEING));
}

int first_cpu_of_group()
{
	const cpumask *m = cpu_coregroup_mask(smp_processor_id());
	unsigned int cpu = cpumask_first(m);
	// An empty mask gives a number at or past nr_cpu_ids, and the current CPU is used then. The
	// caller has interrupts off, so the task cannot change CPU in between.
	return cpu < nr_cpu_ids ? (int)cpu : smp_processor_id();
}

}  // namespace

extern "C" {

int __make_request(request_queue *q, bio *b)
{
	// These are read before bouncing, which may put a different bio in b.
	const bool unplug = bio_rw_flagged(b, BIO_RW_UNPLUG);
	const unsigned int ff = b->bi_rw & REQ_FAILFAST_MASK;
	const int bytes = (int)b->bi_size;
	request *req;
	if (bio_rw_flagged(b, BIO_RW_BARRIER) && q->next_ordered == QUEUE_ORDERED_NONE) {
		bio_endio(b, -EOPNOTSUPP);
		return 0;
	}
	blk_queue_bounce(q, &b);
	spin_lock_irq(q->queue_lock);
	// A barrier is not merged, as joining an older request would move it ahead of its place in the
	// order.
	if (!bio_rw_flagged(b, BIO_RW_BARRIER) && !elv_queue_empty(q)) {
		int el_ret = elv_merge(q, &req, b);
		if (el_ret == ELV_MERGE_BACK) {
			BUG_ON(!rq_mergeable(req));
			if (ll_back_merge_fn(q, req, b)) {
				trace_block_bio_backmerge(q, b);
				if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff)
					blk_rq_set_mixed_merge(req);
				req->biotail->bi_next = b;
				req->biotail = b;
				req->__data_len += bytes;
				req->ioprio = (u16)ioprio_best(req->ioprio, bio_prio(b));
				if (req->cpu == -1)
					req->cpu = (int)b->bi_comp_cpu;
				drive_stat_acct(req, 0);
				// Growing may have closed the gap to the next request: 8 sectors at 100 plus a bio
				// of 8 at 108 now touch a request at 116. The scheduler is told of the growth here
				// only if those two were not joined.
				if (!attempt_back_merge(q, req))
					elv_merged_request(q, req, el_ret);
				goto out;
			}
		} else if (el_ret == ELV_MERGE_FRONT) {
			BUG_ON(!rq_mergeable(req));
			if (ll_front_merge_fn(q, req, b)) {
				trace_block_bio_frontmerge(q, b);
				if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff) {
					blk_rq_set_mixed_merge(req);
					// The request's own fail-fast bits follow its first bio, which is b from now
					// on.
					req->cmd_flags &= ~REQ_FAILFAST_MASK;
					req->cmd_flags |= ff;
				}
				b->bi_next = req->bio;
				req->bio = b;
				req->buffer = bio_data(b);
				// The start moves back to the new bio: one of 8 sectors at 92 turns a start of 100
				// into 92.
				req->__sector = b->bi_sector;
				req->__data_len += bytes;
				req->ioprio = (u16)ioprio_best(req->ioprio, bio_prio(b));
				if (req->cpu == -1)
					req->cpu = (int)b->bi_comp_cpu;
				drive_stat_acct(req, 0);
				if (!attempt_front_merge(q, req))
					elv_merged_request(q, req, el_ret);
				goto out;
			}
		}
	}
	{
		unsigned int rw_flags = bio_data_dir(b);
		if (bio_rw_flagged(b, BIO_RW_SYNCIO))
			rw_flags |= REQ_RW_SYNC;
		// Returns with the lock released and may have slept, so the queue can have changed. The
		// lock is taken again below, but a merge is not tried a second time.
		req = get_request_wait(q, rw_flags, b);
		init_request_from_bio(req, b);
		spin_lock_irq(q->queue_lock);
		if (queue_flag_is_set(q, QF_COMPLETE_ON_SUBMITTER) || bio_flagged(b, BIO_STATE_CPU_AFFINE))
			req->cpu = first_cpu_of_group();
		// Tested before the insertion, so the first request on an empty queue sets the plug and
		// those after it can gather behind it.
		if (queue_should_plug(q) && elv_queue_empty(q))
			blk_plug_device(q);
		drive_stat_acct(req, 1);
		__elv_add_request(q, req, ELV_INSERT_SORTED, 0);
	}
out:
	// Reached with the lock held from the merges as well as from the insertion. A sender that
	// asked for unplugging does not wait for the timer.
	if (unplug || !queue_should_plug(q))
		__generic_unplug_device(q);
	spin_unlock_irq(q->queue_lock);
	return 0;
}

int blk_rq_append_bio(request_queue *q, request *rq, bio *b)
{
	if (!rq->bio) {
		blk_rq_bio_prep(q, rq, b);
		return 0;
	}
	// A refused merge leaves the request and the bio's link as they were, so the caller still owns
	// the bio.
	if (!ll_back_merge_fn(q, rq, b))
		return -EINVAL;
	rq->biotail->bi_next = b;
	rq->biotail = b;
	rq->__data_len += b->bi_size;
	return 0;
}

request *blk_make_request(request_queue *q, bio *b, gfp_t gfp)
{
	request *rq = blk_get_request(q, bio_data_dir(b), gfp);
	if (!rq)
		return (request *)ERR_PTR(-ENOMEM);
	for (; b; b = b->bi_next) {
		// Bouncing may replace this pointer with a copy, while b stays on the original chain to
		// reach the next bio. Failures come back as error pointers, not null.
		bio *bounce_bio = b;
		blk_queue_bounce(q, &bounce_bio);
		int ret = blk_rq_append_bio(q, rq, bounce_bio);
		if (ret) {
			blk_put_request(rq);
			return (request *)ERR_PTR(ret);
		}
	}
	return rq;
}
EXPORT_SYMBOL(blk_make_request);

}  // extern "C"

namespace {

// The device's size in sectors, 0 when unknown.
u64 bdev_sectors(block_device *bdev)
{
	if (bdev->bd_part)
		return bdev->bd_part->nr_sects;
	return bdev->bd_inode ? (u64)bdev->bd_inode->i_size >> 9 : 0;
}

const char *bdev_name_of(block_device *bdev, char *buf)
{
	if (bdev->bd_disk)
		return disk_name(bdev->bd_disk, bdev->bd_part ? bdev->bd_part->partno : 0, buf);
	return __bdevname(bdev->bd_dev, buf);
}

bool bio_check_eod(bio *b, unsigned int nr_sectors)
{
	if (!nr_sectors)
		return false;
	u64 maxsector = bdev_sectors(b->bi_bdev);
	if (maxsector) {
		sector_t sector = b->bi_sector;
		// Written as a subtraction so that a huge sector cannot wrap the sum. On 1000 sectors, 8
		// at 992 pass because 1000 - 8 is not below 992, and 8 at 993 fail. The first test keeps
		// the subtraction itself from going below zero.
		if (maxsector < nr_sectors || maxsector - nr_sectors < sector) {
			char name[BDEVNAME_SIZE];
			printk(KERN_INFO "attempt to access beyond end of device\n");
			printk(KERN_INFO "%s: rw=%ld, want=%Lu, limit=%Lu\n", bdev_name_of(b->bi_bdev, name),
			       (long)b->bi_rw, (unsigned long long)(sector + nr_sectors),
			       (unsigned long long)maxsector);
			__atomic_or_fetch(&b->bi_flags, 1UL << BIO_STATE_PAST_END, __ATOMIC_SEQ_CST);
			return true;
		}
	}
	return false;
}

void blk_partition_remap(bio *b)
{
	block_device *bdev = b->bi_bdev;
	// Moves the bio from the partition to the whole disk: sector 10 of a partition starting at
	// 2048 becomes 2058. Bios without sectors keep their device, as they have no position to
	// shift.
	if (bio_sectors(b) && bdev->bd_contains && bdev != bdev->bd_contains && bdev->bd_part) {
		b->bi_sector += bdev->bd_part->start_sect;
		b->bi_bdev = bdev->bd_contains;
		trace_block_remap(b->bi_bdev->bd_disk ? b->bi_bdev->bd_disk->queue : nullptr, b,
				  bdev->bd_dev, b->bi_sector - bdev->bd_part->start_sect);
	}
}

void __generic_make_request(bio *b)
{
	const unsigned int nr_sectors = bio_sectors(b);
	int err = -EIO;
	cond_resched();
	sector_t old_sector = (sector_t)-1;
	u32 old_dev = 0;
	// Checks against the partition's size; the same check inside the loop runs after the remap and
	// so against the whole disk.
	if (bio_check_eod(b, nr_sectors))
		goto end_io;
	for (;;) {
		request_queue *q = b->bi_bdev->bd_disk ? b->bi_bdev->bd_disk->queue : nullptr;
		if (!q) {
			char name[BDEVNAME_SIZE];
			printk(KERN_ERR "generic_make_request: Trying to access nonexistent block-device %s (%Lu)\n",
			       bdev_name_of(b->bi_bdev, name), (unsigned long long)b->bi_sector);
			goto end_io;
		}
		// Discards are exempt, since their size is a range to drop and not data to transfer;
		// blkdev_issue_discard applies the discard limit.
		if (!bio_rw_flagged(b, BIO_RW_DISCARD) && nr_sectors > q->limits.max_hw_sectors) {
			char name[BDEVNAME_SIZE];
			printk(KERN_ERR "bio too big device %s (%u > %u)\n", bdev_name_of(b->bi_bdev, name),
			       nr_sectors, q->limits.max_hw_sectors);
			goto end_io;
		}
		if (queue_flag_is_set(q, QF_DYING))
			goto end_io;
		blk_partition_remap(b);
		if (bio_integrity_enabled(b) && bio_integrity_prep(b))
			goto end_io;
		// A stacked device sent it on: where it came from.
		if (old_sector != (sector_t)-1)
			trace_block_remap(q, b, old_dev, old_sector);
		old_sector = b->bi_sector;
		old_dev = b->bi_bdev->bd_dev;
		if (bio_check_eod(b, nr_sectors))
			goto end_io;
		if (bio_rw_flagged(b, BIO_RW_DISCARD) && !queue_flag_is_set(q, QF_CAN_DISCARD)) {
			err = -EOPNOTSUPP;
			goto end_io;
		}
		trace_block_bio_queue(q, b);
		// Zero means the bio was taken. Any other value means a stacked driver pointed it at
		// another device or sector, so the loop checks it again against the new target.
		if (!q->make_request_fn(q, b))
			return;
	}
end_io:
	bio_endio(b, err);
}

}  // namespace

extern "C" {

void generic_make_request(bio *b)
{
	task_struct *tsk = current;
	if (tsk->bio_tail) {
		// A submission is running on this task: queue behind it instead of recursing.
		*tsk->bio_tail = b;
		b->bi_next = nullptr;
		tsk->bio_tail = &b->bi_next;
		return;
	}
	BUG_ON(b->bi_next);
	do {
		// If the driver for bio A submits B and C, both land on this list while A's call is still
		// running; afterwards B is taken, then C, so the stack does not grow with the depth of
		// stacked devices. When the list runs empty the tail goes back to its head, ready for the
		// next nested bio.
		tsk->bio_list = b->bi_next;
		if (!tsk->bio_list)
			tsk->bio_tail = &tsk->bio_list;
		else
			b->bi_next = nullptr;
		__generic_make_request(b);
		b = tsk->bio_list;
	} while (b);
	// A null tail marks the task as idle, so the next submission runs directly again.
	tsk->bio_tail = nullptr;
}

void submit_bio(int rw, bio *b)
{
	const unsigned int count = bio_sectors(b);
	b->bi_rw |= (unsigned long)rw;
	// Bios without data, such as empty flushes, are not accounted.
	if (bio_has_data(b)) {
		if (rw & WRITE) {
			count_vm_events(PGPGOUT, count);
		} else {
			// A read is charged to the current task here; a write just adds to the page-out count.
			ub_io_account_read(b->bi_size);
			current->ioac.read_bytes += b->bi_size;
			count_vm_events(PGPGIN, count);
		}
		if (block_dump) {
			char name[BDEVNAME_SIZE];
			printk(KERN_DEBUG "%s(%d): %s block %Lu on %s\n", current->comm, current->pid,
			       (rw & WRITE) ? "WRITE" : "READ", (unsigned long long)b->bi_sector,
			       bdev_name_of(b->bi_bdev, name));
		}
	}
	// The bio may have completed by the time this returns, so a caller that wants to look at it
	// must hold its own reference, as submit_discard does.
	generic_make_request(b);
}
EXPORT_SYMBOL(submit_bio);

// ---- Start-up ----

int __init blk_dev_init(void)
{
	kblockd_workqueue = create_workqueue("kblockd");
	if (!kblockd_workqueue)
		panic("Failed to create kblockd\n");
	// SLAB_PANIC stops the boot if a cache cannot be made, so neither result is tested.
	request_cachep = kmem_cache_create("blkdev_requests", sizeof(request), 0, SLAB_PANIC, nullptr);
	blk_requestq_cachep =
		kmem_cache_create("blkdev_queue", sizeof(request_queue), 0, SLAB_PANIC, nullptr);
	return 0;
}
}
