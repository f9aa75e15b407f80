// The I/O scheduler framework: the registry of types, one instance per queue, the merge hash,
// the sector tree, insertion into the dispatch list and switching through sysfs.
#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/elevator.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/genhd.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/task_walk.h>
#include <trace/block.h>

// The elevator's tracepoints fired below.
DEFINE_TRACE(block_rq_insert)
DEFINE_TRACE(block_rq_abort)

extern "C" {
// Filled by the "elevator=" boot option. While it is empty, elevator_init goes straight to "cfq"
// and elv_register marks that type as the default.
char chosen_elevator[ELV_NAME_MAX];
}

namespace {

// Guards elv_list. elevator_get also takes its module reference under it, so a type it found
// cannot be unlinked before it is pinned.
DEFINE_SPINLOCK(elv_list_lock);
LIST_HEAD(elv_list);

// May be called for a request that is not hashed, such as one that was never mergeable or was
// already dropped by elv_rqhash_find.
void elv_rqhash_del(request *rq)
{
	if (!hlist_unhashed(&rq->hash))
		hlist_del_init(&rq->hash);
}

void elv_rqhash_add(request_queue *q, request *rq)
{
	elevator_queue *e = q->elevator;
	BUG_ON(!hlist_unhashed(&rq->hash));
	// The key is the request's end sector, where a bio to be appended would start. Whatever moves
	// the end must call elv_rqhash_reposition, or back merges look in the wrong bucket.
	hlist_add_head(&rq->hash, &e->hash[elv_hash_bucket(rq_hash_key(rq))]);
}

void elv_rqhash_reposition(request_queue *q, request *rq)
{
	elv_rqhash_del(rq);
	elv_rqhash_add(q, rq);
}

// Finds a mergeable request that ends at offset. Requests that stopped being mergeable are
// unhashed on the way, so the lookup also cleans its bucket.
request *elv_rqhash_find(request_queue *q, sector_t offset)
{
	elevator_queue *e = q->elevator;
	hlist_head *hash_list = &e->hash[elv_hash_bucket(offset)];
	hlist_node *n = hash_list->first;
	while (n) {
		// Read ahead, because unhashing the request below resets its links.
		hlist_node *next = n->next;
		request *rq = container_of(n, request, hash);
		if (!rq_mergeable(rq)) {
			hlist_del_init(&rq->hash);
		} else if (rq_hash_key(rq) == offset) {
			return rq;
		}
		n = next;
	}
	return nullptr;
}

elevator_type *elevator_find(const char *name)
{
	for (elevator_type *e : list_entries(&elv_list, &elevator_type::list))
		if (!strcmp(e->elevator_name, name))
			return e;
	return nullptr;
}

// Returns the type with a module reference that the caller must give back through elevator_put or
// hand to elevator_alloc; null when the type is unknown or its module is going away.
elevator_type *elevator_get(const char *name)
{
	spin_lock(&elv_list_lock);
	elevator_type *e = elevator_find(name);
	if (!e) {
		char elv[ELV_NAME_MAX + sizeof("-iosched")];
		// Loading a module sleeps, so the spinlock is dropped for it.
		spin_unlock(&elv_list_lock);
		if (!strcmp(name, "anticipatory"))
			snprintf(elv, sizeof(elv), "as-iosched");
		else
			snprintf(elv, sizeof(elv), "%s-iosched", name);
		request_module("%s", elv);
		spin_lock(&elv_list_lock);
		// The list may have changed while the lock was free, and a loaded module registers itself
		// there, so the name is looked up again.
		e = elevator_find(name);
	}
	if (e && !try_module_get(e->elevator_owner))
		e = nullptr;
	spin_unlock(&elv_list_lock);
	return e;
}

void elevator_put(elevator_type *e) { module_put(e->elevator_owner); }

// Runs when the last reference to the instance's kobject goes. It also drops the module reference
// that elevator_alloc took over.
void elevator_release(kobject *kobj)
{
	elevator_queue *e = container_of(kobj, elevator_queue, kobj);
	elevator_put(e->elevator_type);
	kfree(e->hash);
	kfree(e);
}

ssize_t elv_attr_show(kobject *kobj, attribute *attr, char *page)
{
	elevator_queue *e = container_of(kobj, elevator_queue, kobj);
	elv_fs_entry *entry = container_of(attr, elv_fs_entry, attr);
	if (!entry->show)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	// elevator_exit clears ops under this same lock, so a sysfs file still open after a switch
	// gets -ENOENT and never reaches freed scheduler data.
	ssize_t error = e->ops ? entry->show(e, page) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return error;
}

ssize_t elv_attr_store(kobject *kobj, attribute *attr, const char *page, size_t length)
{
	elevator_queue *e = container_of(kobj, elevator_queue, kobj);
	elv_fs_entry *entry = container_of(attr, elv_fs_entry, attr);
	if (!entry->store)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	ssize_t error = e->ops ? entry->store(e, page, length) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return error;
}

const sysfs_ops elv_sysfs_ops = {
	.show = elv_attr_show,
	.store = elv_attr_store,
};

kobj_type elv_ktype = {
	.release = elevator_release,
	.sysfs_ops = &elv_sysfs_ops,
	.default_attrs = nullptr,
};

// Takes over the caller's reference on the type: every failure path puts it, and on success
// elevator_release does so later. Callers must not put it again when this returns null.
elevator_queue *elevator_alloc(request_queue *, elevator_type *e)
{
	elevator_queue *eq = (elevator_queue *)kzalloc(sizeof(*eq), GFP_KERNEL);
	if (!eq)
		goto err;
	eq->ops = &e->ops;
	eq->elevator_type = e;
	kobject_init(&eq->kobj, &elv_ktype);
	mutex_init(&eq->sysfs_lock);
	eq->hash = (hlist_head *)kmalloc(sizeof(hlist_head) * ELV_HASH_ENTRIES, GFP_KERNEL);
	if (!eq->hash)
		goto err;
	for (int i = 0; i < ELV_HASH_ENTRIES; i++)
		eq->hash[i].first = nullptr;
	return eq;
// Reached with eq null or with eq allocated but no hash; kfree accepts null.
err:
	kfree(eq);
	elevator_put(e);
	return nullptr;
}

void elevator_attach(request_queue *q, elevator_queue *eq, void *data)
{
	q->elevator = eq;
	eq->elevator_data = data;
}

}  // namespace

extern "C" {

// Drops the low three bits, so eight neighbouring sectors share a bucket, then keeps the top six
// bits of a 32-bit multiplicative hash, giving 0 to 63. Sectors 8 to 15 all become 1 after the
// shift and land in bucket 39.
unsigned int elv_hash_bucket(sector_t sec) { return ((u32)(sec >> 3) * 0x9E370001u) >> 26; }

// Tells whether the bio and the request are compatible in kind, direction, disk and integrity
// data. It doesn't test whether they are adjacent; elv_merge and the scheduler hooks do that.
int elv_rq_merge_ok(request *rq, bio *b)
{
	if (!rq_mergeable(rq))
		return 0;
	if (bio_rw_flagged(b, BIO_RW_DISCARD) != bio_rw_flagged(rq->bio, BIO_RW_DISCARD))
		return 0;
	if (bio_data_dir(b) != rq_data_dir(rq))
		return 0;
	if (rq->rq_disk != (b->bi_bdev ? b->bi_bdev->bd_disk : nullptr) || rq->special)
		return 0;
	if ((b->bi_integrity != nullptr) != (rq->bio->bi_integrity != nullptr))
		return 0;
	// The scheduler has the last word, asked once the general checks have passed.
	if (rq->q->elevator->ops->elevator_allow_merge_fn)
		return rq->q->elevator->ops->elevator_allow_merge_fn(rq->q, rq, b);
	return 1;
}

// Gives a queue its first scheduler. Returns 0, -EINVAL when no type can be found, or -ENOMEM when
// the instance or its data can't be set up.
int elevator_init(request_queue *q, const char *name)
{
	elevator_type *e = nullptr;
	INIT_LIST_HEAD(&q->queue_head);
	q->last_merge = nullptr;
	q->end_sector = 0;
	q->boundary_rq = nullptr;
	// A name passed by the caller is binding: if it can't be found the call fails and no default
	// is tried.
	if (name) {
		e = elevator_get(name);
		if (!e)
			return -EINVAL;
	}
	// A boot choice that can't be found is logged and falls through to "cfq", then to "noop".
	if (!e && *chosen_elevator) {
		e = elevator_get(chosen_elevator);
		if (!e)
			printk(KERN_ERR "I/O scheduler %s not found\n", chosen_elevator);
	}
	if (!e) {
		e = elevator_get("cfq");
		if (!e) {
			printk(KERN_ERR "Default I/O scheduler not found. Using noop.\n");
			e = elevator_get("noop");
		}
	}
	if (!e)
		return -EINVAL;
	elevator_queue *eq = elevator_alloc(q, e);
	if (!eq)
		return -ENOMEM;
	void *data = eq->ops->elevator_init_fn(q);
	if (!data) {
		// Dropping the sole reference runs elevator_release, which frees the hash and the instance
		// and puts the type.
		kobject_put(&eq->kobj);
		return -ENOMEM;
	}
	elevator_attach(q, eq, data);
	return 0;
}

// Shuts the scheduler down and drops the instance's reference. The memory stays until other
// holders of the kobject let go, which is why ops is cleared for the sysfs handlers.
void elevator_exit(elevator_queue *e)
{
	mutex_lock(&e->sysfs_lock);
	if (e->ops->elevator_exit_fn)
		e->ops->elevator_exit_fn(e);
	e->ops = nullptr;
	mutex_unlock(&e->sysfs_lock);
	kobject_put(&e->kobj);
}

int elv_register_queue(request_queue *q)
{
	elevator_queue *e = q->elevator;
	int error = kobject_add(&e->kobj, &q->kobj, "%s", "iosched");
	if (!error) {
		elv_fs_entry *attr = e->elevator_type->elevator_attrs;
		if (attr) {
			while (attr->attr.name) {
				// A file that can't be created ends the loop but is not reported: the queue counts
				// as registered with the attributes made so far.
				if (sysfs_create_file(&e->kobj, &attr->attr))
					break;
				attr++;
			}
		}
		kobject_uevent(&e->kobj, KOBJ_ADD);
	}
	return error;
}

// Takes the instance out of sysfs without releasing it; elevator_switch relies on this to register
// the old one again if the new one fails.
void elv_unregister_queue(request_queue *q)
{
	if (q) {
		elevator_queue *e = q->elevator;
		kobject_uevent(&e->kobj, KOBJ_REMOVE);
		kobject_del(&e->kobj);
	}
}

// Looks for a request the bio can join and stores it in *req, which is set only when a merge is
// found. The order is the last merged request, then the hash for back merges, then the scheduler's
// own search.
int elv_merge(request_queue *q, request **req, bio *b)
{
	// "nomerges" means none at all, the one-hit cache's included.
	if (queue_flag_is_set(q, QF_NO_MERGING))
		return ELV_MERGE_NONE;
	if (q->last_merge && elv_rq_merge_ok(q->last_merge, b)) {
		request *lm = q->last_merge;
		if (rq_hash_key(lm) == b->bi_sector) {
			*req = lm;
			return ELV_MERGE_BACK;
		}
		// With the cached request at sector 200, a bio of 8 sectors fits in front when it starts
		// at 192.
		if (blk_rq_pos(lm) - bio_sectors(b) == b->bi_sector) {
			*req = lm;
			return ELV_MERGE_FRONT;
		}
	}
	request *rq = elv_rqhash_find(q, b->bi_sector);
	if (rq && elv_rq_merge_ok(rq, b)) {
		*req = rq;
		return ELV_MERGE_BACK;
	}
	if (q->elevator->ops->elevator_merge_fn)
		return q->elevator->ops->elevator_merge_fn(q, req, b);
	return ELV_MERGE_NONE;
}

void elv_merged_request(request_queue *q, request *rq, int type)
{
	elevator_queue *e = q->elevator;
	if (e->ops->elevator_merged_fn)
		e->ops->elevator_merged_fn(q, rq, type);
	// A back merge moved the end sector and thus the hash key. A front merge leaves the end where
	// it was.
	if (type == ELV_MERGE_BACK)
		elv_rqhash_reposition(q, rq);
	q->last_merge = rq;
}

void elv_merge_requests(request_queue *q, request *rq, request *next)
{
	elevator_queue *e = q->elevator;
	// The scheduler is told while next is still in its structures, so it can carry over what it
	// needs and unlink it.
	if (e->ops->elevator_merge_req_fn)
		e->ops->elevator_merge_req_fn(q, rq, next);
	// The surviving request now ends where next ended, so its bucket changes. The absorbed one
	// leaves the hash and the count of requests held by the scheduler.
	elv_rqhash_reposition(q, rq);
	elv_rqhash_del(next);
	q->nr_sorted--;
	q->last_merge = rq;
}

request *elv_former_request(request_queue *q, request *rq)
{
	elevator_queue *e = q->elevator;
	return e->ops->elevator_former_req_fn ? e->ops->elevator_former_req_fn(q, rq) : nullptr;
}

request *elv_latter_request(request_queue *q, request *rq)
{
	elevator_queue *e = q->elevator;
	return e->ops->elevator_latter_req_fn ? e->ops->elevator_latter_req_fn(q, rq) : nullptr;
}

// Lets the scheduler attach its own data to a new request and passes on its result. Without a hook
// the private pointer is cleared, so no stale value is left in it.
int elv_set_request(request_queue *q, request *rq, gfp_t gfp)
{
	elevator_queue *e = q->elevator;
	if (e->ops->elevator_set_req_fn)
		return e->ops->elevator_set_req_fn(q, rq, gfp);
	rq->elevator_private = nullptr;
	return 0;
}

void elv_put_request(request_queue *q, request *rq)
{
	elevator_queue *e = q->elevator;
	if (e->ops->elevator_put_req_fn)
		e->ops->elevator_put_req_fn(rq);
}

int elv_may_queue(request_queue *q, int rw)
{
	elevator_queue *e = q->elevator;
	if (e && e->ops && e->ops->elevator_may_queue_fn)
		return e->ops->elevator_may_queue_fn(q, rw);
	return ELV_MQUEUE_MAY;
}

// Requests on the dispatch list count first; the scheduler is asked about its own when that list
// is empty. Without a hook the answer is then "empty".
int elv_queue_empty(request_queue *q)
{
	if (!list_empty(&q->queue_head))
		return 0;
	elevator_queue *e = q->elevator;
	if (e && e->ops->elevator_queue_empty_fn)
		return e->ops->elevator_queue_empty_fn(q);
	return 1;
}

// Calls the dispatch hook with force set until it returns 0, which moves everything the scheduler
// holds to the dispatch list. The queue lock must be held.
void elv_drain_elevator(request_queue *q)
{
	static int printed;
	while (q->elevator->ops->elevator_dispatch_fn(q, 1))
		;
	// nr_sorted counts requests handed to the scheduler and not yet dispatched, so a rest here
	// means the hook stopped early or the count is off. The message is printed at most ten times
	// over all queues.
	if (q->nr_sorted && printed++ < 10)
		printk(KERN_ERR "%s: forced dispatching is broken (nr_sorted=%u), please report this\n",
		       q->elevator->elevator_type->elevator_name, q->nr_sorted);
}

void elv_insert(request_queue *q, request *rq, int where)
{
	bool unplug_it = true;
	rq->q = q;
	trace_block_rq_insert(q, rq);
	switch (where) {
	case ELV_INSERT_AT_HEAD:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		list_add(&rq->queuelist, &q->queue_head);
		break;
	case ELV_INSERT_AT_TAIL:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		// What the scheduler still holds arrived earlier, so it must go to the dispatch list
		// before this request joins the tail.
		elv_drain_elevator(q);
		list_add_tail(&rq->queuelist, &q->queue_head);
		__blk_run_queue(q);
		break;
	case ELV_INSERT_SORTED:
		BUG_ON(!blk_fs_request(rq) && !blk_discard_rq(rq));
		// The flag marks requests that went through the scheduler; completion and requeueing test
		// it before they call the scheduler's hooks.
		rq->cmd_flags |= REQ_SORTED;
		q->nr_sorted++;
		if (rq_mergeable(rq)) {
			// Hashing comes before the add hook, since the hook may dispatch an older request and
			// the dispatch path edits the hash and last_merge.
			elv_rqhash_add(q, rq);
			if (!q->last_merge)
				q->last_merge = rq;
		}
		q->elevator->ops->elevator_add_req_fn(q, rq);
		break;
	case ELV_INSERT_REQUEUED: {
		rq->cmd_flags |= REQ_SOFTBARRIER;
		// A requeued request was refused by the driver a moment ago, so it doesn't count as a
		// reason to start the queue.
		unplug_it = false;
		if (!q->ordseq) {
			list_add(&rq->queuelist, &q->queue_head);
			break;
		}
		// During an ordered sequence it goes back before the first request of a later step.
		unsigned int seq = blk_ordered_req_seq(rq);
		// The walk also stops at a request of the same step, so the requeued one lands ahead of
		// its own step's requests too. If none matches, pos is the list head and the request goes
		// to the tail.
		list_head *pos;
		for (pos = q->queue_head.next; pos != &q->queue_head; pos = pos->next)
			if (seq <= blk_ordered_req_seq(list_entry(pos, request, queuelist)))
				break;
		list_add_tail(&rq->queuelist, pos);
		break;
	}
	default:
		printk(KERN_ERR "%s: bad insertion point %d\n", "elv_insert", where);
		BUG();
	}
	if (unplug_it && blk_queue_plugged(q)) {
		// Allocated requests minus those in flight are the ones still waiting. With 6 allocated, 2
		// in flight and a threshold of 4, the queue is unplugged now and doesn't wait for its
		// timer.
		int nrq = q->rq.count[BLK_RW_SYNC] + q->rq.count[BLK_RW_ASYNC] -
			  (int)(q->in_flight[BLK_RW_SYNC] + q->in_flight[BLK_RW_ASYNC]);
		if (nrq >= q->unplug_thresh)
			__generic_unplug_device(q);
	}
}

// Settles the ordering flags and the insertion point before elv_insert does the work. The caller
// holds the queue lock; elv_add_request is the form that takes it.
void __elv_add_request(request_queue *q, request *rq, int where, int plug)
{
	if (q->ordcolor)
		rq->cmd_flags |= REQ_ORDERED_COLOR;
	if (rq->cmd_flags & (REQ_SOFTBARRIER | REQ_HARDBARRIER)) {
		// The barrier itself got the old colour above; requests added after it get the flipped
		// one, which tells the two sides apart.
		if (blk_barrier_rq(rq))
			q->ordcolor ^= 1;
		// A barrier must not be reordered, so it bypasses the sort. A request without REQ_ELVPRIV
		// goes to the tail as well, because the scheduler has no data attached to it.
		if (where == ELV_INSERT_SORTED)
			where = ELV_INSERT_AT_TAIL;
		if (blk_fs_request(rq) || blk_discard_rq(rq)) {
			// The barrier becomes the new reference point from which elv_dispatch_sort orders
			// later requests.
			q->end_sector = rq_hash_key(rq);
			q->boundary_rq = rq;
		}
	} else if (!(rq->cmd_flags & REQ_ELVPRIV) && where == ELV_INSERT_SORTED) {
		where = ELV_INSERT_AT_TAIL;
	}
	if (plug)
		blk_plug_device(q);
	elv_insert(q, rq, where);
}

void elv_add_request(request_queue *q, request *rq, int where, int plug)
{
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	__elv_add_request(q, rq, where, plug);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(elv_add_request);

void elv_requeue_request(request_queue *q, request *rq)
{
	// Undoes the accounting of a started request and lets the scheduler correct its own counts
	// before the request returns to the dispatch list. It isn't handed to the scheduler again.
	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]--;
		if (blk_sorted_rq(rq) && q->elevator->ops->elevator_deactivate_req_fn)
			q->elevator->ops->elevator_deactivate_req_fn(q, rq);
	}
	rq->cmd_flags &= ~REQ_STARTED;
	elv_insert(q, rq, ELV_INSERT_REQUEUED);
}

void elv_completed_request(request_queue *q, request *rq)
{
	elevator_queue *e = q->elevator;
	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]--;
		if (blk_sorted_rq(rq) && e->ops->elevator_completed_req_fn)
			e->ops->elevator_completed_req_fn(q, rq);
	}
	// The drain step of an ordered sequence ends when the last earlier request has.
	if (q->ordseq) {
		request *next = list_empty(&q->queue_head) ? nullptr
							   : list_first_entry(&q->queue_head, request, queuelist);
		// The drain is over when nothing is in flight in either class and no request of the drain
		// step or before waits at the head. Running the queue then lets the next step start.
		if (!q->in_flight[0] && !q->in_flight[1] && blk_ordered_cur_seq(q) == QUEUE_ORDSEQ_DRAIN &&
		    (!next || blk_ordered_req_seq(next) > QUEUE_ORDSEQ_DRAIN)) {
			blk_ordered_complete_seq(q, QUEUE_ORDSEQ_DRAIN, 0);
			__blk_run_queue(q);
		}
	}
}

void elv_abort_queue(request_queue *q)
{
	// The loop ends because blk_start_request takes the request off the list. Each one is
	// completed with -EIO, and REQ_QUIET suppresses the error messages.
	while (!list_empty(&q->queue_head)) {
		request *rq = list_first_entry(&q->queue_head, request, queuelist);
		rq->cmd_flags |= REQ_QUIET;
		trace_block_rq_abort(q, rq);
		blk_start_request(rq);
		__blk_end_request_all(rq, -EIO);
	}
}

// Places rq in the dispatch list in one-way sweep order, starting at the last boundary: sectors
// from the boundary upwards, then those below it. With boundary 100 and a list of 120, 150, 30, a
// request at 130 goes between 120 and 150.
void elv_dispatch_sort(request_queue *q, request *rq)
{
	if (q->last_merge == rq)
		q->last_merge = nullptr;
	elv_rqhash_del(rq);
	q->nr_sorted--;
	sector_t boundary = q->end_sector;
	const unsigned int stop_flags = REQ_SOFTBARRIER | REQ_HARDBARRIER | REQ_STARTED;
	list_head *entry;
	// Walks back from the tail and inserts behind the first request it may not pass. Barriers,
	// started requests, and requests of another direction or discard kind stop the walk.
	for (entry = q->queue_head.prev; entry != &q->queue_head; entry = entry->prev) {
		request *pos = list_entry(entry, request, queuelist);
		if (blk_discard_rq(rq) != blk_discard_rq(pos))
			break;
		if (rq_data_dir(rq) != rq_data_dir(pos))
			break;
		if (pos->cmd_flags & stop_flags)
			break;
		if (blk_rq_pos(rq) >= boundary) {
			if (blk_rq_pos(pos) < boundary)
				continue;
		} else {
			if (blk_rq_pos(pos) >= boundary)
				break;
		}
		if (blk_rq_pos(rq) >= blk_rq_pos(pos))
			break;
	}
	list_add(&rq->queuelist, entry);
}

// For schedulers that have already chosen the order: rq goes to the tail unsorted and its end
// becomes the boundary. The caller must have unlinked rq from its own lists first.
void elv_dispatch_add_tail(request_queue *q, request *rq)
{
	if (q->last_merge == rq)
		q->last_merge = nullptr;
	elv_rqhash_del(rq);
	q->nr_sorted--;
	q->end_sector = rq_hash_key(rq);
	q->boundary_rq = rq;
	list_add_tail(&rq->queuelist, &q->queue_head);
}

// Links rq by start sector and returns null, or returns the request already at that sector and
// leaves rq unlinked. The caller has to deal with the holder and try again.
request *elv_rb_add(rb_root *root, request *rq)
{
	rb_node **p = &root->rb_node;
	rb_node *parent = nullptr;
	while (*p) {
		parent = *p;
		request *__rq = rb_entry_rq(parent);
		if (blk_rq_pos(rq) < blk_rq_pos(__rq))
			p = &(*p)->rb_left;
		else if (blk_rq_pos(rq) > blk_rq_pos(__rq))
			p = &(*p)->rb_right;
		else
			return __rq;
	}
	rb_link_node(&rq->rb_node, parent, p);
	rb_insert_color(&rq->rb_node, root);
	return nullptr;
}

void elv_rb_del(rb_root *root, request *rq)
{
	BUG_ON(RB_EMPTY_NODE(&rq->rb_node));
	rb_erase(&rq->rb_node, root);
	// Marks the node as unlinked, which is what the check above relies on to catch a second
	// removal.
	RB_CLEAR_NODE(&rq->rb_node);
}

request *elv_rb_find(rb_root *root, sector_t sector)
{
	rb_node *n = root->rb_node;
	while (n) {
		request *rq = rb_entry_rq(n);
		if (sector < blk_rq_pos(rq))
			n = n->rb_left;
		else if (sector > blk_rq_pos(rq))
			n = n->rb_right;
		else
			return rq;
	}
	return nullptr;
}

request *elv_rb_former_request(request_queue *, request *rq)
{
	return rb_entry_rq(rb_prev(&rq->rb_node));
}

request *elv_rb_latter_request(request_queue *, request *rq)
{
	return rb_entry_rq(rb_next(&rq->rb_node));
}

// Picks the request that is cheaper to reach from last; neither may be null. Going back costs
// penalty times the distance: from 100 with penalty 2, sector 110 costs 10 and sector 94 costs 12,
// so 110 wins.
request *elv_choose_nearer(request *rq1, request *rq2, sector_t last, sector_t back_max, unsigned int penalty)
{
	// The way from last to s; wrap when it lies further back than back_max.
	auto distance = [=](sector_t s, bool *wrap) -> sector_t {
		*wrap = s < last && s + back_max < last;
		return s >= last ? s - last : (last - s) * penalty;
	};
	sector_t s1 = blk_rq_pos(rq1), s2 = blk_rq_pos(rq2);
	bool wrap1, wrap2;
	sector_t d1 = distance(s1, &wrap1), d2 = distance(s2, &wrap2);
	if (!wrap1 && !wrap2) {
		if (d1 < d2)
			return rq1;
		if (d2 < d1)
			return rq2;
		// At equal cost the higher sector wins, so the head keeps moving forward.
		return s1 >= s2 ? rq1 : rq2;
	}
	// A request too far back loses to one that isn't, whatever the distances are.
	if (wrap1 != wrap2)
		return wrap1 ? rq2 : rq1;
	// Both lie too far back, so the head has to return anyway and starts at the lower sector.
	return s1 <= s2 ? rq1 : rq2;
}

// Gives the tree neighbours of rq, which must be linked. next wraps round to the lowest sector
// after the last one, while prev doesn't wrap; either is null when there is none, and a lone
// request gets null for both.
void elv_rb_neighbours(rb_root *root, request *rq, request **next, request **prev)
{
	rb_node *rbnext = rb_next(&rq->rb_node), *rbprev = rb_prev(&rq->rb_node);
	*prev = rbprev ? rb_entry_rq(rbprev) : nullptr;
	if (!rbnext) {
		rbnext = rb_first(root);
		if (rbnext == &rq->rb_node)
			rbnext = nullptr;
	}
	*next = rbnext ? rb_entry_rq(rbnext) : nullptr;
}

int elv_register(elevator_type *e)
{
	spin_lock(&elv_list_lock);
	// Names must be unique, since lookup, the boot option and sysfs identify a type by name alone.
	BUG_ON(elevator_find(e->elevator_name));
	list_add_tail(&e->list, &elv_list);
	spin_unlock(&elv_list_lock);
	const char *def = "";
	if ((*chosen_elevator && !strcmp(e->elevator_name, chosen_elevator)) ||
	    (!*chosen_elevator && !strcmp(e->elevator_name, "cfq")))
		def = " (default)";
	printk(KERN_INFO "io scheduler %s registered%s\n", e->elevator_name, def);
	return 0;
}

void elv_unregister(elevator_type *e)
{
	// The walk comes before the type is unlinked. The task list lock keeps tasks in place, and
	// each task's own lock keeps its io_context attached while trim works on it.
	if (e->ops.trim) {
		// Every live context drops what this type kept in it.
		read_lock(&tasklist_lock);
		task_struct *p;
		list_for_each_entry(p, &init_task.tasks, tasks)
			each_thread_of(p, [e](task_struct *t) {
				task_lock(t);
				if (t->io_context)
					e->ops.trim(t->io_context);
				task_unlock(t);
			});
		read_unlock(&tasklist_lock);
	}
	spin_lock(&elv_list_lock);
	list_del_init(&e->list);
	spin_unlock(&elv_list_lock);
}
EXPORT_SYMBOL(elv_unregister);

// Empties the scheduler and waits until no request carries its private data. Call it with the
// queue lock held and interrupts off; the lock is dropped during each wait, so queue state read
// before the call may have changed.
void elv_quiesce_start(request_queue *q)
{
	if (!q->elevator)
		return;
	// Set before the first drain, so that request allocation can see a switch is under way while
	// the lock is free. It stays set until elv_quiesce_end.
	queue_flag_set(QF_SCHED_SWITCHING, q);
	elv_drain_elevator(q);
	// elvpriv counts allocated requests with scheduler data, including those already with the
	// driver. Running the queue pushes them on, and the drain after each sleep collects what came
	// in meanwhile.
	while (q->rq.elvpriv) {
		__blk_run_queue(q);
		spin_unlock_irq(q->queue_lock);
		msleep(10);
		spin_lock_irq(q->queue_lock);
		elv_drain_elevator(q);
	}
}

void elv_quiesce_end(request_queue *q) { queue_flag_clear(QF_SCHED_SWITCHING, q); }

}  // extern "C"

namespace {

// Moves the queue to the new type; 0 when the switch failed and the old one stays.
int elevator_switch(request_queue *q, elevator_type *new_e)
{
	// Consumes the caller's reference on new_e whatever the outcome, here or through the
	// kobject_put below.
	elevator_queue *e = elevator_alloc(q, new_e);
	if (!e)
		return 0;
	// The new instance is fully built before the queue is touched, so running out of memory leaves
	// the old scheduler working undisturbed.
	void *data = new_e->ops.elevator_init_fn(q);
	if (!data) {
		kobject_put(&e->kobj);
		return 0;
	}
	spin_lock_irq(q->queue_lock);
	elv_quiesce_start(q);
	elevator_queue *old_elevator = q->elevator;
	elevator_attach(q, e, data);
	// The sysfs work that follows can sleep and so can't be done under the spinlock. The switching
	// flag remains set across it.
	spin_unlock_irq(q->queue_lock);

	kobject_uevent(&old_elevator->kobj, KOBJ_REMOVE);
	kobject_del(&old_elevator->kobj);
	if (elv_register_queue(q)) {
		// Put the old one back.
		elevator_exit(e);
		q->elevator = old_elevator;
		elv_register_queue(q);
		spin_lock_irq(q->queue_lock);
		queue_flag_clear(QF_SCHED_SWITCHING, q);
		spin_unlock_irq(q->queue_lock);
		return 0;
	}
	// The old instance is destroyed only after the new one is registered, because until then it
	// may have to be put back.
	elevator_exit(old_elevator);
	spin_lock_irq(q->queue_lock);
	elv_quiesce_end(q);
	spin_unlock_irq(q->queue_lock);
	blk_add_trace_msg(q, "elv switch: %s", e->elevator_type->elevator_name);
	return 1;
}

}  // namespace

extern "C" {

// Handles a write to the queue's "scheduler" file. An unknown name gives -EINVAL, but a failed
// switch is just logged and the write still reports success.
ssize_t elv_iosched_store(request_queue *q, const char *name, size_t count)
{
	char elevator_name[ELV_NAME_MAX];
	if (!q->elevator)
		return (ssize_t)count;
	strlcpy(elevator_name, name, sizeof(elevator_name));
	// Strips the newline that a shell's echo appends, which would otherwise keep the name from
	// matching.
	char *start = strstrip(elevator_name);
	elevator_type *e = elevator_get(start);
	if (!e) {
		printk(KERN_ERR "elevator: type %s not found\n", start);
		return -EINVAL;
	}
	// Choosing the scheduler already in use does nothing, but the reference from elevator_get must
	// still be returned.
	if (!strcmp(start, q->elevator->elevator_type->elevator_name)) {
		elevator_put(e);
		return (ssize_t)count;
	}
	if (!elevator_switch(q, e))
		printk(KERN_ERR "elevator: switch to %s failed\n", start);
	return (ssize_t)count;
}

// Lists the registered types on one line with the active one in brackets, for example "noop
// deadline [cfq]". A queue without a scheduler shows "none".
ssize_t elv_iosched_show(request_queue *q, char *name)
{
	elevator_queue *e = q->elevator;
	int len = 0;
	if (!e)
		return sprintf(name, "none\n");
	elevator_type *elv = e->elevator_type;
	spin_lock(&elv_list_lock);
	for (elevator_type *t : list_entries(&elv_list, &elevator_type::list)) {
		if (!strcmp(elv->elevator_name, t->elevator_name))
			len += sprintf(name + len, "[%s] ", elv->elevator_name);
		else
			len += sprintf(name + len, "%s ", t->elevator_name);
	}
	spin_unlock(&elv_list_lock);
	len += sprintf(name + len, "\n");
	return len;
}

}  // extern "C"

namespace {

// The built-in types register in this order, which is also the order "scheduler" lists them.
int __init iosched_init(void)
{
	noop_init();
	as_init();
	deadline_init();
	cfq_init();
	return 0;
}
device_initcall(iosched_init);

int __init elevator_setup(char *str)
{
	// "as" is accepted as a short form of the registered name; other text is stored as given, cut
	// to the buffer, and not checked until a queue is set up.
	if (!strcmp(str, "as"))
		strcpy(chosen_elevator, "anticipatory");
	else
		strlcpy(chosen_elevator, str, sizeof(chosen_elevator));
	// A return of 1 tells the boot code that the option was handled.
	return 1;
}
__setup("elevator=", elevator_setup);

}  // namespace
