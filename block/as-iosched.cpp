// The anticipatory scheduler: batches of one sync class at a time in one-way sector order, a
// per-class expiry bounding every request's wait, and, after a process's synchronous request
// completes, a few milliseconds of idling in anticipation of its next nearby request, decided
// from the process's think time and seek distance and from how often processes exit.
#include "as.h"

#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/elevator.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

constexpr unsigned long default_read_expire = 250 / 8;
constexpr unsigned long default_write_expire = 250 / 4;
constexpr unsigned long default_read_batch_expire = 250 / 2;
constexpr unsigned long default_write_batch_expire = 250 / 8;
constexpr unsigned long default_antic_expire = (250 / 150) ? 250 / 150 : 1;
constexpr sector_t maxback = 1024 * 1024;  // sectors
constexpr unsigned int backpenalty = 2;
constexpr unsigned long max_thinktime = 250 / 50 - 1;  // 4 jiffies
constexpr sector_t min_close = 8192;
constexpr unsigned long max_close_delay = 5;

enum arq_state {
	AS_RQ_NEW = 0,
	AS_RQ_QUEUED,
	AS_RQ_DISPATCHED,
	AS_RQ_PRESCHED,
	AS_RQ_REMOVED,
	AS_RQ_MERGED,
	AS_RQ_POSTSCHED,
};

enum anticipation_status {
	ANTIC_OFF = 0,
	ANTIC_WAIT_REQ,
	ANTIC_WAIT_NEXT,
	ANTIC_FINISHED,
};

struct as_data {
	request_queue *q;
	rb_root sort_list[2];
	list_head fifo_list[2];
	request *next_rq[2];
	sector_t last_sector[2];
	unsigned long exit_prob;
	unsigned long exit_no_coop;
	unsigned long new_ttime_total;
	unsigned long new_ttime_mean;
	u64 new_seek_total;
	sector_t new_seek_mean;
	unsigned long current_batch_expires;
	unsigned long last_check_fifo[2];
	int changed_batch;
	int new_batch;
	int batch_data_dir;
	int write_batch_count;
	int current_write_count;
	int write_batch_idled;
	enum anticipation_status antic_status;
	unsigned long antic_start;
	timer_list antic_timer;
	work_struct antic_work;
	struct io_context *io_context;
	int ioc_finished;
	int nr_dispatched;
	unsigned long fifo_expire[2];
	unsigned long batch_expire[2];
	unsigned long antic_expire;
};

int as_ioc_count;  // live per-process records

as_data *ad_of(request_queue *q) { return (as_data *)q->elevator->elevator_data; }
io_context *RQ_IOC(request *rq) { return (io_context *)rq->elevator_private; }
arq_state RQ_STATE(request *rq) { return (arq_state)(unsigned long)rq->elevator_private2; }
void RQ_SET_STATE(request *rq, arq_state s) { rq->elevator_private2 = (void *)(unsigned long)s; }
as_io_context *aic_of(io_context *ioc) { return ioc ? (as_io_context *)ioc->aic : nullptr; }
bool aic_flag(as_io_context *aic, int bit) { return aic->state & (1UL << bit); }
void aic_set(as_io_context *aic, int bit) { aic->state |= 1UL << bit; }
void aic_clear(as_io_context *aic, int bit) { aic->state &= ~(1UL << bit); }
bool antic_waiting(as_data *ad) { return ad->antic_status == ANTIC_WAIT_REQ || ad->antic_status == ANTIC_WAIT_NEXT; }

void free_as_io_context(as_io_context *aic)
{
	kfree(aic);
	__atomic_sub_fetch(&as_ioc_count, 1, __ATOMIC_SEQ_CST);
}

void as_trim(io_context *ioc)
{
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	if (ioc->aic)
		free_as_io_context((as_io_context *)ioc->aic);
	ioc->aic = nullptr;
	spin_unlock_irqrestore(&ioc->lock, flags);
}

void exit_as_io_context(as_io_context *aic)
{
	WARN_ON(!aic_flag(aic, AS_TASK_RUNNING));
	aic_clear(aic, AS_TASK_RUNNING);
}

as_io_context *alloc_as_io_context(void)
{
	as_io_context *aic = (as_io_context *)kzalloc(sizeof(*aic), GFP_ATOMIC);
	if (aic) {
		spin_lock_init(&aic->lock);
		aic->dtor = free_as_io_context;
		aic->exit = exit_as_io_context;
		aic->state = 1UL << AS_TASK_RUNNING;
		aic->last_end_request = jiffies;
		__atomic_add_fetch(&as_ioc_count, 1, __ATOMIC_SEQ_CST);
	}
	return aic;
}

// The caller's I/O context with its record; none without memory.
io_context *as_get_io_context(int node)
{
	io_context *ioc = get_io_context(GFP_ATOMIC, node);
	if (ioc && !ioc->aic) {
		ioc->aic = alloc_as_io_context();
		if (!ioc->aic) {
			put_io_context(ioc);
			ioc = nullptr;
		}
	}
	return ioc;
}

void as_put_io_context(request *rq)
{
	io_context *ioc = RQ_IOC(rq);
	if (!ioc)
		return;
	as_io_context *aic = aic_of(ioc);
	if (rq_is_sync(rq) && aic) {
		unsigned long flags;
		spin_lock_irqsave(&aic->lock, flags);
		aic_set(aic, AS_TASK_IORUNNING);
		aic->last_end_request = jiffies;
		spin_unlock_irqrestore(&aic->lock, flags);
	}
	put_io_context(ioc);
}

request *as_choose_req(as_data *ad, request *rq1, request *rq2)
{
	if (!rq1 || rq1 == rq2)
		return rq2;
	if (!rq2)
		return rq1;
	const int data_dir = rq_is_sync(rq1);
	BUG_ON(data_dir != rq_is_sync(rq2));
	return elv_choose_nearer(rq1, rq2, ad->last_sector[data_dir], maxback, backpenalty);
}

request *as_find_next_rq(as_data *ad, request *last)
{
	request *next, *prev;
	elv_rb_neighbours(&ad->sort_list[rq_is_sync(last)], last, &next, &prev);
	return as_choose_req(ad, next, prev);
}

void as_antic_stop(as_data *ad)
{
	if (antic_waiting(ad)) {
		if (ad->antic_status == ANTIC_WAIT_NEXT)
			del_timer(&ad->antic_timer);
		ad->antic_status = ANTIC_FINISHED;
		kblockd_schedule_work(ad->q, &ad->antic_work);
	}
}

void as_move_to_dispatch(as_data *ad, request *rq);

void as_add_rq_rb(as_data *ad, request *rq)
{
	request *alias;
	while ((alias = elv_rb_add(&ad->sort_list[rq_is_sync(rq)], rq)) != nullptr) {
		as_move_to_dispatch(ad, alias);
		as_antic_stop(ad);
	}
}

void as_del_rq_rb(as_data *ad, request *rq) { elv_rb_del(&ad->sort_list[rq_is_sync(rq)], rq); }

void as_update_thinktime(as_data *ad, as_io_context *aic, unsigned long ttime)
{
	if (aic->ttime_samples == 0) {
		ad->new_ttime_total = (7 * ad->new_ttime_total + 256 * ttime) / 8;
		ad->new_ttime_mean = ad->new_ttime_total / 256;
		ad->exit_prob = (7 * ad->exit_prob) / 8;
	}
	aic->ttime_samples = (7 * aic->ttime_samples + 256) / 8;
	aic->ttime_total = (7 * aic->ttime_total + 256 * ttime) / 8;
	aic->ttime_mean = (aic->ttime_total + 128) / aic->ttime_samples;
}

void as_update_seekdist(as_data *ad, as_io_context *aic, sector_t sdist)
{
	if (aic->seek_samples == 0) {
		ad->new_seek_total = (7 * ad->new_seek_total + (u64)256 * sdist) / 8;
		ad->new_seek_mean = (sector_t)(ad->new_seek_total / 256);
	}
	sector_t cap = aic->seek_mean * 4 + (aic->seek_samples <= 60 ? 2 * 1024 * 1024 : 2 * 1024 * 64);
	if (sdist > cap)
		sdist = cap;
	aic->seek_samples = (7 * aic->seek_samples + 256) / 8;
	aic->seek_total = (7 * aic->seek_total + (u64)256 * sdist) / 8;
	aic->seek_mean = (sector_t)div_u64(aic->seek_total + aic->seek_samples / 2, aic->seek_samples);
}

// A sync request's think time and seek distance join its process's history.
void as_update_iohist(as_data *ad, as_io_context *aic, request *rq)
{
	if (!rq_is_sync(rq))
		return;
	unsigned long flags;
	spin_lock_irqsave(&aic->lock, flags);
	if (aic_flag(aic, AS_TASK_IORUNNING) || aic_flag(aic, AS_TASK_IOSTARTED)) {
		unsigned long thinktime = 0;
		if (aic_flag(aic, AS_TASK_IORUNNING) && aic->nr_queued == 0 &&
		    __atomic_load_n(&aic->nr_dispatched, __ATOMIC_SEQ_CST) == 0) {
			thinktime = jiffies - aic->last_end_request;
			if (thinktime > max_thinktime)
				thinktime = max_thinktime;
		}
		as_update_thinktime(ad, aic, thinktime);
		sector_t start = blk_rq_pos(rq);
		sector_t seek_dist = start >= aic->last_request_pos ? start - aic->last_request_pos
								     : aic->last_request_pos - start;
		as_update_seekdist(ad, aic, seek_dist);
	}
	aic->last_request_pos = blk_rq_pos(rq) + blk_rq_sectors(rq);
	aic_set(aic, AS_TASK_IOSTARTED);
	spin_unlock_irqrestore(&aic->lock, flags);
}

bool as_close_req(as_data *ad, as_io_context *aic, request *rq)
{
	unsigned long delay = 0;
	if (antic_waiting(ad) && ad->ioc_finished)
		delay = jiffies - ad->antic_start;
	sector_t delta;
	if (delay == 0)
		delta = min_close;
	else if (delay <= max_close_delay && delay <= ad->antic_expire)
		delta = min_close << delay;
	else
		return true;
	sector_t last = ad->last_sector[ad->batch_data_dir], next = blk_rq_pos(rq);
	if (last <= next + delta / 2 && next <= last + delta)
		return true;
	sector_t dist = last > next ? last - next : next - last;
	return dist < (aic->seek_samples == 0 ? ad->new_seek_mean : aic->seek_mean);
}

bool as_can_break_anticipation(as_data *ad, request *rq)
{
	io_context *ioc = ad->io_context;
	BUG_ON(!ioc);
	if (rq && ioc == RQ_IOC(rq))
		return true;
	if (ad->ioc_finished) {
		long waited = (long)(jiffies - ad->antic_start);
		if ((unsigned long)(waited < 0 ? -waited : waited) >= ad->antic_expire)
			return true;
	}
	as_io_context *aic = aic_of(ioc);
	if (!aic)
		return false;
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	bool ret = false;
	if (aic->nr_queued > 0 || __atomic_load_n(&aic->nr_dispatched, __ATOMIC_SEQ_CST) > 0) {
		ret = true;
		goto out;
	}
	if (rq && rq_is_sync(rq) && as_close_req(ad, aic, rq)) {
		// Someone else reads where the process would have: count it as the process's.
		if (!aic_flag(aic, AS_TASK_RUNNING)) {
			if (aic->ttime_samples == 0)
				ad->exit_prob = (7 * ad->exit_prob + 256) / 8;
			ad->exit_no_coop = (7 * ad->exit_no_coop) / 8;
		}
		spin_unlock_irqrestore(&ioc->lock, flags);
		as_update_iohist(ad, aic, rq);
		return true;
	}
	if (!aic_flag(aic, AS_TASK_RUNNING)) {
		if (aic->ttime_samples == 0)
			ad->exit_prob = (7 * ad->exit_prob + 256) / 8;
		if (ad->exit_no_coop > 128) {
			ret = true;
			goto out;
		}
	}
	if (aic->ttime_samples == 0) {
		if (ad->new_ttime_mean > ad->antic_expire || ad->exit_prob * ad->exit_no_coop > 256 * 128)
			ret = true;
	} else if (aic->ttime_mean > ad->antic_expire) {
		ret = true;
	}
out:
	spin_unlock_irqrestore(&ioc->lock, flags);
	return ret;
}

bool as_can_anticipate(as_data *ad, request *rq)
{
	if (!ad->io_context || ad->antic_status == ANTIC_FINISHED)
		return false;
	return !as_can_break_anticipation(ad, rq);
}

void as_antic_waitnext(as_data *ad)
{
	BUG_ON(ad->antic_status != ANTIC_OFF && ad->antic_status != ANTIC_WAIT_REQ);
	mod_timer(&ad->antic_timer, ad->antic_start + ad->antic_expire);
	ad->antic_status = ANTIC_WAIT_NEXT;
}

void as_antic_waitreq(as_data *ad)
{
	BUG_ON(ad->antic_status == ANTIC_FINISHED);
	if (ad->antic_status == ANTIC_OFF) {
		if (!ad->io_context || ad->ioc_finished)
			as_antic_waitnext(ad);
		else
			ad->antic_status = ANTIC_WAIT_REQ;
	}
}

void as_antic_timeout(unsigned long data)
{
	request_queue *q = (request_queue *)data;
	as_data *ad = ad_of(q);
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	if (antic_waiting(ad)) {
		io_context *ioc = ad->io_context;
		ad->antic_status = ANTIC_FINISHED;
		kblockd_schedule_work(q, &ad->antic_work);
		as_io_context *aic = aic_of(ioc);
		if (aic) {
			spin_lock(&ioc->lock);
			if (aic->ttime_samples == 0)
				ad->exit_prob = (7 * ad->exit_prob + 256) / 8;
			if (!aic_flag(aic, AS_TASK_RUNNING))
				ad->exit_no_coop = (7 * ad->exit_no_coop + 256) / 8;
			spin_unlock(&ioc->lock);
		}
	}
	spin_unlock_irqrestore(q->queue_lock, flags);
}

void as_work_handler(work_struct *work)
{
	as_data *ad = container_of(work, as_data, antic_work);
	blk_run_queue(ad->q);
}

// Write batches take about write_batch_expire: shorter next time when they took longer.
void update_write_batch(as_data *ad)
{
	unsigned long batch = ad->batch_expire[BLK_RW_ASYNC];
	long write_time = (long)(jiffies - ad->current_batch_expires) + (long)batch;
	if (write_time < 0)
		write_time = 0;
	if (write_time > (long)batch && !ad->write_batch_idled) {
		if (write_time > (long)batch * 3)
			ad->write_batch_count /= 2;
		else
			ad->write_batch_count--;
	} else if (write_time < (long)batch && ad->current_write_count == 0) {
		if (batch > (unsigned long)write_time * 3)
			ad->write_batch_count *= 2;
		else
			ad->write_batch_count++;
	}
	if (ad->write_batch_count < 1)
		ad->write_batch_count = 1;
}

void as_completed_request(request_queue *q, request *rq)
{
	as_data *ad = ad_of(q);
	WARN_ON(!list_empty(&rq->queuelist));
	if (RQ_STATE(rq) != AS_RQ_REMOVED) {
		WARN(1, "rq->state %d\n", RQ_STATE(rq));
		RQ_SET_STATE(rq, AS_RQ_POSTSCHED);
		return;
	}
	if (ad->changed_batch && ad->nr_dispatched == 1) {
		ad->current_batch_expires = jiffies + ad->batch_expire[ad->batch_data_dir];
		kblockd_schedule_work(q, &ad->antic_work);
		ad->changed_batch = 0;
		if (ad->batch_data_dir == BLK_RW_SYNC)
			ad->new_batch = 1;
	}
	WARN_ON(ad->nr_dispatched == 0);
	ad->nr_dispatched--;
	if (ad->new_batch && ad->batch_data_dir == (int)rq_is_sync(rq)) {
		update_write_batch(ad);
		ad->current_batch_expires = jiffies + ad->batch_expire[BLK_RW_SYNC];
		ad->new_batch = 0;
	}
	if (ad->io_context == RQ_IOC(rq) && ad->io_context) {
		ad->antic_start = jiffies;
		ad->ioc_finished = 1;
		if (ad->antic_status == ANTIC_WAIT_REQ)
			as_antic_waitnext(ad);
	}
	as_put_io_context(rq);
	RQ_SET_STATE(rq, AS_RQ_POSTSCHED);
}

void as_remove_queued_request(request_queue *, request *rq)
{
	as_data *ad = ad_of(rq->q);
	const int data_dir = rq_is_sync(rq);
	WARN_ON(RQ_STATE(rq) != AS_RQ_QUEUED);
	if (as_io_context *aic = aic_of(RQ_IOC(rq))) {
		BUG_ON(!aic->nr_queued);
		aic->nr_queued--;
	}
	if (ad->next_rq[data_dir] == rq)
		ad->next_rq[data_dir] = as_find_next_rq(ad, rq);
	rq_fifo_clear(rq);
	as_del_rq_rb(ad, rq);
}

bool as_fifo_expired(as_data *ad, int adir)
{
	long delta_jif = (long)(jiffies - ad->last_check_fifo[adir]);
	if (delta_jif < 0)
		delta_jif = -delta_jif;
	if ((unsigned long)delta_jif < ad->fifo_expire[adir])
		return false;
	ad->last_check_fifo[adir] = jiffies;
	if (list_empty(&ad->fifo_list[adir]))
		return false;
	request *rq = list_first_entry(&ad->fifo_list[adir], request, queuelist);
	return time_after(jiffies, rq_fifo_time(rq));
}

bool as_batch_expired(as_data *ad)
{
	if (ad->changed_batch || ad->new_batch)
		return false;
	if (ad->batch_data_dir == BLK_RW_SYNC)
		return time_after(jiffies, ad->current_batch_expires);
	return time_after(jiffies, ad->current_batch_expires) || ad->current_write_count == 0;
}

void as_move_to_dispatch(as_data *ad, request *rq)
{
	const int data_dir = rq_is_sync(rq);
	BUG_ON(RB_EMPTY_NODE(&rq->rb_node));
	as_antic_stop(ad);
	ad->antic_status = ANTIC_OFF;
	ad->last_sector[data_dir] = blk_rq_pos(rq) + blk_rq_sectors(rq);
	if (data_dir == BLK_RW_SYNC) {
		io_context *ioc = RQ_IOC(rq);
		// The anticipated process is the last one a sync request went out for.
		copy_io_context(&ad->io_context, &ioc);
	} else {
		if (ad->io_context) {
			put_io_context(ad->io_context);
			ad->io_context = nullptr;
		}
		if (ad->current_write_count != 0)
			ad->current_write_count--;
	}
	ad->ioc_finished = 0;
	ad->next_rq[data_dir] = as_find_next_rq(ad, rq);
	as_remove_queued_request(ad->q, rq);
	WARN_ON(RQ_STATE(rq) != AS_RQ_QUEUED);
	elv_dispatch_sort(ad->q, rq);
	RQ_SET_STATE(rq, AS_RQ_DISPATCHED);
	if (RQ_IOC(rq) && RQ_IOC(rq)->aic)
		__atomic_add_fetch(&((as_io_context *)RQ_IOC(rq)->aic)->nr_dispatched, 1, __ATOMIC_SEQ_CST);
	ad->nr_dispatched++;
}

int as_dispatch_request(request_queue *q, int force)
{
	as_data *ad = ad_of(q);
	const bool reads = !list_empty(&ad->fifo_list[BLK_RW_SYNC]);
	const bool writes = !list_empty(&ad->fifo_list[BLK_RW_ASYNC]);
	request *rq;

	if (force) {
		int dispatched = 0;
		ad->batch_data_dir = BLK_RW_SYNC;
		ad->changed_batch = 0;
		ad->new_batch = 0;
		for (int dir = BLK_RW_SYNC; dir >= BLK_RW_ASYNC; dir--) {
			while (ad->next_rq[dir]) {
				as_move_to_dispatch(ad, ad->next_rq[dir]);
				dispatched++;
			}
			ad->last_check_fifo[dir] = jiffies;
		}
		return dispatched;
	}
	if (ad->batch_data_dir == BLK_RW_ASYNC && !reads) {
		if (ad->current_write_count == 0 || !writes)
			ad->write_batch_idled = 1;
	}
	if (!(reads || writes) || antic_waiting(ad) || ad->changed_batch)
		return 0;

	if (!(reads && writes && as_batch_expired(ad))) {
		rq = ad->next_rq[ad->batch_data_dir];
		if (ad->batch_data_dir == BLK_RW_SYNC && ad->antic_expire) {
			if (as_fifo_expired(ad, BLK_RW_SYNC))
				goto fifo_expired;
			if (as_can_anticipate(ad, rq)) {
				as_antic_waitreq(ad);
				return 0;
			}
		}
		if (rq) {
			if (reads && !writes)
				ad->current_batch_expires = jiffies + ad->batch_expire[BLK_RW_SYNC];
			goto dispatch_request;
		}
	}

	if (reads && !(writes && ad->batch_data_dir == BLK_RW_SYNC)) {
		BUG_ON(RB_EMPTY_ROOT(&ad->sort_list[BLK_RW_SYNC]));
		if (ad->batch_data_dir == BLK_RW_ASYNC) {
			WARN_ON(ad->new_batch);
			ad->changed_batch = 1;
		}
		ad->batch_data_dir = BLK_RW_SYNC;
		rq = list_first_entry(&ad->fifo_list[BLK_RW_SYNC], request, queuelist);
		ad->last_check_fifo[ad->batch_data_dir] = jiffies;
		goto dispatch_request;
	}
	if (writes) {
		BUG_ON(RB_EMPTY_ROOT(&ad->sort_list[BLK_RW_ASYNC]));
		if (ad->batch_data_dir == BLK_RW_SYNC) {
			ad->changed_batch = 1;
			ad->new_batch = 0;
		}
		ad->batch_data_dir = BLK_RW_ASYNC;
		ad->current_write_count = ad->write_batch_count;
		ad->write_batch_idled = 0;
		rq = list_first_entry(&ad->fifo_list[BLK_RW_ASYNC], request, queuelist);
		ad->last_check_fifo[BLK_RW_ASYNC] = jiffies;
		goto dispatch_request;
	}
	BUG();
	return 0;

dispatch_request:
	if (as_fifo_expired(ad, ad->batch_data_dir)) {
	fifo_expired:
		rq = list_first_entry(&ad->fifo_list[ad->batch_data_dir], request, queuelist);
	}
	if (ad->changed_batch) {
		WARN_ON(ad->new_batch);
		if (ad->nr_dispatched)
			return 0;
		if (ad->batch_data_dir == BLK_RW_ASYNC)
			ad->current_batch_expires = jiffies + ad->batch_expire[BLK_RW_ASYNC];
		else
			ad->new_batch = 1;
		ad->changed_batch = 0;
	}
	as_move_to_dispatch(ad, rq);
	return 1;
}

void as_add_request(request_queue *q, request *rq)
{
	as_data *ad = ad_of(q);
	RQ_SET_STATE(rq, AS_RQ_NEW);
	const int data_dir = rq_is_sync(rq);
	rq->elevator_private = as_get_io_context(q->node);
	if (RQ_IOC(rq)) {
		as_io_context *aic = aic_of(RQ_IOC(rq));
		as_update_iohist(ad, aic, rq);
		unsigned long flags;
		spin_lock_irqsave(&aic->lock, flags);
		aic->nr_queued++;
		spin_unlock_irqrestore(&aic->lock, flags);
	}
	as_add_rq_rb(ad, rq);
	rq_set_fifo_time(rq, jiffies + ad->fifo_expire[data_dir]);
	list_add_tail(&rq->queuelist, &ad->fifo_list[data_dir]);
	ad->next_rq[data_dir] = as_choose_req(ad, rq, ad->next_rq[data_dir]);
	if (antic_waiting(ad) && as_can_break_anticipation(ad, rq))
		as_antic_stop(ad);
	RQ_SET_STATE(rq, AS_RQ_QUEUED);
}

void as_activate_request(request_queue *, request *rq)
{
	WARN_ON(RQ_STATE(rq) != AS_RQ_DISPATCHED);
	RQ_SET_STATE(rq, AS_RQ_REMOVED);
	if (RQ_IOC(rq) && RQ_IOC(rq)->aic)
		__atomic_sub_fetch(&((as_io_context *)RQ_IOC(rq)->aic)->nr_dispatched, 1, __ATOMIC_SEQ_CST);
}

void as_deactivate_request(request_queue *, request *rq)
{
	WARN_ON(RQ_STATE(rq) != AS_RQ_REMOVED);
	RQ_SET_STATE(rq, AS_RQ_DISPATCHED);
	if (RQ_IOC(rq) && RQ_IOC(rq)->aic)
		__atomic_add_fetch(&((as_io_context *)RQ_IOC(rq)->aic)->nr_dispatched, 1, __ATOMIC_SEQ_CST);
}

int as_queue_empty(request_queue *q)
{
	as_data *ad = ad_of(q);
	return list_empty(&ad->fifo_list[BLK_RW_ASYNC]) && list_empty(&ad->fifo_list[BLK_RW_SYNC]);
}

int as_may_queue(request_queue *q, int)
{
	as_data *ad = ad_of(q);
	io_context *ioc = current->io_context;
	if (antic_waiting(ad) && ioc && ioc == ad->io_context)
		return ELV_MQUEUE_MUST;
	return ELV_MQUEUE_MAY;
}

int as_merge(request_queue *q, request **req, bio *b)
{
	as_data *ad = ad_of(q);
	const int dir = bio_data_dir(b) == READ || bio_rw_flagged(b, BIO_RW_SYNCIO);
	request *rq = elv_rb_find(&ad->sort_list[dir], bio_end_sector(b));
	if (rq && elv_rq_merge_ok(rq, b)) {
		*req = rq;
		return ELV_MERGE_FRONT;
	}
	return ELV_MERGE_NONE;
}

void as_merged_request(request_queue *q, request *req, int type)
{
	if (type != ELV_MERGE_FRONT)
		return;
	as_data *ad = ad_of(q);
	as_del_rq_rb(ad, req);
	as_add_rq_rb(ad, req);
}

void as_merged_requests(request_queue *q, request *req, request *next)
{
	if (!list_empty(&req->queuelist) && !list_empty(&next->queuelist) &&
	    time_before(rq_fifo_time(next), rq_fifo_time(req))) {
		list_move(&req->queuelist, &next->queuelist);
		rq_set_fifo_time(req, rq_fifo_time(next));
	}
	as_remove_queued_request(q, next);
	as_put_io_context(next);
	RQ_SET_STATE(next, AS_RQ_MERGED);
}

void as_exit_queue(elevator_queue *e)
{
	as_data *ad = (as_data *)e->elevator_data;
	del_timer_sync(&ad->antic_timer);
	cancel_work_sync(&ad->antic_work);
	BUG_ON(!list_empty(&ad->fifo_list[BLK_RW_SYNC]));
	BUG_ON(!list_empty(&ad->fifo_list[BLK_RW_ASYNC]));
	put_io_context(ad->io_context);
	kfree(ad);
}

void *as_init_queue(request_queue *q)
{
	as_data *ad = (as_data *)kzalloc(sizeof(*ad), GFP_KERNEL);
	if (!ad)
		return nullptr;
	ad->q = q;
	setup_timer(&ad->antic_timer, as_antic_timeout, (unsigned long)q);
	INIT_WORK(&ad->antic_work, as_work_handler);
	for (int dir = 0; dir < 2; dir++) {
		INIT_LIST_HEAD(&ad->fifo_list[dir]);
		ad->sort_list[dir] = RB_ROOT;
	}
	ad->fifo_expire[BLK_RW_SYNC] = default_read_expire;
	ad->fifo_expire[BLK_RW_ASYNC] = default_write_expire;
	ad->antic_expire = default_antic_expire;
	ad->batch_expire[BLK_RW_SYNC] = default_read_batch_expire;
	ad->batch_expire[BLK_RW_ASYNC] = default_write_batch_expire;
	ad->current_batch_expires = jiffies + ad->batch_expire[BLK_RW_SYNC];
	ad->write_batch_count = 3;
	return ad;
}

// Tunables in milliseconds, kept in jiffies; "est_time" shows the estimates.
as_data *ad_of_e(elevator_queue *e) { return (as_data *)e->elevator_data; }

ssize_t est_time_show(elevator_queue *e, char *page)
{
	as_data *ad = ad_of_e(e);
	int pos = 0;
	pos += sprintf(page + pos, "%lu %% exit probability\n", 100 * ad->exit_prob / 256);
	pos += sprintf(page + pos, "%lu %% probability of exiting without a cooperating process submitting IO\n",
		       100 * ad->exit_no_coop / 256);
	pos += sprintf(page + pos, "%u ms new thinktime\n", jiffies_to_msecs(ad->new_ttime_mean));
	pos += sprintf(page + pos, "%llu sectors new seek distance\n", (unsigned long long)ad->new_seek_mean);
	return pos;
}

ssize_t ms_show(unsigned long j, char *page) { return sprintf(page, "%u\n", jiffies_to_msecs(j)); }

unsigned long ms_store(const char *page)
{
	char *p = (char *)page;
	long v = simple_strtol(p, &p, 10);
	if (v < 0)
		v = 0;
	return msecs_to_jiffies((unsigned int)(v > INT_MAX ? INT_MAX : v));
}

#define AS_TUNABLE(file, field)                                                                      \
	ssize_t file##_show(elevator_queue *e, char *page) { return ms_show(ad_of_e(e)->field, page); } \
	ssize_t file##_store(elevator_queue *e, const char *page, size_t count)                        \
	{                                                                                               \
		ad_of_e(e)->field = ms_store(page);                                                     \
		return (ssize_t)count;                                                                  \
	}
AS_TUNABLE(read_expire, fifo_expire[BLK_RW_SYNC])
AS_TUNABLE(write_expire, fifo_expire[BLK_RW_ASYNC])
AS_TUNABLE(antic_expire, antic_expire)
AS_TUNABLE(read_batch_expire, batch_expire[BLK_RW_SYNC])
AS_TUNABLE(write_batch_expire, batch_expire[BLK_RW_ASYNC])
#undef AS_TUNABLE

#define AS_ATTR(name) {{#name, nullptr, 0644}, name##_show, name##_store}
elv_fs_entry as_attrs[] = {
	{{"est_time", nullptr, 0444}, est_time_show, nullptr},
	AS_ATTR(read_expire),
	AS_ATTR(write_expire),
	AS_ATTR(antic_expire),
	AS_ATTR(read_batch_expire),
	AS_ATTR(write_batch_expire),
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};
#undef AS_ATTR

elevator_type iosched_as = {
	.list = {nullptr, nullptr},
	.ops =
		{
			.elevator_merge_fn = as_merge,
			.elevator_merged_fn = as_merged_request,
			.elevator_merge_req_fn = as_merged_requests,
			.elevator_allow_merge_fn = nullptr,
			.elevator_dispatch_fn = as_dispatch_request,
			.elevator_add_req_fn = as_add_request,
			.elevator_activate_req_fn = as_activate_request,
			.elevator_deactivate_req_fn = as_deactivate_request,
			.elevator_queue_empty_fn = as_queue_empty,
			.elevator_completed_req_fn = as_completed_request,
			.elevator_former_req_fn = elv_rb_former_request,
			.elevator_latter_req_fn = elv_rb_latter_request,
			.elevator_set_req_fn = nullptr,
			.elevator_put_req_fn = nullptr,
			.elevator_may_queue_fn = as_may_queue,
			.elevator_init_fn = as_init_queue,
			.elevator_exit_fn = as_exit_queue,
			.trim = as_trim,
		},
	.elevator_attrs = as_attrs,
	.elevator_name = "anticipatory",
	.elevator_owner = nullptr,
};

}  // namespace

extern "C" {
int __init as_init(void) { return elv_register(&iosched_as); }
}
