// Request timeouts: one timer per queue, expiring at whole seconds, asks the driver what to do
// with every started request whose deadline passed; aborts take the same road.
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/elevator.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/printk.h>

namespace {

// Gives started requests a deadline and, when it passes, lets the driver complete the request,
// give it more time or leave it alone. REQ_ATOM_COMPLETE settles the race with normal completion:
// whoever sets it first owns the request, and claim_complete returns true to that caller alone.
// blk_add_timer links requests on the queue's timeout_list, and blk_rq_timed_out_timer walks that
// list under queue_lock and rearms the timer for deadlines still ahead.
bool claim_complete(request *req)
{
	return !(__atomic_fetch_or(&req->atomic_flags, 1UL << REQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST) &
		 (1UL << REQ_ATOM_COMPLETE));
}

void blk_rq_timed_out(request *req)
{
	request_queue *q = req->q;
	enum blk_eh_timer_return ret = q->rq_timed_out_fn(req);
	switch (ret) {
	case BLK_EH_HANDLED:
		__blk_complete_request(req);
		break;
	case BLK_EH_RESET_TIMER:
		// Cleared before blk_add_timer, which hits BUG on a set bit; a later completion can then
		// claim the request again.
		__atomic_and_fetch(&req->atomic_flags, ~(1UL << REQ_ATOM_COMPLETE), __ATOMIC_SEQ_CST);
		blk_add_timer(req);
		break;
	case BLK_EH_NOT_HANDLED:
		break;
	default:
		printk(KERN_ERR "block: bad eh return: %d\n", ret);
		break;
	}
}

}  // namespace

extern "C" {

void blk_delete_timer(request *req) { list_del_init(&req->timeout_list); }

void blk_add_timer(request *req)
{
	request_queue *q = req->q;
	if (!q->rq_timed_out_fn)
		return;
	BUG_ON(!list_empty(&req->timeout_list));
	BUG_ON(req->atomic_flags & (1UL << REQ_ATOM_COMPLETE));
	// A request without its own timeout takes the queue's default and keeps it.
	if (!req->timeout)
		req->timeout = q->rq_timeout;
	req->deadline = jiffies + req->timeout;
	list_add_tail(&req->timeout_list, &q->timeout_list);
	unsigned long expiry = round_jiffies_up(req->deadline);
	// The timer is only ever moved earlier here; a later deadline is picked up when the timer
	// fires and looks for the next one.
	if (!timer_pending(&q->timeout) || time_before(expiry, q->timeout.expires))
		mod_timer(&q->timeout, expiry);
}

void blk_rq_timed_out_timer(unsigned long data)
{
	request_queue *q = (request_queue *)data;
	unsigned long flags, next = 0;
	bool next_set = false;
	spin_lock_irqsave(q->queue_lock, flags);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &q->timeout_list)
	{
		request *rq = list_entry(pos, request, timeout_list);
		if (time_after_eq(jiffies, rq->deadline)) {
			// Unlinked before the driver is asked, since a reset goes through blk_add_timer, which
			// insists on an unlinked request. If the claim fails, normal completion already owns
			// the request.
			list_del_init(&rq->timeout_list);
			if (!claim_complete(rq))
				continue;
			blk_rq_timed_out(rq);
		} else if (!next_set || time_after(next, rq->deadline)) {
			next = rq->deadline;
			next_set = true;
		}
	}
	if (next_set)
		mod_timer(&q->timeout, round_jiffies_up(next));
	spin_unlock_irqrestore(q->queue_lock, flags);
}

void blk_abort_request(request *req)
{
	if (!claim_complete(req))
		return;
	blk_delete_timer(req);
	blk_rq_timed_out(req);
}

void blk_abort_queue(request_queue *q)
{
	if (!q->request_fn)
		return;
	unsigned long flags;
	list_head list;
	INIT_LIST_HEAD(&list);
	spin_lock_irqsave(q->queue_lock, flags);
	elv_abort_queue(q);
	// Walking a local list keeps requests that blk_add_timer puts back on the queue out of this
	// pass. Those already claimed by a completion are skipped and stay on the local list.
	list_splice_init(&q->timeout_list, &list);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &list)
	{
		request *rq = list_entry(pos, request, timeout_list);
		blk_abort_request(rq);
	}
	// Error handling may have put requests back on the list meanwhile.
	list_splice_init(&list, &q->timeout_list);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_abort_queue);
}
