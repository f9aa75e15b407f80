// The fair-queueing scheduler: a queue per process for synchronous I/O and shared queues per
// priority for asynchronous I/O; the disk goes to one queue at a time for a slice that follows
// its I/O priority, and may idle briefly after a synchronous queue runs dry, expecting the
// process's next request nearby.
#include "cfq.h"

#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/ioprio.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Defaults at 250 Hz; the asynchronous slice and the idle time may be set at boot.
constexpr unsigned int cfq_quantum = 4;
constexpr unsigned int cfq_fifo_expire[2] = {250 / 4, 250 / 8};
// In KiB: cfq_choose_req doubles it to 512-byte sectors, so 16384 becomes 32768 sectors, or 16
// MiB.
constexpr unsigned int cfq_back_max = 16 * 1024;
constexpr unsigned int cfq_back_penalty = 2;
constexpr unsigned int cfq_slice_sync = 250 / 10;
unsigned int cfq_slice_async = 250 / 25;
constexpr unsigned int cfq_slice_async_rq = 2;
unsigned int cfq_slice_idle = 250 / 125;

kmem_cache *cfq_pool;
kmem_cache *cfq_ioc_pool;
int cfq_ioc_count;  // live links

// The sample counts follow s = (7 * s + 256) / 8 and so run 0, 32, 60, 84: a mean counts from the
// third sample on, and the count levels off at 249.
bool sample_valid(unsigned long samples) { return samples > 80; }

bool cfq_cfqq_sync(const cfq_queue *q) { return cfqq_flag(q, CFQ_CFQQ_FLAG_sync); }
bool cfq_class_idle(const cfq_queue *q) { return q->ioprio_class == IOPRIO_CLASS_IDLE; }
bool cfq_class_rt(const cfq_queue *q) { return q->ioprio_class == IOPRIO_CLASS_RT; }
bool cfqq_seeky(const cfq_queue *q) { return q->seek_mean > CFQ_SEEK_THR; }

cfq_io_context *RQ_CIC(request *rq) { return (cfq_io_context *)rq->elevator_private; }
cfq_queue *RQ_CFQQ(request *rq) { return (cfq_queue *)rq->elevator_private2; }
cfq_data *cfqd_of(request_queue *q) { return (cfq_data *)q->elevator->elevator_data; }

bool rq_is_meta(const request *rq) { return rq->cmd_flags & REQ_RW_META; }
bool rq_noidle(const request *rq) { return rq->cmd_flags & REQ_NOIDLE; }
bool cfq_bio_sync(const bio *b) { return bio_data_dir(b) == READ || bio_rw_flagged(b, BIO_RW_SYNCIO); }
bool rw_is_sync(unsigned int rw) { return !(rw & REQ_RW) || (rw & REQ_RW_SYNC); }

cfq_queue *cic_to_cfqq(cfq_io_context *cic, bool sync) { return cic->cfqq[sync]; }
void cic_set_cfqq(cfq_io_context *cic, cfq_queue *cfqq, bool sync) { cic->cfqq[sync] = cfqq; }

int rq_in_driver(cfq_data *cfqd) { return cfqd->rq_in_driver[0] + cfqd->rq_in_driver[1]; }

cfq_queue *rb_entry_cfqq(rb_node *n) { return container_of(n, cfq_queue, rb_node); }

int task_ioprio(io_context *ioc)
{
	return IOPRIO_PRIO_CLASS(ioc->ioprio) != IOPRIO_CLASS_NONE ? (int)IOPRIO_PRIO_DATA(ioc->ioprio) : IOPRIO_NORM;
}

int task_ioprio_class(io_context *ioc)
{
	return IOPRIO_PRIO_CLASS(ioc->ioprio) != IOPRIO_CLASS_NONE ? (int)IOPRIO_PRIO_CLASS(ioc->ioprio)
								   : IOPRIO_CLASS_BE;
}

// Maps nice -20 to 19 onto levels 0 to 7: nice 0 gives 4, and nice 19 gives 39 / 5 = 7.
int task_nice_ioprio(task_struct *t) { return (task_nice(t) + 20) / 5; }

int task_nice_ioclass(task_struct *t)
{
	if (t->policy == SCHED_IDLE)
		return IOPRIO_CLASS_IDLE;
	if (t->policy == SCHED_FIFO || t->policy == SCHED_RR)
		return IOPRIO_CLASS_RT;
	return IOPRIO_CLASS_BE;
}

void cfq_schedule_dispatch(cfq_data *cfqd)
{
	if (cfqd->busy_queues) {
		cfq_log(cfqd, "schedule dispatch");
		kblockd_schedule_work(cfqd->queue, &cfqd->unplug_work);
	}
}

void cfq_kick_queue(work_struct *work)
{
	cfq_data *cfqd = container_of(work, cfq_data, unplug_work);
	request_queue *q = cfqd->queue;
	spin_lock_irq(q->queue_lock);
	__blk_run_queue(q);
	spin_unlock_irq(q->queue_lock);
}

// The slice is used up once it started and its end passed.
bool cfq_slice_used(const cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_slice_new))
		return false;
	return !time_before(jiffies, cfqq->slice_end);
}

// The better of two requests for a head at last: sync, then metadata, then the shorter way
// forward (going back within back_max costs back_penalty times the distance).
request *cfq_choose_req(cfq_data *cfqd, request *rq1, request *rq2, sector_t last)
{
	if (!rq1 || rq1 == rq2)
		return rq2;
	if (!rq2)
		return rq1;
	if (rq_is_sync(rq1) != rq_is_sync(rq2))
		return rq_is_sync(rq1) ? rq1 : rq2;
	if (rq_is_meta(rq1) != rq_is_meta(rq2))
		return rq_is_meta(rq1) ? rq1 : rq2;
	return elv_choose_nearer(rq1, rq2, last, (sector_t)cfqd->cfq_back_max * 2, cfqd->cfq_back_penalty);
}

// last must still be in sort_list, since its neighbours are looked up from its place there; both
// callers run this before they remove it. With no other request left the result is null.
request *cfq_find_next_rq(cfq_data *cfqd, cfq_queue *cfqq, request *last)
{
	request *next, *prev;
	elv_rb_neighbours(&cfqq->sort_list, last, &next, &prev);
	return cfq_choose_req(cfqd, next, prev, blk_rq_pos(last));
}

// Queues of a group beyond the first wait longer the shorter their slice is.
unsigned long cfq_slice_offset(cfq_data *cfqd, cfq_queue *cfqq)
{
	// With 3 busy queues in the group, a queue whose slice is 10 jiffies shorter than the longest
	// sync slice is placed 2 * 10 jiffies later.
	unsigned int others = cfqq->cfqg->nr_cfqq ? cfqq->cfqg->nr_cfqq - 1 : 0;
	return others * (unsigned long)(cfq_prio_slice(cfqd, true, 0) -
					cfq_prio_slice(cfqd, cfq_cfqq_sync(cfqq), cfqq->ioprio));
}

// Puts the queue into the service tree for its group, class and type, or moves it there from
// another place. The key is a point in jiffies, and cfq_rb_first serves the smallest. Group, tree
// and key are settled first; then the queue leaves its old tree and enters the new one, and the
// group's count of busy queues follows.
void cfq_service_tree_add(cfq_data *cfqd, cfq_queue *cfqq, bool add_front)
{
	bool group_changed = false;
	cfq_group *old_cfqg = cfqq->cfqg;
	if (!cfqd->cfq_group_isolation && cfqq_type(cfqq) == SYNC_NOIDLE_WORKLOAD &&
	    cfq_cfqq_sync(cfqq) && cfqq->cfqg != &cfqd->root_group) {
		// A queue that does not idle is served with the others in the root group.
		cfqq->orig_cfqg = cfqq->cfqg;
		// The reference to the old group lives on in orig_cfqg, and the root group gets one of its
		// own below; cfq_put_queue drops both.
		cfqq->cfqg = &cfqd->root_group;
		__atomic_add_fetch(&cfqd->root_group.ref, 1, __ATOMIC_SEQ_CST);
		group_changed = true;
		cfq_log_cfqq(cfqd, cfqq, "moving to root group");
	} else if (!cfqd->cfq_group_isolation && cfqq_type(cfqq) == SYNC_WORKLOAD && cfqq->orig_cfqg) {
		cfqq->cfqg = cfqq->orig_cfqg;
		cfqq->orig_cfqg = nullptr;
		group_changed = true;
		cfq_put_cfqg(&cfqd->root_group);
		cfq_log_cfqq(cfqd, cfqq, "moved to origin group");
	}

	cfq_rb_root *st = service_tree_for(cfqq->cfqg, cfqq_prio(cfqq), cfqq_type(cfqq));
	unsigned long rb_key;
	if (cfq_class_idle(cfqq)) {
		rb_key = CFQ_IDLE_DELAY;
		rb_node *parent = rb_last(&st->rb);
		if (parent && parent != &cfqq->rb_node)
			rb_key += rb_entry_cfqq(parent)->rb_key;
		else
			rb_key += jiffies;
	} else if (!add_front) {
		rb_key = cfq_slice_offset(cfqd, cfqq) + jiffies;
		// Time left over from a slice cut short moves the queue forward: a residue of 5 jiffies
		// makes the key 5 smaller. An overrun is negative and moves it back.
		rb_key -= (unsigned long)cfqq->slice_resid;
		cfqq->slice_resid = 0;
	} else {
		// The unsigned negation wraps, and the addition below wraps it back, so the key lands
		// CFQ_ADD_FRONT_BONUS before that of the present first queue.
		rb_key = -(unsigned long)CFQ_ADD_FRONT_BONUS;
		cfq_queue *first = cfq_rb_first(st);
		rb_key += first ? first->rb_key : jiffies;
	}

	bool new_cfqq = true;
	if (!RB_EMPTY_NODE(&cfqq->rb_node)) {
		new_cfqq = false;
		if (rb_key == cfqq->rb_key && cfqq->service_tree == st && !group_changed)
			return;
		// The node leaves before rb_key is rewritten below; a key changed in place would break the
		// tree's order.
		cfq_rb_erase(&cfqq->rb_node, cfqq->service_tree);
		cfqq->service_tree = nullptr;
		// The group it leaves no longer counts it.
		if (group_changed)
			cfq_group_service_tree_del(cfqd, old_cfqg);
	}

	rb_node **p = &st->rb.rb_node, *parent = nullptr;
	bool left = true;
	while (*p) {
		parent = *p;
		// time_before compares by signed difference, so keys on both sides of a jiffies wrap still
		// sort correctly. Equal keys go right: first come, first served.
		if (time_before(rb_key, rb_entry_cfqq(parent)->rb_key)) {
			p = &parent->rb_left;
		} else {
			p = &parent->rb_right;
			left = false;
		}
	}
	if (left)
		st->left = &cfqq->rb_node;
	cfqq->rb_key = rb_key;
	rb_link_node(&cfqq->rb_node, parent, p);
	rb_insert_color(&cfqq->rb_node, &st->rb);
	cfqq->service_tree = st;
	st->count++;
	// The group counts a busy queue once. A move within the group adds nothing, and a preempting
	// queue put at the front was counted when it became busy.
	if ((add_front || !new_cfqq) && !group_changed)
		return;
	cfq_group_service_tree_add(cfqd, cfqq->cfqg);
}

// Looks for the queue whose next request starts at sector. On a miss it returns null, with
// ret_parent at the last node visited and rb_link at the empty slot where such a queue would be
// linked. An empty tree gives a null parent.
cfq_queue *cfq_prio_tree_lookup(rb_root *root, sector_t sector, rb_node **ret_parent, rb_node ***rb_link)
{
	rb_node **p = &root->rb_node, *parent = nullptr;
	cfq_queue *cfqq = nullptr;
	while (*p) {
		parent = *p;
		cfqq = container_of(parent, cfq_queue, p_node);
		sector_t pos = blk_rq_pos(cfqq->next_rq);
		if (sector > pos)
			p = &parent->rb_right;
		else if (sector < pos)
			p = &parent->rb_left;
		else
			break;
		cfqq = nullptr;
	}
	*ret_parent = parent;
	if (rb_link)
		*rb_link = p;
	return cfqq;
}

// Indexes the queue anew by the position of next_rq, for cfqq_close to search. Idle-class queues
// and queues without a next request stay out. p_root is null while the queue is in no tree, which
// is how other methods tell.
void cfq_prio_tree_add(cfq_data *cfqd, cfq_queue *cfqq)
{
	if (cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}
	if (cfq_class_idle(cfqq) || !cfqq->next_rq)
		return;
	cfqq->p_root = &cfqd->prio_trees[cfqq->org_ioprio];
	rb_node *parent, **p;
	if (!cfq_prio_tree_lookup(cfqq->p_root, blk_rq_pos(cfqq->next_rq), &parent, &p)) {
		rb_link_node(&cfqq->p_node, parent, p);
		rb_insert_color(&cfqq->p_node, cfqq->p_root);
	} else {
		// Another queue already stands at this sector, and the index holds one per position; this
		// one stays out until it is added again.
		cfqq->p_root = nullptr;
	}
}

void cfq_resort_rr_list(cfq_data *cfqd, cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr)) {
		cfq_service_tree_add(cfqd, cfqq, false);
		cfq_prio_tree_add(cfqd, cfqq);
	}
}

// Called for a queue's first request, while next_rq is still null, so cfq_prio_tree_add does
// nothing yet and cfq_add_rq_rb indexes the queue afterwards.
void cfq_add_cfqq_rr(cfq_data *cfqd, cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqd, cfqq, "add_to_rr");
	BUG_ON(cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr));
	cfqq_mark(cfqq, CFQ_CFQQ_FLAG_on_rr);
	cfqd->busy_queues++;
	cfq_resort_rr_list(cfqd, cfqq);
}

void cfq_del_cfqq_rr(cfq_data *cfqd, cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqd, cfqq, "del_from_rr");
	BUG_ON(!cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr));
	cfqq_clear(cfqq, CFQ_CFQQ_FLAG_on_rr);
	if (!RB_EMPTY_NODE(&cfqq->rb_node)) {
		cfq_rb_erase(&cfqq->rb_node, cfqq->service_tree);
		cfqq->service_tree = nullptr;
	}
	if (cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}
	cfq_group_service_tree_del(cfqd, cfqq->cfqg);
	BUG_ON(!cfqd->busy_queues);
	cfqd->busy_queues--;
}

void cfq_dispatch_insert(request_queue *q, request *rq);

void cfq_add_rq_rb(request *rq)
{
	cfq_queue *cfqq = RQ_CFQQ(rq);
	cfq_data *cfqd = cfqq->cfqd;
	cfqq->queued[rq_is_sync(rq)]++;
	// Two requests cannot start at one sector: the older one goes to the driver now.
	request *alias;
	while ((alias = elv_rb_add(&cfqq->sort_list, rq)) != nullptr)
		cfq_dispatch_insert(cfqd->queue, alias);
	if (!cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr))
		cfq_add_cfqq_rr(cfqd, cfqq);
	request *prev = cfqq->next_rq;
	cfqq->next_rq = cfq_choose_req(cfqd, cfqq->next_rq, rq, cfqd->last_position);
	if (prev != cfqq->next_rq)
		cfq_prio_tree_add(cfqd, cfqq);
}

void cfq_del_rq_rb(request *rq)
{
	cfq_queue *cfqq = RQ_CFQQ(rq);
	const int sync = rq_is_sync(rq);
	BUG_ON(!cfqq->queued[sync]);
	cfqq->queued[sync]--;
	elv_rb_del(&cfqq->sort_list, rq);
	// An empty queue stays on its service tree until it expires; it leaves the index now.
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr) && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}
}

void cfq_remove_request(request *rq)
{
	cfq_queue *cfqq = RQ_CFQQ(rq);
	// The next choice is made while rq is still in the sort list, as it is found among rq's
	// neighbours. cfq_dispatch_insert has done this already, so the test fails for its requests.
	if (cfqq->next_rq == rq)
		cfqq->next_rq = cfq_find_next_rq(cfqq->cfqd, cfqq, rq);
	rq_fifo_clear(rq);
	cfq_del_rq_rb(rq);
	cfqq->cfqd->rq_queued--;
	if (rq_is_meta(rq)) {
		WARN_ON(!cfqq->meta_pending);
		cfqq->meta_pending--;
	}
}

// Moves a request from the queue to the dispatch list and counts it as in flight. dispatched and
// sync_flight go down again in cfq_completed_request; nr_sectors is reported to the control group
// when the slice ends.
void cfq_dispatch_insert(request_queue *q, request *rq)
{
	cfq_data *cfqd = cfqd_of(q);
	cfq_queue *cfqq = RQ_CFQQ(rq);
	cfq_log_cfqq(cfqd, cfqq, "dispatch_insert");
	cfqq->next_rq = cfq_find_next_rq(cfqd, cfqq, rq);
	cfq_remove_request(rq);
	cfqq->dispatched++;
	elv_dispatch_sort(q, rq);
	if (cfq_cfqq_sync(cfqq))
		cfqd->sync_flight++;
	cfqq->nr_sectors += blk_rq_sectors(rq);
}

// The head of the FIFO if it expired, looked at once per slice.
request *cfq_check_fifo(cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_fifo_expire))
		return nullptr;
	cfqq_mark(cfqq, CFQ_CFQQ_FLAG_fifo_expire);
	if (list_empty(&cfqq->fifo))
		return nullptr;
	request *rq = list_first_entry(&cfqq->fifo, request, queuelist);
	return time_before(jiffies, rq_fifo_time(rq)) ? nullptr : rq;
}

// Starts a turn for the queue, or with null leaves the disk without an active queue. The slice has
// no length yet: slice_new stands until the first completion, when cfq_set_prio_slice sets the
// times, so the wait for that completion does not use up the slice.
void __cfq_set_active_queue(cfq_data *cfqd, cfq_queue *cfqq)
{
	if (cfqq) {
		cfq_log_cfqq(cfqd, cfqq, "set_active");
		cfqq->slice_start = 0;
		cfqq->dispatch_start = jiffies;
		cfqq->allocated_slice = 0;
		cfqq->slice_end = 0;
		cfqq->slice_dispatch = 0;
		cfqq->nr_sectors = 0;
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_wait_request);
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_must_dispatch);
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_must_alloc_slice);
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_fifo_expire);
		cfqq_mark(cfqq, CFQ_CFQQ_FLAG_slice_new);
		del_timer(&cfqd->idle_slice_timer);
	}
	cfqd->active_queue = cfqq;
}

// Ends a queue's turn, and the order of the steps matters. The residue and the group's charge are
// read from the slice fields first, then the queue is dropped if empty or sorted in anew, and the
// active pointers are cleared last. timed_out asks for unused time to be credited to the queue's
// next key.
void __cfq_slice_expired(cfq_data *cfqd, cfq_queue *cfqq, bool timed_out)
{
	cfq_log_cfqq(cfqd, cfqq, "slice expired t=%d", timed_out);
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_wait_request))
		del_timer(&cfqd->idle_slice_timer);
	cfqq_clear(cfqq, CFQ_CFQQ_FLAG_wait_request);
	cfqq_clear(cfqq, CFQ_CFQQ_FLAG_wait_busy);
	// A shared queue that turned seeky is split at its next request.
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_coop) && cfqq_seeky(cfqq))
		cfqq_mark(cfqq, CFQ_CFQQ_FLAG_split_coop);
	if (timed_out && !cfqq_flag(cfqq, CFQ_CFQQ_FLAG_slice_new)) {
		cfqq->slice_resid = (long)(cfqq->slice_end - jiffies);
		cfq_log_cfqq(cfqd, cfqq, "resid=%ld", cfqq->slice_resid);
	}
	cfq_group_served(cfqd, cfqq->cfqg, cfqq);
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr) && RB_EMPTY_ROOT(&cfqq->sort_list))
		cfq_del_cfqq_rr(cfqd, cfqq);
	else
		cfq_resort_rr_list(cfqd, cfqq);
	if (cfqq == cfqd->active_queue)
		cfqd->active_queue = nullptr;
	if (cfqd->grp_service_tree.active == &cfqq->cfqg->rb_node)
		cfqd->grp_service_tree.active = nullptr;
	if (cfqd->active_cic) {
		put_io_context(cfqd->active_cic->ioc);
		cfqd->active_cic = nullptr;
	}
}

void cfq_slice_expired(cfq_data *cfqd, bool timed_out)
{
	if (cfqd->active_queue)
		__cfq_slice_expired(cfqd, cfqd->active_queue, timed_out);
}

sector_t cfq_dist_from_last(cfq_data *cfqd, request *rq)
{
	sector_t pos = blk_rq_pos(rq);
	return pos >= cfqd->last_position ? pos - cfqd->last_position : cfqd->last_position - pos;
}

// Until the queue has enough samples, the general threshold stands in for its own mean.
bool cfq_rq_close(cfq_data *cfqd, cfq_queue *cfqq, request *rq)
{
	sector_t sdist = cfqq->seek_mean;
	if (!sample_valid(cfqq->seek_samples))
		sdist = CFQ_SEEK_THR;
	return cfq_dist_from_last(cfqd, rq) <= sdist;
}

// Finds a queue at cur's priority level whose next request lies near the head. An exact hit is
// taken at once; otherwise the lookup ends at a neighbour on one side, and if that is too far
// away, the neighbour on the other side is tried. The result may be cur itself, which the caller
// filters out.
cfq_queue *cfqq_close(cfq_data *cfqd, cfq_queue *cur)
{
	rb_root *root = &cfqd->prio_trees[cur->org_ioprio];
	if (RB_EMPTY_ROOT(root))
		return nullptr;
	sector_t sector = cfqd->last_position;
	rb_node *parent;
	cfq_queue *cfqq = cfq_prio_tree_lookup(root, sector, &parent, nullptr);
	if (cfqq)
		return cfqq;
	cfqq = container_of(parent, cfq_queue, p_node);
	if (cfq_rq_close(cfqd, cur, cfqq->next_rq))
		return cfqq;
	rb_node *node = blk_rq_pos(cfqq->next_rq) < sector ? rb_next(&cfqq->p_node) : rb_prev(&cfqq->p_node);
	if (!node)
		return nullptr;
	cfqq = container_of(node, cfq_queue, p_node);
	return cfq_rq_close(cfqd, cur, cfqq->next_rq) ? cfqq : nullptr;
}

// A queue whose next request lies where the current one left the head, fit to share it.
cfq_queue *cfq_close_cooperator(cfq_data *cfqd, cfq_queue *cur)
{
	if (!cfq_cfqq_sync(cur) || cfqq_seeky(cur) || cur->cfqg->nr_cfqq == 1)
		return nullptr;
	cfq_queue *cfqq = cfqq_close(cfqd, cur);
	if (!cfqq || cfqq == cur || cur->cfqg != cfqq->cfqg || !cfq_cfqq_sync(cfqq) || cfqq_seeky(cfqq) ||
	    cfq_class_rt(cfqq) != cfq_class_rt(cur))
		return nullptr;
	return cfqq;
}

// Tells whether the disk should be held for the queue when it runs dry; the queue must be in a
// service tree. The idle class is not waited for. A queue with the idle window is, unless the
// device is non-rotational and queues commands. Failing that, a sync queue qualifies when it is
// the last in its tree, so the tree as a whole gets one wait at its end.
bool cfq_should_idle(cfq_data *cfqd, cfq_queue *cfqq)
{
	cfq_rb_root *st = cfqq->service_tree;
	BUG_ON(!st);
	BUG_ON(!st->count);
	if (cfqq_prio(cfqq) == IDLE_WORKLOAD)
		return false;
	// hw_tag starts at -1, which counts as true here, so a non-rotational device is taken to queue
	// commands until cfq_update_hw_tag has measured it.
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_idle_window) && !(blk_queue_nonrot(cfqd->queue) && cfqd->hw_tag))
		return true;
	return cfq_cfqq_sync(cfqq) && st->count == 1;
}

// Holds the disk for the active queue after it ran dry, by marking wait_request and starting the
// idle timer. Either the next request ends the wait in cfq_rq_enqueued, or cfq_idle_slice_timer
// does.
void cfq_arm_slice_timer(cfq_data *cfqd)
{
	cfq_queue *cfqq = cfqd->active_queue;
	if (blk_queue_nonrot(cfqd->queue) && cfqd->hw_tag)
		return;
	WARN_ON(!RB_EMPTY_ROOT(&cfqq->sort_list));
	WARN_ON(cfqq_flag(cfqq, CFQ_CFQQ_FLAG_slice_new));
	if (!cfqd->cfq_slice_idle || !cfq_should_idle(cfqd, cfqq))
		return;
	if (cfqq->dispatched)
		return;
	cfq_io_context *cic = cfqd->active_cic;
	if (!cic || !__atomic_load_n(&cic->ioc->nr_tasks, __ATOMIC_SEQ_CST))
		return;
	// The process thinks longer than the slice has left: waiting is no use.
	if (sample_valid(cic->ttime_samples) && cfqq->slice_end - jiffies < cic->ttime_mean)
		return;
	cfqq_mark(cfqq, CFQ_CFQQ_FLAG_wait_request);
	mod_timer(&cfqd->idle_slice_timer, jiffies + cfqd->cfq_slice_idle);
	cfq_log_cfqq(cfqd, cfqq, "arm_idle: %lu", (unsigned long)cfqd->cfq_slice_idle);
}

unsigned int cfq_prio_to_maxrq(cfq_data *cfqd, cfq_queue *cfqq)
{
	const unsigned int base_rq = cfqd->cfq_slice_async_rq;
	WARN_ON(cfqq->ioprio >= IOPRIO_BE_NR);
	return 2 * base_rq * (IOPRIO_BE_NR - cfqq->ioprio);
}

// Decides whether the queue may send one more request now. Sync and async requests are kept from
// mixing in the driver; then the number in flight is limited, to one for the idle class and to
// cfq_quantum for the others, unless the queue is the only busy one.
bool cfq_may_dispatch(cfq_data *cfqd, cfq_queue *cfqq)
{
	if (cfq_should_idle(cfqd, cfqq) && cfqd->rq_in_driver[0])
		return false;
	if (cfqd->sync_flight && !cfq_cfqq_sync(cfqq))
		return false;
	unsigned int max_dispatch = cfqd->cfq_quantum;
	if (cfq_class_idle(cfqq))
		max_dispatch = 1;
	if ((unsigned int)cfqq->dispatched >= max_dispatch) {
		if (cfq_class_idle(cfqq) || cfqd->busy_queues > 1)
			return false;
		max_dispatch = ~0u;  // alone: as deep as the driver goes
	}
	// Async depth grows with the time since a sync request last waited too long.
	if (!cfq_cfqq_sync(cfqq) && cfqd->cfq_latency) {
		unsigned long last_sync = jiffies - cfqd->last_delayed_sync;
		// With the default sync slice of 25 jiffies, 60 jiffies since the last late sync request
		// give a depth of 2, and 100 or more reach the default quantum of 4.
		unsigned int depth = (unsigned int)(last_sync / cfqd->cfq_slice[1]);
		// Depth 0 with nothing in flight is raised to 1; otherwise async writes would stall for as
		// long as sync requests keep being late.
		if (!depth && !cfqq->dispatched)
			depth = 1;
		if (depth < max_dispatch)
			max_dispatch = depth;
	}
	return (unsigned int)cfqq->dispatched < max_dispatch;
}

bool cfq_dispatch_request(cfq_data *cfqd, cfq_queue *cfqq)
{
	BUG_ON(RB_EMPTY_ROOT(&cfqq->sort_list));
	if (!cfq_may_dispatch(cfqd, cfqq))
		return false;
	request *rq = cfq_check_fifo(cfqq);
	if (rq)
		cfq_log_cfqq(cfqd, cfqq, "fifo=%p", rq);
	else
		rq = cfqq->next_rq;
	cfq_dispatch_insert(cfqd->queue, rq);
	if (!cfqd->active_cic) {
		cfq_io_context *cic = RQ_CIC(rq);
		// Keeps the context valid for the think-time checks during the turn; __cfq_slice_expired
		// drops the reference.
		__atomic_add_fetch(&cic->ioc->refcount, 1, __ATOMIC_SEQ_CST);
		cfqd->active_cic = cic;
	}
	return true;
}

// Picks, within one class, the workload whose first queue has the smallest key and so is due
// first. If the trees are empty it answers SYNC_NOIDLE_WORKLOAD.
wl_type_t cfq_choose_wl(cfq_group *cfqg, wl_prio_t prio)
{
	wl_type_t best = SYNC_NOIDLE_WORKLOAD;
	unsigned long lowest = 0;
	bool valid = false;
	for (int i = 0; i <= SYNC_WORKLOAD; i++) {
		cfq_queue *q = cfq_rb_first(service_tree_for(cfqg, prio, (wl_type_t)i));
		if (q && (!valid || time_before(q->rb_key, lowest))) {
			lowest = q->rb_key;
			best = (wl_type_t)i;
			valid = true;
		}
	}
	return best;
}

unsigned int cfq_group_busy_queues_wl(wl_prio_t prio, cfq_group *cfqg)
{
	if (prio == IDLE_WORKLOAD)
		return cfqg->service_tree_idle.count;
	return cfqg->service_trees[prio][ASYNC_WORKLOAD].count + cfqg->service_trees[prio][SYNC_NOIDLE_WORKLOAD].count +
	       cfqg->service_trees[prio][SYNC_WORKLOAD].count;
}

unsigned int cfqg_busy_async_queues(cfq_group *cfqg)
{
	return cfqg->service_trees[RT_WORKLOAD][ASYNC_WORKLOAD].count +
	       cfqg->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count;
}

// Sets the class, the workload type and the time they may run for the given group. Real-time
// queues go before best effort, and the idle class is served when both are empty. A workload with
// time left and queues waiting carries on; otherwise a new type is picked and given its part of
// the group's slice.
void choose_service_tree(cfq_data *cfqd, cfq_group *cfqg)
{
	if (!cfqg) {
		cfqd->serving_prio = IDLE_WORKLOAD;
		cfqd->workload_expires = jiffies + 1;
		return;
	}
	if (cfq_group_busy_queues_wl(RT_WORKLOAD, cfqg)) {
		cfqd->serving_prio = RT_WORKLOAD;
	} else if (cfq_group_busy_queues_wl(BE_WORKLOAD, cfqg)) {
		cfqd->serving_prio = BE_WORKLOAD;
	} else {
		cfqd->serving_prio = IDLE_WORKLOAD;
		cfqd->workload_expires = jiffies + 1;
		return;
	}
	unsigned int count = service_tree_for(cfqg, cfqd->serving_prio, cfqd->serving_type)->count;
	if (count && !time_after(jiffies, cfqd->workload_expires))
		return;
	cfqd->serving_type = cfq_choose_wl(cfqg, cfqd->serving_prio);
	count = service_tree_for(cfqg, cfqd->serving_prio, cfqd->serving_type)->count;

	unsigned int group_slice = cfq_group_slice(cfqd, cfqg);
	unsigned int busy = cfq_group_busy_queues_wl(cfqd->serving_prio, cfqg);
	unsigned int avg = cfqg->busy_queues_avg[cfqd->serving_prio];
	unsigned int div = avg > busy ? avg : busy;
	// A group slice of 60 jiffies with 2 of 4 busy queues in this tree gives 30. Dividing by the
	// larger of the average and the current count keeps a short dip in the number of queues from
	// stretching the slice.
	unsigned int slice = div ? group_slice * count / div : group_slice;
	if (cfqd->serving_type == ASYNC_WORKLOAD) {
		// Async queues live in the root group, whose share may be large, so their time is also
		// capped by their part of the whole disk's busy queues.
		unsigned int tmp = cfqd->busy_queues ? CFQ_TARGET_LATENCY * cfqg_busy_async_queues(cfqg) / cfqd->busy_queues : 0;
		if (tmp < slice)
			slice = tmp;
		slice = slice * cfqd->cfq_slice[0] / cfqd->cfq_slice[1];
	} else if (slice < 2 * cfqd->cfq_slice_idle) {
		slice = 2 * cfqd->cfq_slice_idle;
	}
	if (slice < CFQ_MIN_TT)
		slice = CFQ_MIN_TT;
	cfqd->workload_expires = jiffies + slice;
	cfqd->noidle_tree_requires_idle = false;
}

void cfq_choose_cfqg(cfq_data *cfqd)
{
	cfq_group *cfqg = cfq_get_next_cfqg(cfqd);
	cfqd->serving_group = cfqg;
	if (cfqg && cfqg->saved_workload_slice) {
		cfqd->workload_expires = jiffies + cfqg->saved_workload_slice;
		cfqd->serving_type = cfqg->saved_workload;
		cfqd->serving_prio = cfqg->saved_serving_prio;
	} else {
		// A date in the past makes choose_service_tree pick a new type instead of carrying on with
		// the one the previous group was using.
		cfqd->workload_expires = jiffies - 1;
	}
	choose_service_tree(cfqd, cfqg);
}

cfq_queue *cfq_get_next_queue(cfq_data *cfqd)
{
	if (!cfqd->rq_queued)
		return nullptr;
	cfq_rb_root *st = service_tree_for(cfqd->serving_group, cfqd->serving_prio, cfqd->serving_type);
	if (!st || RB_EMPTY_ROOT(&st->rb))
		return nullptr;
	return cfq_rb_first(st);
}

// What is left after subtracting the references held by requests: for a sync queue, those of the
// I/O contexts and those set aside by pending merges. They tell how many processes may still send
// requests here.
int cfqq_process_refs(cfq_queue *cfqq)
{
	int io_refs = cfqq->allocated[READ] + cfqq->allocated[WRITE];
	int process_refs = __atomic_load_n(&cfqq->ref, __ATOMIC_SEQ_CST) - io_refs;
	BUG_ON(process_refs < 0);
	return process_refs;
}

// Points the queue with fewer processes at the other; the processes move at their next request.
void cfq_setup_merge(cfq_queue *cfqq, cfq_queue *new_cfqq)
{
	cfq_queue *next;
	// Walks to the end of the chain, so the merge points straight at the final queue. Meeting cfqq
	// on the way means the merge would close a ring.
	while ((next = new_cfqq->new_cfqq) != nullptr) {
		if (next == cfqq)
			return;
		new_cfqq = next;
	}
	if (new_cfqq == cfqq)
		return;
	int process_refs = cfqq_process_refs(cfqq);
	if (!process_refs)
		return;
	int new_process_refs = cfqq_process_refs(new_cfqq);
	// The side with fewer processes moves, and the target gets a reference for each of them in
	// advance, which cfq_merge_cfqqs later hands over. With 1 process against 3, one reference is
	// added to the queue of 3.
	if (new_process_refs >= process_refs) {
		cfqq->new_cfqq = new_cfqq;
		__atomic_add_fetch(&new_cfqq->ref, process_refs, __ATOMIC_SEQ_CST);
	} else {
		new_cfqq->new_cfqq = cfqq;
		__atomic_add_fetch(&cfqq->ref, new_process_refs, __ATOMIC_SEQ_CST);
	}
}

// Chooses the queue to dispatch from. It keeps the active queue while its turn lasts and returns
// null when nothing is queued or the disk is to stay idle for that queue. Otherwise it expires the
// queue and starts another: a nearby partner if there is one, else the first queue of the next
// group's workload.
cfq_queue *cfq_select_queue(cfq_data *cfqd)
{
	cfq_queue *cfqq = cfqd->active_queue, *new_cfqq = nullptr;
	if (!cfqq)
		goto new_queue;
	if (!cfqd->rq_queued)
		return nullptr;
	// Waiting for the group's only queue to come back: it did.
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_wait_busy) && !RB_EMPTY_ROOT(&cfqq->sort_list))
		goto expire;
	// must_dispatch lets a request that arrived during the idle wait go out even though the slice
	// has ended.
	if (cfq_slice_used(cfqq) && !cfqq_flag(cfqq, CFQ_CFQQ_FLAG_must_dispatch)) {
		// The group's last queue may still get busy: let it.
		if (cfqq->cfqg->nr_cfqq == 1 && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq->dispatched &&
		    cfq_should_idle(cfqd, cfqq))
			return nullptr;
		goto expire;
	}
	if (!RB_EMPTY_ROOT(&cfqq->sort_list))
		return cfqq;
	new_cfqq = cfq_close_cooperator(cfqd, cfqq);
	if (new_cfqq) {
		if (!cfqq->new_cfqq)
			cfq_setup_merge(cfqq, new_cfqq);
		goto expire;
	}
	// Null leaves the disk idle: the timer is running, or requests in flight may start it when
	// they complete.
	if (timer_pending(&cfqd->idle_slice_timer) || (cfqq->dispatched && cfq_should_idle(cfqd, cfqq)))
		return nullptr;
expire:
	cfq_slice_expired(cfqd, false);
new_queue:
	if (!new_cfqq) {
		cfq_choose_cfqg(cfqd);
		new_cfqq = cfq_get_next_queue(cfqd);
	}
	__cfq_set_active_queue(cfqd, new_cfqq);
	return new_cfqq;
}

int __cfq_forced_dispatch_cfqq(cfq_queue *cfqq)
{
	int dispatched = 0;
	while (cfqq->next_rq) {
		cfq_dispatch_insert(cfqq->cfqd->queue, cfqq->next_rq);
		dispatched++;
	}
	BUG_ON(!list_empty(&cfqq->fifo));
	__cfq_slice_expired(cfqq->cfqd, cfqq, false);
	return dispatched;
}

cfq_queue *cfq_get_next_queue_forced(cfq_data *cfqd)
{
	if (!cfqd->rq_queued)
		return nullptr;
	cfq_group *cfqg = cfq_get_next_cfqg(cfqd);
	if (!cfqg)
		return nullptr;
	for (auto &by_class : cfqg->service_trees)
		for (cfq_rb_root &st : by_class)
			if (cfq_queue *cfqq = cfq_rb_first(&st))
				return cfqq;
	return cfq_rb_first(&cfqg->service_tree_idle);
}

// Empties the queues one after another, without regard to slices or idling. An active queue that
// had already run dry is not found by the loop but still counts as busy, so it has to be expired
// before busy_queues can be 0.
int cfq_forced_dispatch(cfq_data *cfqd)
{
	int dispatched = 0;
	cfq_queue *cfqq;
	while ((cfqq = cfq_get_next_queue_forced(cfqd)) != nullptr)
		dispatched += __cfq_forced_dispatch_cfqq(cfqq);
	cfq_slice_expired(cfqd, false);
	BUG_ON(cfqd->busy_queues);
	cfq_log(cfqd, "forced_dispatch=%d", dispatched);
	return dispatched;
}

int cfq_dispatch_requests(request_queue *q, int force)
{
	cfq_data *cfqd = cfqd_of(q);
	if (!cfqd->busy_queues)
		return 0;
	if (force)
		return cfq_forced_dispatch(cfqd);
	cfq_queue *cfqq = cfq_select_queue(cfqd);
	if (!cfqq || !cfq_dispatch_request(cfqd, cfqq))
		return 0;
	cfqq->slice_dispatch++;
	cfqq_clear(cfqq, CFQ_CFQQ_FLAG_must_dispatch);
	// Async and idle queues give the disk back early when others wait.
	if (cfqd->busy_queues > 1 &&
	    ((!cfq_cfqq_sync(cfqq) && cfqq->slice_dispatch >= cfq_prio_to_maxrq(cfqd, cfqq)) || cfq_class_idle(cfqq))) {
		cfqq->slice_end = jiffies + 1;
		cfq_slice_expired(cfqd, false);
	}
	cfq_log_cfqq(cfqd, cfqq, "dispatched a request");
	return 1;
}

// Loads class and level from the I/O context if prio_changed is set. With no class in the context
// they come from the nice value and policy of the current task, so the caller must run in the
// process the queue is for. The org_ values are what cfq_prio_boost returns to.
void cfq_init_prio_data(cfq_queue *cfqq, io_context *ioc)
{
	if (!cfqq_flag(cfqq, CFQ_CFQQ_FLAG_prio_changed))
		return;
	task_struct *tsk = current;
	int ioprio_class = (int)IOPRIO_PRIO_CLASS(ioc->ioprio);
	switch (ioprio_class) {
	default:
		printk(KERN_ERR "cfq: bad prio %x\n", ioprio_class);
		[[fallthrough]];
	case IOPRIO_CLASS_NONE:
		cfqq->ioprio = (unsigned short)task_nice_ioprio(tsk);
		cfqq->ioprio_class = (unsigned short)task_nice_ioclass(tsk);
		break;
	case IOPRIO_CLASS_RT:
	case IOPRIO_CLASS_BE:
		cfqq->ioprio = (unsigned short)task_ioprio(ioc);
		cfqq->ioprio_class = (unsigned short)ioprio_class;
		break;
	case IOPRIO_CLASS_IDLE:
		cfqq->ioprio_class = IOPRIO_CLASS_IDLE;
		cfqq->ioprio = 7;
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_idle_window);
		break;
	}
	cfqq->org_ioprio = cfqq->ioprio;
	cfqq->org_ioprio_class = cfqq->ioprio_class;
	cfqq_clear(cfqq, CFQ_CFQQ_FLAG_prio_changed);
}

// Expects zeroed memory, since flags are added and the class is read without being set first. The
// count starts at 0, and whoever stores the queue takes the first reference. prio_changed makes
// the next cfq_init_prio_data load the priority.
void cfq_init_cfqq(cfq_data *cfqd, cfq_queue *cfqq, pid_t pid, bool is_sync)
{
	RB_CLEAR_NODE(&cfqq->rb_node);
	RB_CLEAR_NODE(&cfqq->p_node);
	INIT_LIST_HEAD(&cfqq->fifo);
	cfqq->sort_list = RB_ROOT;
	cfqq->ref = 0;
	cfqq->cfqd = cfqd;
	cfqq_mark(cfqq, CFQ_CFQQ_FLAG_prio_changed);
	if (is_sync) {
		if (!cfq_class_idle(cfqq))
			cfqq_mark(cfqq, CFQ_CFQQ_FLAG_idle_window);
		cfqq_mark(cfqq, CFQ_CFQQ_FLAG_sync);
	}
	cfqq->pid = pid;
}

void cfq_link_cfqq_cfqg(cfq_queue *cfqq, cfq_group *cfqg)
{
	// Async queues are shared: they live in the root group.
	if (!cfq_cfqq_sync(cfqq))
		cfqg = &cfqq->cfqd->root_group;
	cfqq->cfqg = cfqg;
	__atomic_add_fetch(&cfqg->ref, 1, __ATOMIC_SEQ_CST);
}

cfq_io_context *cfq_cic_lookup(cfq_data *cfqd, io_context *ioc);

// Finds the context's queue or makes one, with the queue's lock held on entry and on return,
// though it may be dropped in between. If memory runs out the result is the shared oom_cfqq, so
// callers never get null.
cfq_queue *cfq_find_alloc_queue(cfq_data *cfqd, bool is_sync, io_context *ioc, gfp_t gfp)
{
	cfq_queue *cfqq, *new_cfqq = nullptr;
retry:
	cfq_group *cfqg = cfq_get_cfqg(cfqd);
	cfq_io_context *cic = cfq_cic_lookup(cfqd, ioc);
	cfqq = cic ? cic_to_cfqq(cic, is_sync) : nullptr;
	if (!cfqq || cfqq == &cfqd->oom_cfqq) {
		cfqq = nullptr;
		if (new_cfqq) {
			cfqq = new_cfqq;
			new_cfqq = nullptr;
		} else if (gfp & GFP_WAIT) {
			// Allocate without the queue's lock, then look again.
			spin_unlock_irq(cfqd->queue->queue_lock);
			new_cfqq = (cfq_queue *)kmem_cache_zalloc(cfq_pool, gfp);
			spin_lock_irq(cfqd->queue->queue_lock);
			// Group and link are looked up again, as both may have changed while the lock was off.
			// A spare queue that is then not needed is freed at the end.
			if (new_cfqq)
				goto retry;
		} else {
			cfqq = (cfq_queue *)kmem_cache_zalloc(cfq_pool, gfp);
		}
		if (cfqq) {
			cfq_init_cfqq(cfqd, cfqq, current->pid, is_sync);
			cfq_init_prio_data(cfqq, ioc);
			cfq_link_cfqq_cfqg(cfqq, cfqg);
			cfq_log_cfqq(cfqd, cfqq, "alloced");
		} else {
			cfqq = &cfqd->oom_cfqq;
		}
	}
	if (new_cfqq)
		kmem_cache_free(cfq_pool, new_cfqq);
	return cfqq;
}

cfq_queue **cfq_async_queue_prio(cfq_data *cfqd, int ioprio_class, int ioprio)
{
	switch (ioprio_class) {
	case IOPRIO_CLASS_RT:
		return &cfqd->async_cfqq[0][ioprio];
	case IOPRIO_CLASS_BE:
		return &cfqd->async_cfqq[1][ioprio];
	default:
		return &cfqd->async_idle_cfqq;
	}
}

// Returns a queue with a reference for the caller. An async queue comes from its slot if that is
// filled; a new one gets a further reference for the slot, so the first call leaves a count of 2
// and a second call makes it 3.
cfq_queue *cfq_get_queue(cfq_data *cfqd, bool is_sync, io_context *ioc, gfp_t gfp)
{
	cfq_queue **async_cfqq = nullptr, *cfqq = nullptr;
	if (!is_sync) {
		async_cfqq = cfq_async_queue_prio(cfqd, task_ioprio_class(ioc), task_ioprio(ioc));
		cfqq = *async_cfqq;
	}
	if (!cfqq)
		cfqq = cfq_find_alloc_queue(cfqd, is_sync, ioc, gfp);
	// A shared queue is pinned in its slot.
	if (!is_sync && !*async_cfqq) {
		__atomic_add_fetch(&cfqq->ref, 1, __ATOMIC_SEQ_CST);
		*async_cfqq = cfqq;
	}
	__atomic_add_fetch(&cfqq->ref, 1, __ATOMIC_SEQ_CST);
	return cfqq;
}

// Drops one reference, and the last one frees the queue. By then it has no requests, but it may
// still be the active queue; ending its turn first also takes it off the busy list, which the
// check before the free relies on.
void cfq_put_queue(cfq_queue *cfqq)
{
	cfq_data *cfqd = cfqq->cfqd;
	BUG_ON(__atomic_load_n(&cfqq->ref, __ATOMIC_SEQ_CST) <= 0);
	if (__atomic_sub_fetch(&cfqq->ref, 1, __ATOMIC_SEQ_CST))
		return;
	cfq_log_cfqq(cfqd, cfqq, "put_queue");
	BUG_ON(rb_first(&cfqq->sort_list));
	BUG_ON(cfqq->allocated[READ] + cfqq->allocated[WRITE]);
	cfq_group *cfqg = cfqq->cfqg, *orig_cfqg = cfqq->orig_cfqg;
	if (cfqd->active_queue == cfqq) {
		__cfq_slice_expired(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	BUG_ON(cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr));
	kmem_cache_free(cfq_pool, cfqq);
	cfq_put_cfqg(cfqg);
	if (orig_cfqg)
		cfq_put_cfqg(orig_cfqg);
}

// Gives back the references that pending merges set aside along the chain, since this process will
// not move over. next is read before the put, which may free the queue.
void cfq_put_cooperator(cfq_queue *cfqq)
{
	cfq_queue *__cfqq = cfqq->new_cfqq;
	while (__cfqq) {
		if (__cfqq == cfqq) {
			WARN(1, "cfqq->new_cfqq loop detected\n");
			break;
		}
		cfq_queue *next = __cfqq->new_cfqq;
		cfq_put_queue(__cfqq);
		__cfqq = next;
	}
}

void cfq_exit_cfqq(cfq_data *cfqd, cfq_queue *cfqq)
{
	if (cfqq == cfqd->active_queue) {
		__cfq_slice_expired(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	cfq_put_cooperator(cfqq);
	cfq_put_queue(cfqq);
}

// The I/O-context side: each context keeps one link per scheduler instance it sent requests
// to, on its list; the last-hit link is remembered.

void cfq_cic_free(cfq_io_context *cic)
{
	kmem_cache_free(cfq_ioc_pool, cic);
	__atomic_sub_fetch(&cfq_ioc_count, 1, __ATOMIC_SEQ_CST);
}

void cfq_cic_free_rcu(rcu_head *head) { cfq_cic_free(container_of(head, cfq_io_context, rcu_head)); }

// The tree entry is found by dead_key, because key is already null in a dead link. The memory is
// freed after an RCU grace period, as a walk of the list may still stand on this entry.
void cfq_cic_unlink_free(io_context *ioc, cfq_io_context *cic)
{
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	radix_tree_delete(&ioc->radix_root, (unsigned long)cic->dead_key);
	hlist_del_rcu(&cic->cic_list);
	spin_unlock_irqrestore(&ioc->lock, flags);
	call_rcu(&cic->rcu_head, cfq_cic_free_rcu);
}

void cfq_free_io_context(io_context *ioc)
{
	hlist_node *n = ioc->cic_list.first;
	while (n) {
		hlist_node *next = n->next;
		cfq_io_context *cic = container_of(n, cfq_io_context, cic_list);
		BUG_ON(!cic->dead_key);
		cfq_cic_unlink_free(ioc, cic);
		n = next;
	}
}

// Cuts the tie between a context and this instance, with the queue's lock held. Both queues are
// given up, and a null key marks the link as dead. The link itself stays until the context is
// freed or cfq_cic_lookup comes across it, and dead_key keeps the address it is filed under.
void __cfq_exit_single_io_context(cfq_data *cfqd, cfq_io_context *cic)
{
	io_context *ioc = cic->ioc;
	list_del_init(&cic->queue_list);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	cic->dead_key = cic->key;
	cic->key = nullptr;
	if (ioc->ioc_data == cic)
		__atomic_store_n(&ioc->ioc_data, nullptr, __ATOMIC_RELEASE);
	for (int sync = 0; sync < 2; sync++) {
		if (cic->cfqq[sync]) {
			cfq_exit_cfqq(cfqd, cic->cfqq[sync]);
			cic->cfqq[sync] = nullptr;
		}
	}
}

// Exits the context's links, each under the lock of its own instance. RCU keeps cfqd from being
// freed between reading key and taking that lock, because cfq_exit_queue releases it through
// call_rcu.
void cfq_exit_io_context(io_context *ioc)
{
	rcu_read_lock();
	for (hlist_node *n = __atomic_load_n(&ioc->cic_list.first, __ATOMIC_ACQUIRE); n;
	     n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE)) {
		cfq_io_context *cic = container_of(n, cfq_io_context, cic_list);
		cfq_data *cfqd = (cfq_data *)__atomic_load_n(&cic->key, __ATOMIC_ACQUIRE);
		if (!cfqd)
			continue;
		request_queue *q = cfqd->queue;
		unsigned long flags;
		spin_lock_irqsave(q->queue_lock, flags);
		// The instance may have torn the pair down meanwhile.
		if (cic->key)
			__cfq_exit_single_io_context(cfqd, cic);
		spin_unlock_irqrestore(q->queue_lock, flags);
	}
	rcu_read_unlock();
}

cfq_io_context *cfq_alloc_io_context(gfp_t gfp)
{
	cfq_io_context *cic = (cfq_io_context *)kmem_cache_zalloc(cfq_ioc_pool, gfp);
	if (cic) {
		cic->last_end_request = jiffies;
		INIT_LIST_HEAD(&cic->queue_list);
		INIT_HLIST_NODE(&cic->cic_list);
		cic->dtor = cfq_free_io_context;
		cic->exit = cfq_exit_io_context;
		__atomic_add_fetch(&cfq_ioc_count, 1, __ATOMIC_SEQ_CST);
	}
	return cic;
}

// Finds the context's link to this instance: first the last hit, without a lock, then the radix
// tree under the context's lock, keyed by the instance's address. Null means there is no live
// link.
cfq_io_context *cfq_cic_lookup(cfq_data *cfqd, io_context *ioc)
{
	if (!ioc)
		return nullptr;
	cfq_io_context *cic = (cfq_io_context *)__atomic_load_n(&ioc->ioc_data, __ATOMIC_ACQUIRE);
	if (cic && cic->key == cfqd)
		return cic;
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	while ((cic = (cfq_io_context *)radix_tree_lookup(&ioc->radix_root, (unsigned long)cfqd)) && !cic->key) {
		// A link of a torn-down instance at this address: drop it.
		WARN_ON(!list_empty(&cic->queue_list));
		BUG_ON(ioc->ioc_data == cic);
		radix_tree_delete(&ioc->radix_root, (unsigned long)cfqd);
		hlist_del_rcu(&cic->cic_list);
		call_rcu(&cic->rcu_head, cfq_cic_free_rcu);
	}
	if (cic)
		__atomic_store_n(&ioc->ioc_data, (void *)cic, __ATOMIC_RELEASE);
	spin_unlock_irqrestore(&ioc->lock, flags);
	return cic;
}

// Enters a new link in the context's tree and list, then in the instance's cic_list.
// radix_tree_preload sets memory aside beforehand, as the insert under the spinlock must not
// sleep. The two locks are taken one after the other, not nested. After an error the caller still
// owns cic.
int cfq_cic_link(cfq_data *cfqd, io_context *ioc, cfq_io_context *cic, gfp_t gfp)
{
	int err = radix_tree_preload(gfp);
	if (err) {
		printk(KERN_ERR "cfq: cic link failed!\n");
		return err;
	}
	cic->ioc = ioc;
	cic->key = cfqd;
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	err = radix_tree_insert(&ioc->radix_root, (unsigned long)cfqd, cic);
	if (!err) {
		// Published whole: the exit walk reads the list without the lock.
		cic->cic_list.next = ioc->cic_list.first;
		if (ioc->cic_list.first)
			ioc->cic_list.first->pprev = &cic->cic_list.next;
		cic->cic_list.pprev = &ioc->cic_list.first;
		__atomic_store_n(&ioc->cic_list.first, &cic->cic_list, __ATOMIC_RELEASE);
	}
	spin_unlock_irqrestore(&ioc->lock, flags);
	radix_tree_preload_end();
	if (err) {
		printk(KERN_ERR "cfq: cic link failed!\n");
		return err;
	}
	spin_lock_irqsave(cfqd->queue->queue_lock, flags);
	list_add(&cic->queue_list, &cfqd->cic_list);
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
	return 0;
}

// Applies a changed priority to one link. An async queue belongs to a level, so the link is
// switched to the shared queue of the new level; the sync queue stays and is told to reload its
// priority at the next request.
void changed_ioprio(io_context *ioc, cfq_io_context *cic)
{
	cfq_data *cfqd = (cfq_data *)cic->key;
	if (!cfqd)
		return;
	unsigned long flags;
	spin_lock_irqsave(cfqd->queue->queue_lock, flags);
	cfq_queue *cfqq = cic->cfqq[0];
	if (cfqq) {
		cfq_queue *new_cfqq = cfq_get_queue(cfqd, false, ioc, GFP_ATOMIC);
		if (new_cfqq) {
			cic->cfqq[0] = new_cfqq;
			cfq_put_queue(cfqq);
		}
	}
	if (cic->cfqq[1])
		cfqq_mark(cic->cfqq[1], CFQ_CFQQ_FLAG_prio_changed);
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
}

void changed_cgroup(io_context *, cfq_io_context *cic)
{
	cfq_data *cfqd = (cfq_data *)cic->key;
	cfq_queue *sync_cfqq = cic->cfqq[1];
	if (!cfqd || !sync_cfqq)
		return;
	unsigned long flags;
	spin_lock_irqsave(cfqd->queue->queue_lock, flags);
	// The next request makes a queue in the new group.
	cfq_log_cfqq(cfqd, sync_cfqq, "changed cgroup");
	cic->cfqq[1] = nullptr;
	cfq_put_queue(sync_cfqq);
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
}

template <typename Fn>
void call_for_each_cic(io_context *ioc, Fn fn)
{
	rcu_read_lock();
	for (hlist_node *n = __atomic_load_n(&ioc->cic_list.first, __ATOMIC_ACQUIRE); n;
	     n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE))
		fn(ioc, container_of(n, cfq_io_context, cic_list));
	rcu_read_unlock();
}

// Returns the current task's link to this instance, made if needed, together with a reference on
// its I/O context that cfq_put_request drops later. Changes of priority or control group are
// flagged in the context and take effect here, at the next request.
cfq_io_context *cfq_get_io_context(cfq_data *cfqd, gfp_t gfp)
{
	io_context *ioc = get_io_context(gfp, -1);
	if (!ioc)
		return nullptr;
	cfq_io_context *cic = cfq_cic_lookup(cfqd, ioc);
	if (!cic) {
		cic = cfq_alloc_io_context(gfp);
		if (!cic) {
			put_io_context(ioc);
			return nullptr;
		}
		if (cfq_cic_link(cfqd, ioc, cic, gfp)) {
			cfq_cic_free(cic);
			put_io_context(ioc);
			return nullptr;
		}
	}
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (ioc->ioprio_changed) {
		call_for_each_cic(ioc, changed_ioprio);
		ioc->ioprio_changed = 0;
	}
	if (ioc->cgroup_changed) {
		call_for_each_cic(ioc, changed_cgroup);
		ioc->cgroup_changed = 0;
	}
	return cic;
}

void cfq_update_io_thinktime(cfq_data *cfqd, cfq_io_context *cic)
{
	unsigned long elapsed = jiffies - cic->last_end_request;
	unsigned long ttime = elapsed < 2UL * cfqd->cfq_slice_idle ? elapsed : 2UL * cfqd->cfq_slice_idle;
	cic->ttime_samples = (7 * cic->ttime_samples + 256) / 8;
	cic->ttime_total = (7 * cic->ttime_total + 256 * ttime) / 8;
	// The 128 added for rounding weighs heavily while samples are few: steady gaps of 2 jiffies
	// read as 6, 4, 3 at first and settle at 2.
	cic->ttime_mean = (cic->ttime_total + 128) / cic->ttime_samples;
}

// Keeps a decayed mean of the distance in sectors from the end of the queue's last request to the
// start of this one. A first request counts as distance 0.
void cfq_update_io_seektime(cfq_queue *cfqq, request *rq)
{
	sector_t sdist = 0;
	if (cfqq->last_request_pos) {
		sector_t pos = blk_rq_pos(rq);
		sdist = pos >= cfqq->last_request_pos ? pos - cfqq->last_request_pos : cfqq->last_request_pos - pos;
	}
	// A single far seek moves the mean only so much.
	sector_t cap = cfqq->seek_mean * 4 + (cfqq->seek_samples <= 60 ? 2 * 1024 * 1024 : 2 * 1024 * 64);
	// With a mean of 0, an early sample is cut to 2097152 sectors, or 1 GiB; once seek_samples is
	// above 60, to 131072 sectors, or 64 MiB.
	if (sdist > cap)
		sdist = cap;
	cfqq->seek_samples = (7 * cfqq->seek_samples + 256) / 8;
	cfqq->seek_total = (7 * cfqq->seek_total + (u64)256 * sdist) / 8;
	u64 total = cfqq->seek_total + cfqq->seek_samples / 2;
	cfqq->seek_mean = (sector_t)div_u64(total, cfqq->seek_samples);
}

// Decides at each new request whether the disk is worth holding for this queue. It is if the
// process tends to return within the idle time, and not if its tasks are gone, idling is off or it
// seeks about. The flag also sets the workload type, so a change moves the queue to another tree
// when it is next sorted in.
void cfq_update_idle_window(cfq_data *cfqd, cfq_queue *cfqq, cfq_io_context *cic)
{
	if (!cfq_cfqq_sync(cfqq) || cfq_class_idle(cfqq))
		return;
	bool enable_idle = cfqq_flag(cfqq, CFQ_CFQQ_FLAG_idle_window);
	const bool old_idle = enable_idle;
	// Four requests waiting at once show that the queue can keep the disk busy. It is then spared
	// the seek test until an idle wait goes by in vain.
	if (cfqq->queued[0] + cfqq->queued[1] >= 4)
		cfqq_mark(cfqq, CFQ_CFQQ_FLAG_deep);
	if (!__atomic_load_n(&cic->ioc->nr_tasks, __ATOMIC_SEQ_CST) || !cfqd->cfq_slice_idle ||
	    (!cfqq_flag(cfqq, CFQ_CFQQ_FLAG_deep) && sample_valid(cfqq->seek_samples) && cfqq_seeky(cfqq)))
		enable_idle = false;
	else if (sample_valid(cic->ttime_samples))
		enable_idle = cic->ttime_mean <= cfqd->cfq_slice_idle;
	if (old_idle != enable_idle) {
		cfq_log_cfqq(cfqd, cfqq, "idle=%d", enable_idle);
		if (enable_idle)
			cfqq_mark(cfqq, CFQ_CFQQ_FLAG_idle_window);
		else
			cfqq_clear(cfqq, CFQ_CFQQ_FLAG_idle_window);
	}
}

// Tells whether a request for new_cfqq should end the active queue's turn. The order of the tests
// matters: class comes first, then sync over async, and what follows applies within one group, so
// that weaker reasons do not cut into another group's disk time.
bool cfq_should_preempt(cfq_data *cfqd, cfq_queue *new_cfqq, request *rq)
{
	cfq_queue *cfqq = cfqd->active_queue;
	if (!cfqq || cfq_class_idle(new_cfqq))
		return false;
	if (cfq_class_idle(cfqq))
		return true;
	if (cfq_class_rt(cfqq) && !cfq_class_rt(new_cfqq))
		return false;
	if (rq_is_sync(rq) && !cfq_cfqq_sync(cfqq))
		return true;
	if (new_cfqq->cfqg != cfqq->cfqg)
		return false;
	if (cfq_slice_used(cfqq))
		return true;
	// A count of 2 stands for the active queue, idling at the end of this tree, and the newcomer.
	// The wait was for the tree as a whole, so it is over.
	if (cfqd->serving_type == SYNC_NOIDLE_WORKLOAD && cfqq_type(new_cfqq) == SYNC_NOIDLE_WORKLOAD &&
	    new_cfqq->service_tree->count == 2 && RB_EMPTY_ROOT(&cfqq->sort_list))
		return true;
	if (rq_is_meta(rq) && !cfqq->meta_pending)
		return true;
	if (cfq_class_rt(new_cfqq) && !cfq_class_rt(cfqq))
		return true;
	if (!cfqd->active_cic || !cfqq_flag(cfqq, CFQ_CFQQ_FLAG_wait_request))
		return false;
	return cfq_rq_close(cfqd, cfqq, rq);
}

// The interrupted queue is expired as timed out and so keeps its unused time as residue. The new
// queue goes to the front of its tree but is not made active here; cfq_select_queue does that when
// the caller runs the queue.
void cfq_preempt_queue(cfq_data *cfqd, cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqd, cfqq, "preempt");
	cfq_slice_expired(cfqd, true);
	BUG_ON(!cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr));
	cfq_service_tree_add(cfqd, cfqq, true);
	cfqq->slice_end = 0;
	cfqq_mark(cfqq, CFQ_CFQQ_FLAG_slice_new);
}

void cfq_rq_enqueued(cfq_data *cfqd, cfq_queue *cfqq, request *rq)
{
	cfq_io_context *cic = RQ_CIC(rq);
	cfqd->rq_queued++;
	if (rq_is_meta(rq))
		cfqq->meta_pending++;
	cfq_update_io_thinktime(cfqd, cic);
	cfq_update_io_seektime(cfqq, rq);
	cfq_update_idle_window(cfqd, cfqq, cic);
	cfqq->last_request_pos = blk_rq_pos(rq) + blk_rq_sectors(rq);
	if (cfqq == cfqd->active_queue) {
		if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_wait_request)) {
			// A big request or others waiting: stop idling now.
			if (blk_rq_bytes(rq) > 4096 || cfqd->busy_queues > 1) {
				del_timer(&cfqd->idle_slice_timer);
				cfqq_clear(cfqq, CFQ_CFQQ_FLAG_wait_request);
				__blk_run_queue(cfqd->queue);
			} else {
				// A small request with nobody else waiting may still grow by merging, so the timer
				// runs on; the mark makes sure the request goes out when it fires.
				cfqq_mark(cfqq, CFQ_CFQQ_FLAG_must_dispatch);
			}
		}
	} else if (cfq_should_preempt(cfqd, cfqq, rq)) {
		cfq_preempt_queue(cfqd, cfqq);
		__blk_run_queue(cfqd->queue);
	}
}

void cfq_insert_request(request_queue *q, request *rq)
{
	cfq_data *cfqd = cfqd_of(q);
	cfq_queue *cfqq = RQ_CFQQ(rq);
	cfq_log_cfqq(cfqd, cfqq, "insert_request");
	// Comes before the request is sorted in, because class and level choose the service tree and
	// the position index.
	cfq_init_prio_data(cfqq, RQ_CIC(rq)->ioc);
	rq_set_fifo_time(rq, jiffies + cfqd->cfq_fifo_expire[rq_is_sync(rq)]);
	list_add_tail(&rq->queuelist, &cfqq->fifo);
	cfq_add_rq_rb(rq);
	cfq_rq_enqueued(cfqd, cfqq, rq);
}

// Learns from completions whether the device works on several requests at once. hw_tag stays -1
// until enough samples are in, then becomes 0 or 1; 1 is final, while 0 can still turn into 1 when
// a greater depth is seen.
void cfq_update_hw_tag(cfq_data *cfqd)
{
	cfq_queue *cfqq = cfqd->active_queue;
	const int in_driver = rq_in_driver(cfqd);
	if (in_driver > cfqd->hw_tag_est_depth)
		cfqd->hw_tag_est_depth = in_driver;
	if (cfqd->hw_tag == 1)
		return;
	if (cfqd->rq_queued <= CFQ_HW_QUEUE_MIN && in_driver <= CFQ_HW_QUEUE_MIN)
		return;
	// A queue that idles cannot show the device's depth.
	if (cfqq && cfqq_flag(cfqq, CFQ_CFQQ_FLAG_idle_window) &&
	    cfqq->dispatched + cfqq->queued[0] + cfqq->queued[1] < CFQ_HW_QUEUE_MIN && in_driver < CFQ_HW_QUEUE_MIN)
		return;
	if (cfqd->hw_tag_samples++ < CFQ_HW_SAMPLES)
		return;
	cfqd->hw_tag = cfqd->hw_tag_est_depth >= CFQ_HW_QUEUE_MIN ? 1 : 0;
}

// The larger of the old average and the current count weighs CFQ_HIST_DIVISOR - 1 times, so the
// average follows a rise quickly and a fall slowly. It is stored in the group, where
// choose_service_tree reads it.
unsigned int cfq_group_get_avg_queues(cfq_group *cfqg, bool rt)
{
	const wl_prio_t prio = rt ? RT_WORKLOAD : BE_WORKLOAD;
	unsigned int busy = cfq_group_busy_queues_wl(prio, cfqg), &avg = cfqg->busy_queues_avg[prio];
	unsigned int min_q = avg < busy ? avg : busy, max_q = avg > busy ? avg : busy;
	avg = ((CFQ_HIST_DIVISOR - 1) * max_q + min_q + CFQ_HIST_DIVISOR / 2) / CFQ_HIST_DIVISOR;
	return avg;
}

// The first completion starts the slice; with low latency on, a slice is cut so that every
// busy queue of the group gets its turn within the group's share of the target latency.
void cfq_set_prio_slice(cfq_data *cfqd, cfq_queue *cfqq)
{
	unsigned int slice = (unsigned int)cfq_prio_slice(cfqd, cfq_cfqq_sync(cfqq), cfqq->ioprio);
	if (cfqd->cfq_latency) {
		unsigned int iq = cfq_group_get_avg_queues(cfqq->cfqg, cfq_class_rt(cfqq));
		unsigned int sync_slice = cfqd->cfq_slice[1];
		unsigned int expect_latency = sync_slice * iq;
		unsigned int group_slice = cfq_group_slice(cfqd, cfqq->cfqg);
		if (expect_latency > group_slice) {
			unsigned int base_low_slice = 2 * cfqd->cfq_slice_idle;
			unsigned int low_slice = base_low_slice * slice / sync_slice;
			if (low_slice > slice)
				low_slice = slice;
			// With 6 queues, a sync slice of 25 and a group slice of 75, the expected latency is
			// 150 and a slice of 25 becomes 25 * 75 / 150 = 12. The floor is 2 * 2 * 25 / 25 = 4
			// at the default idle time.
			slice = slice * group_slice / expect_latency;
			if (slice < low_slice)
				slice = low_slice;
		}
	}
	cfqq->slice_start = jiffies;
	cfqq->slice_end = jiffies + slice;
	cfqq->allocated_slice = slice;
	cfq_log_cfqq(cfqd, cfqq, "set_slice=%lu", cfqq->slice_end - jiffies);
}

// True if the group's only busy queue is about to lose the disk before its process is likely to
// return. An expiry would then take the whole group out of the tree, and it would come back behind
// the others.
bool cfq_should_wait_busy(cfq_data *cfqd, cfq_queue *cfqq)
{
	if (cfqq->cfqg->nr_cfqq > 1)
		return false;
	if (cfq_slice_used(cfqq))
		return true;
	cfq_io_context *cic = cfqd->active_cic;
	if (cic && sample_valid(cic->ttime_samples) && cfqq->slice_end - jiffies < cic->ttime_mean)
		return true;
	// A think time below one jiffy averages to 0 and does not trip the test above, so the last
	// jiffy of a slice is handled here.
	return cfqq->slice_end - jiffies == 1;
}

void cfq_completed_request(request_queue *q, request *rq)
{
	cfq_data *cfqd = cfqd_of(q);
	cfq_queue *cfqq = RQ_CFQQ(rq);
	const bool sync = rq_is_sync(rq);
	const unsigned long now = jiffies;
	cfq_log_cfqq(cfqd, cfqq, "complete rqnoidle %d", rq_noidle(rq) ? 1 : 0);
	cfq_update_hw_tag(cfqd);
	WARN_ON(!cfqd->rq_in_driver[sync]);
	WARN_ON(!cfqq->dispatched);
	cfqd->rq_in_driver[sync]--;
	cfqq->dispatched--;
	if (cfq_cfqq_sync(cfqq))
		cfqd->sync_flight--;
	if (sync) {
		RQ_CIC(rq)->last_end_request = now;
		// A sync request that took cfq_fifo_expire[1] or longer counts as late, which makes
		// cfq_may_dispatch cut the async depth.
		if (!time_after(rq->start_time + cfqd->cfq_fifo_expire[1], now))
			cfqd->last_delayed_sync = now;
	}
	if (cfqd->active_queue == cfqq) {
		const bool cfqq_empty = RB_EMPTY_ROOT(&cfqq->sort_list);
		if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_slice_new)) {
			cfq_set_prio_slice(cfqd, cfqq);
			cfqq_clear(cfqq, CFQ_CFQQ_FLAG_slice_new);
		}
		// The group's only queue: keep the disk for it a little, so the group is not lost.
		if (cfq_should_wait_busy(cfqd, cfqq)) {
			cfqq->slice_end = jiffies + cfqd->cfq_slice_idle;
			cfqq_mark(cfqq, CFQ_CFQQ_FLAG_wait_busy);
		}
		if (cfq_slice_used(cfqq) || cfq_class_idle(cfqq)) {
			cfq_slice_expired(cfqd, true);
		} else if (sync && cfqq_empty && !cfq_close_cooperator(cfqd, cfqq)) {
			cfqd->noidle_tree_requires_idle |= !rq_noidle(rq);
			if (cfqd->noidle_tree_requires_idle)
				cfq_arm_slice_timer(cfqd);
		}
	}
	if (!rq_in_driver(cfqd))
		cfq_schedule_dispatch(cfqd);
}

// Ends an idle wait. If a request has arrived, the queue keeps its turn and dispatch is scheduled;
// if the wait was in vain, the queue is expired and others can run. With no active queue the
// expiry does nothing and dispatch is scheduled all the same.
void cfq_idle_slice_timer(unsigned long data)
{
	cfq_data *cfqd = (cfq_data *)data;
	unsigned long flags;
	bool timed_out = true;
	spin_lock_irqsave(cfqd->queue->queue_lock, flags);
	cfq_log(cfqd, "idle timer fired");
	cfq_queue *cfqq = cfqd->active_queue;
	if (cfqq) {
		timed_out = false;
		if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_must_dispatch))
			goto out_kick;
		if (cfq_slice_used(cfqq))
			goto expire;
		if (!cfqd->busy_queues)
			goto out_cont;
		if (!RB_EMPTY_ROOT(&cfqq->sort_list))
			goto out_kick;
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_deep);
	}
expire:
	cfq_slice_expired(cfqd, timed_out);
out_kick:
	cfq_schedule_dispatch(cfqd);
out_cont:
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
}

// Looks for a request of the same process that starts where the bio ends, so the bio can go in
// front of it. Sync and async requests lie in separate queues, and the bio's own kind picks the
// one to search.
int cfq_merge(request_queue *q, request **req, bio *b)
{
	cfq_data *cfqd = cfqd_of(q);
	cfq_io_context *cic = cfq_cic_lookup(cfqd, current->io_context);
	if (!cic)
		return ELV_MERGE_NONE;
	cfq_queue *cfqq = cic_to_cfqq(cic, cfq_bio_sync(b));
	if (!cfqq)
		return ELV_MERGE_NONE;
	request *rq = elv_rb_find(&cfqq->sort_list, bio_end_sector(b));
	if (rq && elv_rq_merge_ok(rq, b)) {
		*req = rq;
		return ELV_MERGE_FRONT;
	}
	return ELV_MERGE_NONE;
}

// A front merge moves the start of the request, which is its key in the sort list, so it is taken
// out and added again. Other merges leave the key alone.
void cfq_merged_request(request_queue *, request *req, int type)
{
	if (type != ELV_MERGE_FRONT)
		return;
	cfq_queue *cfqq = RQ_CFQQ(req);
	elv_rb_del(&cfqq->sort_list, req);
	cfqq->queued[rq_is_sync(req)]--;
	cfq_add_rq_rb(req);
}

// next has been merged into rq and goes away. rq takes over the earlier deadline and the place in
// the FIFO that belongs to it, so the merged sectors do not wait longer than before.
void cfq_merged_requests(request_queue *, request *rq, request *next)
{
	cfq_queue *cfqq = RQ_CFQQ(next);
	if (!list_empty(&rq->queuelist) && !list_empty(&next->queuelist) &&
	    time_before(rq_fifo_time(next), rq_fifo_time(rq))) {
		list_move(&rq->queuelist, &next->queuelist);
		rq_set_fifo_time(rq, rq_fifo_time(next));
	}
	if (cfqq->next_rq == next && RQ_CFQQ(rq) == cfqq)
		cfqq->next_rq = rq;
	cfq_remove_request(next);
	// A queue left empty by the merge and not being served leaves its tree now.
	cfq_data *cfqd = cfqq->cfqd;
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_on_rr) && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq != cfqd->active_queue)
		cfq_del_cfqq_rr(cfqd, cfqq);
}

// A sync bio inside an async request would have to wait for async service, so that is refused.
// Beyond that, both must belong to the same queue.
int cfq_allow_merge(request_queue *q, request *rq, bio *b)
{
	if (cfq_bio_sync(b) && !rq_is_sync(rq))
		return false;
	cfq_io_context *cic = cfq_cic_lookup(cfqd_of(q), current->io_context);
	if (!cic)
		return false;
	return cic_to_cfqq(cic, cfq_bio_sync(b)) == RQ_CFQQ(rq);
}

void cfq_activate_request(request_queue *q, request *rq)
{
	cfq_data *cfqd = cfqd_of(q);
	cfqd->rq_in_driver[rq_is_sync(rq)]++;
	cfq_log_cfqq(cfqd, RQ_CFQQ(rq), "activate rq, drv=%d", rq_in_driver(cfqd));
	// The head is taken to stand at the end of the request the driver got last; cfq_add_rq_rb and
	// cfq_dist_from_last measure from here.
	cfqd->last_position = blk_rq_pos(rq) + blk_rq_sectors(rq);
}

void cfq_deactivate_request(request_queue *q, request *rq)
{
	cfq_data *cfqd = cfqd_of(q);
	const int sync = rq_is_sync(rq);
	WARN_ON(!cfqd->rq_in_driver[sync]);
	cfqd->rq_in_driver[sync]--;
	cfq_log_cfqq(cfqd, RQ_CFQQ(rq), "deactivate rq, drv=%d", rq_in_driver(cfqd));
}

int cfq_queue_empty(request_queue *q) { return !cfqd_of(q)->rq_queued; }

// A queue that had been shared is its process's own again when only that process is left.
cfq_queue *split_cfqq(cfq_io_context *cic, cfq_queue *cfqq)
{
	if (cfqq_process_refs(cfqq) == 1) {
		cfqq->pid = current->pid;
		cfq_log_cfqq(cfqq->cfqd, cfqq, "breaking apart cfqq");
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_coop);
		cfqq_clear(cfqq, CFQ_CFQQ_FLAG_split_coop);
		return cfqq;
	}
	// Other processes still use the queue, so this one leaves it, and null tells cfq_set_request
	// to get it a new queue.
	cic_set_cfqq(cic, nullptr, true);
	cfq_put_cooperator(cfqq);
	cfq_put_queue(cfqq);
	return nullptr;
}

// The process takes over a reference that cfq_setup_merge set aside on the target, so the target's
// count is not raised here, while the old queue loses the process's reference. The coop mark lets
// the pair be split again later.
cfq_queue *cfq_merge_cfqqs(cfq_io_context *cic, cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqq->cfqd, cfqq, "merging with queue %p", cfqq->new_cfqq);
	cic_set_cfqq(cic, cfqq->new_cfqq, true);
	cfqq_mark(cfqq->new_cfqq, CFQ_CFQQ_FLAG_coop);
	cfq_put_queue(cfqq);
	return cic_to_cfqq(cic, true);
}

// Attaches an I/O context and a queue to a new request. The loop settles the queue: a missing one
// is made, a shared one that turned seeky is split, and one with a pending merge is swapped for
// its target. It returns 1 if no context could be had.
int cfq_set_request(request_queue *q, request *rq, gfp_t gfp)
{
	cfq_data *cfqd = cfqd_of(q);
	const int rw = rq_data_dir(rq);
	const bool is_sync = rq_is_sync(rq);
	unsigned long flags;
	cfq_io_context *cic = cfq_get_io_context(cfqd, gfp);
	spin_lock_irqsave(q->queue_lock, flags);
	if (!cic) {
		cfq_schedule_dispatch(cfqd);
		spin_unlock_irqrestore(q->queue_lock, flags);
		cfq_log(cfqd, "set_request fail");
		return 1;
	}
	cfq_queue *cfqq;
	for (;;) {
		cfqq = cic_to_cfqq(cic, is_sync);
		if (!cfqq || cfqq == &cfqd->oom_cfqq) {
			cfqq = cfq_get_queue(cfqd, is_sync, cic->ioc, gfp);
			cic_set_cfqq(cic, cfqq, is_sync);
			break;
		}
		if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_coop) && cfqq_flag(cfqq, CFQ_CFQQ_FLAG_split_coop)) {
			cfqq = split_cfqq(cic, cfqq);
			if (!cfqq)
				continue;
		}
		if (cfqq->new_cfqq)
			cfqq = cfq_merge_cfqqs(cic, cfqq);
		break;
	}
	// The two counts go together, as cfqq_process_refs subtracts one from the other to find the
	// processes; cfq_put_request takes both back.
	cfqq->allocated[rw]++;
	__atomic_add_fetch(&cfqq->ref, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irqrestore(q->queue_lock, flags);
	rq->elevator_private = cic;
	rq->elevator_private2 = cfqq;
	return 0;
}

void cfq_put_request(request *rq)
{
	cfq_queue *cfqq = RQ_CFQQ(rq);
	if (!cfqq)
		return;
	const int rw = rq_data_dir(rq);
	BUG_ON(!cfqq->allocated[rw]);
	cfqq->allocated[rw]--;
	// Drops the reference that cfq_get_io_context took for this request.
	put_io_context(RQ_CIC(rq)->ioc);
	rq->elevator_private = nullptr;
	rq->elevator_private2 = nullptr;
	cfq_put_queue(cfqq);
}

// While its task holds a file system's exclusive section (a super block's lock) the queue is
// lifted to best effort at no lower than the normal level, so that the section ends soon;
// afterwards it gets its own priority back.
void cfq_prio_boost(cfq_queue *cfqq)
{
	if (__atomic_load_n(&current->fs_excl.counter, __ATOMIC_RELAXED)) {
		if (cfqq->ioprio_class == IOPRIO_CLASS_IDLE)
			cfqq->ioprio_class = IOPRIO_CLASS_BE;
		// A larger number is a weaker level, so this lifts a weak queue and leaves a stronger one
		// alone.
		if (cfqq->ioprio > IOPRIO_NORM)
			cfqq->ioprio = IOPRIO_NORM;
		return;
	}
	if (cfqq->ioprio_class != cfqq->org_ioprio_class)
		cfqq->ioprio_class = cfqq->org_ioprio_class;
	if (cfqq->ioprio != cfqq->org_ioprio)
		cfqq->ioprio = cfqq->org_ioprio;
}

// Tells the block layer whether the process may take a request. While the disk idles for its queue
// the answer is must, once per slice, because refusing the very request that is awaited would
// waste the wait.
int cfq_may_queue(request_queue *q, int rw)
{
	cfq_data *cfqd = cfqd_of(q);
	cfq_io_context *cic = cfq_cic_lookup(cfqd, current->io_context);
	if (!cic)
		return ELV_MQUEUE_MAY;
	cfq_queue *cfqq = cic_to_cfqq(cic, rw_is_sync((unsigned int)rw));
	if (!cfqq)
		return ELV_MQUEUE_MAY;
	cfq_init_prio_data(cfqq, cic->ioc);
	cfq_prio_boost(cfqq);
	if (cfqq_flag(cfqq, CFQ_CFQQ_FLAG_wait_request) && !cfqq_flag(cfqq, CFQ_CFQQ_FLAG_must_alloc_slice)) {
		cfqq_mark(cfqq, CFQ_CFQQ_FLAG_must_alloc_slice);
		return ELV_MQUEUE_MUST;
	}
	return ELV_MQUEUE_MAY;
}

// Drops the references held by the slots; a queue lives on while links or requests still hold it.
void cfq_put_async_queues(cfq_data *cfqd)
{
	for (auto &by_class : cfqd->async_cfqq)
		for (cfq_queue *&q : by_class) {
			if (q)
				cfq_put_queue(q);
			q = nullptr;
		}
	if (cfqd->async_idle_cfqq)
		cfq_put_queue(cfqd->async_idle_cfqq);
	cfqd->async_idle_cfqq = nullptr;
}

void cfq_shutdown_timer_wq(cfq_data *cfqd)
{
	del_timer_sync(&cfqd->idle_slice_timer);
	cancel_work_sync(&cfqd->unplug_work);
}

void cfq_free_cfqd(rcu_head *head) { kfree(container_of(head, cfq_data, rcu)); }

// Stops the timer and the work, then under the lock ends the active turn and lets go of links,
// async queues and groups in that order, since links hold queues and queues hold groups. The
// second stop catches work scheduled while queues were dropped. The memory goes after an RCU grace
// period, as cfq_exit_io_context may still be reading it.
void cfq_exit_queue(elevator_queue *e)
{
	cfq_data *cfqd = (cfq_data *)e->elevator_data;
	request_queue *q = cfqd->queue;
	cfq_shutdown_timer_wq(cfqd);
	spin_lock_irq(q->queue_lock);
	if (cfqd->active_queue)
		__cfq_slice_expired(cfqd, cfqd->active_queue, false);
	while (!list_empty(&cfqd->cic_list)) {
		cfq_io_context *cic = list_first_entry(&cfqd->cic_list, cfq_io_context, queue_list);
		__cfq_exit_single_io_context(cfqd, cic);
	}
	cfq_put_async_queues(cfqd);
	cfq_release_cfq_groups(cfqd);
	blkiocg_del_blkio_group(&cfqd->root_group.blkg);
	spin_unlock_irq(q->queue_lock);
	cfq_shutdown_timer_wq(cfqd);
	call_rcu(&cfqd->rcu, cfq_free_cfqd);
}

void *cfq_init_queue(request_queue *q)
{
	cfq_data *cfqd = (cfq_data *)kzalloc(sizeof(*cfqd), GFP_KERNEL);
	if (!cfqd)
		return nullptr;
	cfqd->queue = q;
	cfqd->grp_service_tree = cfq_rb_root{RB_ROOT, nullptr, 0, 0, nullptr, 0};
	cfq_group *cfqg = &cfqd->root_group;
	cfq_init_cfqg_base(cfqg);
	cfqg->weight = 2 * BLKIO_WEIGHT_DEFAULT;
	// The instance's own reference: the root group is never freed.
	cfqg->ref = 1;
	blkiocg_add_blkio_group(&blkio_root_cgroup, &cfqg->blkg, cfqd, 0);
	for (rb_root &r : cfqd->prio_trees)
		r = RB_ROOT;
	cfq_init_cfqq(cfqd, &cfqd->oom_cfqq, 1, false);
	// This reference keeps the count above 0, so cfq_put_queue does not try to free a queue that
	// is part of cfqd.
	__atomic_add_fetch(&cfqd->oom_cfqq.ref, 1, __ATOMIC_SEQ_CST);
	cfq_link_cfqq_cfqg(&cfqd->oom_cfqq, &cfqd->root_group);
	INIT_LIST_HEAD(&cfqd->cic_list);
	setup_timer(&cfqd->idle_slice_timer, cfq_idle_slice_timer, (unsigned long)cfqd);
	INIT_WORK(&cfqd->unplug_work, cfq_kick_queue);
	cfqd->cfq_quantum = cfq_quantum;
	cfqd->cfq_fifo_expire[0] = cfq_fifo_expire[0];
	cfqd->cfq_fifo_expire[1] = cfq_fifo_expire[1];
	cfqd->cfq_back_max = cfq_back_max;
	cfqd->cfq_back_penalty = cfq_back_penalty;
	cfqd->cfq_slice[0] = cfq_slice_async;
	cfqd->cfq_slice[1] = cfq_slice_sync;
	cfqd->cfq_slice_async_rq = cfq_slice_async_rq;
	cfqd->cfq_slice_idle = cfq_slice_idle;
	cfqd->cfq_latency = 1;
	cfqd->cfq_group_isolation = 0;
	cfqd->hw_tag = -1;
	// As if the last late sync request were 250 jiffies ago: 250 / 25 gives async queues a depth
	// of 10, so they do not start out throttled.
	cfqd->last_delayed_sync = jiffies - 250;
	return cfqd;
}

// Tunables: unsigned decimal; times in milliseconds, kept in jiffies.
cfq_data *cfqd_of_e(elevator_queue *e) { return (cfq_data *)e->elevator_data; }

ssize_t cfq_var_show(unsigned int var, char *page) { return sprintf(page, "%u\n", var); }

// Reads digits up to the first other character, such as a trailing newline. Text without digits
// gives 0, which tunable_store then raises where a minimum is set.
unsigned int cfq_var_store(const char *page)
{
	char *p = (char *)page;
	return (unsigned int)simple_strtoul(p, &p, 10);
}

struct cfq_tunable {
	unsigned int *(*slot)(cfq_data *);
	bool msec;         // shown and stored in milliseconds
	unsigned int min;  // a smaller value becomes this (0: any value)
	unsigned int max;  // a larger value becomes this (0: any value)
};

ssize_t tunable_show(elevator_queue *e, char *page, const cfq_tunable &t)
{
	unsigned int v = *t.slot(cfqd_of_e(e));
	return cfq_var_show(t.msec ? jiffies_to_msecs(v) : v, page);
}

// Clamps before converting, so the limits are in the unit the user writes. A clamped value is
// stored without an error, and returning count marks the whole input as used.
ssize_t tunable_store(elevator_queue *e, const char *page, size_t count, const cfq_tunable &t)
{
	unsigned int v = cfq_var_store(page);
	if (t.min && v < t.min)
		v = t.min;
	if (t.max && v > t.max)
		v = t.max;
	*t.slot(cfqd_of_e(e)) = t.msec ? (unsigned int)msecs_to_jiffies(v) : v;
	return (ssize_t)count;
}

#define CFQ_TUNABLE(file, field, msec, min, max)                                                   \
	unsigned int *file##_slot(cfq_data *d) { return &d->field; }                                 \
	constexpr cfq_tunable file##_t = {file##_slot, msec, min, max};                              \
	ssize_t file##_show(elevator_queue *e, char *page) { return tunable_show(e, page, file##_t); } \
	ssize_t file##_store(elevator_queue *e, const char *page, size_t count)                     \
	{                                                                                            \
		return tunable_store(e, page, count, file##_t);                                      \
	}

// A minimum of 1 guards the values where 0 would stop dispatch or divide by zero, as slice_sync
// would in cfq_may_dispatch. slice_idle may be 0, which turns idling off.
CFQ_TUNABLE(quantum, cfq_quantum, false, 1, 0)
CFQ_TUNABLE(fifo_expire_sync, cfq_fifo_expire[1], true, 1, 0)
CFQ_TUNABLE(fifo_expire_async, cfq_fifo_expire[0], true, 1, 0)
CFQ_TUNABLE(back_seek_max, cfq_back_max, false, 0, 0)
CFQ_TUNABLE(back_seek_penalty, cfq_back_penalty, false, 1, 0)
CFQ_TUNABLE(slice_sync, cfq_slice[1], true, 1, 0)
CFQ_TUNABLE(slice_async, cfq_slice[0], true, 1, 0)
CFQ_TUNABLE(slice_async_rq, cfq_slice_async_rq, false, 1, 0)
CFQ_TUNABLE(slice_idle, cfq_slice_idle, true, 0, 0)
CFQ_TUNABLE(low_latency, cfq_latency, false, 0, 1)
CFQ_TUNABLE(group_isolation, cfq_group_isolation, false, 0, 1)
#undef CFQ_TUNABLE

#define CFQ_ATTR(name) {{#name, nullptr, 0644}, name##_show, name##_store}
elv_fs_entry cfq_attrs[] = {
	CFQ_ATTR(quantum),         CFQ_ATTR(fifo_expire_sync), CFQ_ATTR(fifo_expire_async),
	CFQ_ATTR(back_seek_max),   CFQ_ATTR(back_seek_penalty), CFQ_ATTR(slice_sync),
	CFQ_ATTR(slice_async),     CFQ_ATTR(slice_async_rq),   CFQ_ATTR(slice_idle),
	CFQ_ATTR(low_latency),     CFQ_ATTR(group_isolation),  {{nullptr, nullptr, 0}, nullptr, nullptr},
};
#undef CFQ_ATTR

// A request passes through these hooks in turn: set_req attaches context and queue, add_req sorts
// it in, dispatch hands it out, activate and completed track it in the driver, and put_req drops
// its references.
elevator_type iosched_cfq = {
	.list = {nullptr, nullptr},
	.ops =
		{
			.elevator_merge_fn = cfq_merge,
			.elevator_merged_fn = cfq_merged_request,
			.elevator_merge_req_fn = cfq_merged_requests,
			.elevator_allow_merge_fn = cfq_allow_merge,
			.elevator_dispatch_fn = cfq_dispatch_requests,
			.elevator_add_req_fn = cfq_insert_request,
			.elevator_activate_req_fn = cfq_activate_request,
			.elevator_deactivate_req_fn = cfq_deactivate_request,
			.elevator_queue_empty_fn = cfq_queue_empty,
			.elevator_completed_req_fn = cfq_completed_request,
			.elevator_former_req_fn = elv_rb_former_request,
			.elevator_latter_req_fn = elv_rb_latter_request,
			.elevator_set_req_fn = cfq_set_request,
			.elevator_put_req_fn = cfq_put_request,
			.elevator_may_queue_fn = cfq_may_queue,
			.elevator_init_fn = cfq_init_queue,
			.elevator_exit_fn = cfq_exit_queue,
			.trim = cfq_free_io_context,
		},
	.elevator_attrs = cfq_attrs,
	.elevator_name = "cfq",
	.elevator_owner = nullptr,
};

}  // namespace

extern "C" {

// Length of a slice in jiffies. Level 4 gets the base, and each step away from it adds or takes
// base / CFQ_SLICE_SCALE, rounded down, so level 0 gets the longest slice.
int cfq_prio_slice(cfq_data *cfqd, bool sync, unsigned short prio)
{
	const int base_slice = (int)cfqd->cfq_slice[sync];
	WARN_ON(prio >= IOPRIO_BE_NR);
	return base_slice + (base_slice / CFQ_SLICE_SCALE * (4 - (int)prio));
}

// The idle class has a single tree, so type does not matter there. A null group, when no group is
// being served, gives null.
cfq_rb_root *service_tree_for(cfq_group *cfqg, wl_prio_t prio, wl_type_t type)
{
	if (!cfqg)
		return nullptr;
	if (prio == IDLE_WORKLOAD)
		return &cfqg->service_tree_idle;
	return &cfqg->service_trees[prio][type];
}

cfq_queue *cfq_rb_first(cfq_rb_root *root)
{
	if (!root->count)
		return nullptr;
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left ? rb_entry_cfqq(root->left) : nullptr;
}

// Used for queue trees and the group tree alike. Clearing the node lets RB_EMPTY_NODE tell later
// that it is in no tree, and a cached left that points at it is dropped so the next lookup
// searches afresh.
void cfq_rb_erase(rb_node *n, cfq_rb_root *root)
{
	if (root->left == n)
		root->left = nullptr;
	rb_erase(n, &root->rb);
	RB_CLEAR_NODE(n);
	--root->count;
}

wl_prio_t cfqq_prio(const cfq_queue *cfqq)
{
	if (cfq_class_idle(cfqq))
		return IDLE_WORKLOAD;
	return cfq_class_rt(cfqq) ? RT_WORKLOAD : BE_WORKLOAD;
}

// The type follows the idle window flag, so a queue whose flag has changed moves to another tree
// at its next cfq_service_tree_add.
wl_type_t cfqq_type(const cfq_queue *cfqq)
{
	if (!cfq_cfqq_sync(cfqq))
		return ASYNC_WORKLOAD;
	return cfqq_flag(cfqq, CFQ_CFQQ_FLAG_idle_window) ? SYNC_WORKLOAD : SYNC_NOIDLE_WORKLOAD;
}

// The pools must exist before elv_register, after which a disk may start using this scheduler. If
// one pool cannot be made, the other is destroyed again, and nothing has been registered by then.
int __init cfq_init(void)
{
	// A zero from the boot would leave no slice and no idling.
	if (!cfq_slice_async)
		cfq_slice_async = 1;
	if (!cfq_slice_idle)
		cfq_slice_idle = 1;
	cfq_pool = kmem_cache_create("cfq_queue", sizeof(cfq_queue), 0, 0, nullptr);
	cfq_ioc_pool = kmem_cache_create("cfq_io_context", sizeof(cfq_io_context), 0, 0, nullptr);
	if (!cfq_pool || !cfq_ioc_pool) {
		if (cfq_pool)
			kmem_cache_destroy(cfq_pool);
		if (cfq_ioc_pool)
			kmem_cache_destroy(cfq_ioc_pool);
		cfq_pool = cfq_ioc_pool = nullptr;
		return -ENOMEM;
	}
	elv_register(&iosched_cfq);
	blkio_policy_register(&blkio_policy_cfq);
	return 0;
}
}
