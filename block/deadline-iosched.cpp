// The deadline scheduler: requests sorted by sector per direction and served in batches, with
// an expiry time per direction bounding every request's wait; reads are preferred over writes
// up to a limit.
#include <quorv/bug.h>
#include <quorv/elevator.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

constexpr int read_expire = 250 / 2;    // jiffies: 500 ms at 250 Hz
constexpr int write_expire = 5 * 250;   // jiffies: 5 s
constexpr int writes_starved = 2;       // reads may starve writes this often
constexpr int fifo_batch = 16;          // requests in one sector-ordered batch

// A waiting request sits in two structures of its direction at once: sort_list, a tree keyed by
// start sector, and fifo_list, which new requests join at the tail. Dispatch walks the tree
// through next_rq for the length of a batch and returns to the FIFO head when a deadline has
// passed or no follower is recorded. The array index is the data direction.
struct deadline_data {
	rb_root sort_list[2];
	list_head fifo_list[2];
	// At most one of the two entries is set, because deadline_move_request clears both before it
	// stores the follower of the request it sends.
	request *next_rq[2];
	unsigned int batching;
	sector_t last_sector;
	// Read batches started while writes were waiting, counted since the last write batch.
	unsigned int starved;
	// Held in jiffies; the sysfs handlers convert from and to milliseconds.
	int fifo_expire[2];
	int fifo_batch;
	int writes_starved;
	int front_merges;
};

deadline_data *dd_of(request_queue *q) { return (deadline_data *)q->elevator->elevator_data; }

rb_root *deadline_rb_root(deadline_data *dd, request *rq) { return &dd->sort_list[rq_data_dir(rq)]; }

request *deadline_latter_request(request *rq) { return rb_entry_rq(rb_next(&rq->rb_node)); }

void deadline_move_request(deadline_data *dd, request *rq);

void deadline_add_rq_rb(deadline_data *dd, request *rq)
{
	rb_root *root = deadline_rb_root(dd, rq);
	// elv_rb_add leaves the tree unchanged and returns the holder when the start sector is taken.
	// Moving that holder out frees the key, so the retry can link rq.
	request *alias;
	// Two requests cannot start at one sector: the older one goes to the driver now.
	while ((alias = elv_rb_add(root, rq)) != nullptr)
		deadline_move_request(dd, alias);
}

void deadline_del_rq_rb(deadline_data *dd, request *rq)
{
	const int dir = rq_data_dir(rq);
	// The batch pointer has to step past rq before the erase, since the successor is found through
	// tree links that elv_rb_del clears.
	if (dd->next_rq[dir] == rq)
		dd->next_rq[dir] = deadline_latter_request(rq);
	elv_rb_del(deadline_rb_root(dd, rq), rq);
}

void deadline_remove_request(request_queue *, deadline_data *dd, request *rq)
{
	rq_fifo_clear(rq);
	deadline_del_rq_rb(dd, rq);
}


void deadline_move_to_dispatch(request_queue *q, deadline_data *dd, request *rq)
{
	// Removal comes first because the dispatch list links a request through the same queuelist
	// node that held it in the FIFO.
	deadline_remove_request(q, dd, rq);
	elv_dispatch_add_tail(q, rq);
}

void deadline_move_request(deadline_data *dd, request *rq)
{
	const int dir = rq_data_dir(rq);
	// Forgetting both directions ends any batch of the other direction, so a later switch back
	// starts from that direction's FIFO head.
	dd->next_rq[READ] = nullptr;
	dd->next_rq[WRITE] = nullptr;
	// The follower is read while rq is still in the tree. Once this is stored, deadline_del_rq_rb
	// no longer finds rq in next_rq and leaves the pointer alone.
	dd->next_rq[dir] = deadline_latter_request(rq);
	dd->last_sector = rq_hash_key(rq);
	deadline_move_to_dispatch(rq->q, dd, rq);
}

void deadline_add_request(request_queue *q, request *rq)
{
	deadline_data *dd = dd_of(q);
	const int dir = rq_data_dir(rq);
	deadline_add_rq_rb(dd, rq);
	// The expiry is fixed on arrival, so a later change of the tunable affects new requests and
	// not those already queued.
	rq_set_fifo_time(rq, jiffies + (unsigned long)dd->fifo_expire[dir]);
	list_add_tail(&rq->queuelist, &dd->fifo_list[dir]);
}

int deadline_merge(request_queue *q, request **req, bio *b)
{
	deadline_data *dd = dd_of(q);
	if (dd->front_merges) {
		// A front merge fits when the bio ends where a request starts, so the start-sector tree is
		// searched for the bio's end: 8 sectors at 100 match a request at 108. Back merges were
		// already tried by elv_merge through its hash.
		sector_t sector = bio_end_sector(b);
		request *__rq = elv_rb_find(&dd->sort_list[bio_data_dir(b)], sector);
		if (__rq) {
			BUG_ON(sector != blk_rq_pos(__rq));
			if (elv_rq_merge_ok(__rq, b)) {
				*req = __rq;
				return ELV_MERGE_FRONT;
			}
		}
	}
	return ELV_MERGE_NONE;
}

void deadline_merged_request(request_queue *q, request *req, int type)
{
	deadline_data *dd = dd_of(q);
	// A front merge lowers the request's start sector, which is its tree key, so it must be linked
	// anew. A back merge moves the end and leaves the key as it was.
	if (type == ELV_MERGE_FRONT) {
		elv_rb_del(deadline_rb_root(dd, req), req);
		deadline_add_rq_rb(dd, req);
	}
}

void deadline_merged_requests(request_queue *q, request *req, request *next)
{
	if (!list_empty(&req->queuelist) && !list_empty(&next->queuelist)) {
		// The merged request keeps the earlier deadline. If next expires at 1000 and req at 1100,
		// req is linked right behind next and takes 1000; removing next below leaves req in its
		// place.
		if (time_before(rq_fifo_time(next), rq_fifo_time(req))) {
			list_move(&req->queuelist, &next->queuelist);
			rq_set_fifo_time(req, rq_fifo_time(next));
		}
	}
	deadline_remove_request(q, dd_of(q), next);
}

bool deadline_check_fifo(deadline_data *dd, int ddir)
{
	// The direction's FIFO must not be empty, as the head is read without a test. Looking at the
	// head is enough to decide whether to leave sector order.
	request *rq = list_first_entry(&dd->fifo_list[ddir], request, queuelist);
	return time_after(jiffies, rq_fifo_time(rq));
}

// Moves one request to the dispatch list and returns 1, or returns 0 when both FIFOs are empty.
// The force argument is ignored, so elv_drain_elevator empties the scheduler by calling until it
// gets 0.
int deadline_dispatch_requests(request_queue *q, int)
{
	deadline_data *dd = dd_of(q);
	const bool reads = !list_empty(&dd->fifo_list[READ]);
	const bool writes = !list_empty(&dd->fifo_list[WRITE]);
	request *rq;
	int data_dir;

	rq = dd->next_rq[WRITE] ? dd->next_rq[WRITE] : dd->next_rq[READ];
	// A running batch goes on without looking at deadlines or at the other direction. With
	// fifo_batch 16 the first request sets batching to 1 and fifteen more pass here; with 0 every
	// call chooses afresh.
	if (rq && dd->batching < (unsigned int)dd->fifo_batch)
		goto dispatch_request;

	if (reads) {
		BUG_ON(RB_EMPTY_ROOT(&dd->sort_list[READ]));
		// The counter moves only while writes are waiting. With writes_starved 2, it reads 0 and 1
		// for two read batches, and the third choice finds 2 and goes to the writes, which reset
		// it.
		if (writes && (dd->starved++ >= (unsigned int)dd->writes_starved))
			goto dispatch_writes;
		data_dir = READ;
		goto dispatch_find_request;
	}
	if (writes) {
	dispatch_writes:
		BUG_ON(RB_EMPTY_ROOT(&dd->sort_list[WRITE]));
		dd->starved = 0;
		data_dir = WRITE;
		goto dispatch_find_request;
	}
	return 0;

dispatch_find_request:
	// With no follower in this direction, as after a change of direction, the oldest request
	// starts the batch; an expired FIFO head does so too. Otherwise a new batch carries on from
	// the last sector position.
	if (deadline_check_fifo(dd, data_dir) || !dd->next_rq[data_dir])
		rq = list_first_entry(&dd->fifo_list[data_dir], request, queuelist);
	else
		rq = dd->next_rq[data_dir];
	dd->batching = 0;

dispatch_request:
	dd->batching++;
	deadline_move_request(dd, rq);
	return 1;
}

int deadline_queue_empty(request_queue *q)
{
	deadline_data *dd = dd_of(q);
	return list_empty(&dd->fifo_list[WRITE]) && list_empty(&dd->fifo_list[READ]);
}

void deadline_exit_queue(elevator_queue *e)
{
	deadline_data *dd = (deadline_data *)e->elevator_data;
	// The requests must have been drained before this point; elevator_switch does that through
	// elv_quiesce_start before it drops the old instance.
	BUG_ON(!list_empty(&dd->fifo_list[READ]));
	BUG_ON(!list_empty(&dd->fifo_list[WRITE]));
	kfree(dd);
}

void *deadline_init_queue(request_queue *)
{
	// Zeroed memory gives null followers and zero counters, so the first dispatch goes through the
	// full choice of direction.
	deadline_data *dd = (deadline_data *)kzalloc(sizeof(*dd), GFP_KERNEL);
	if (!dd)
		return nullptr;
	INIT_LIST_HEAD(&dd->fifo_list[READ]);
	INIT_LIST_HEAD(&dd->fifo_list[WRITE]);
	dd->sort_list[READ] = RB_ROOT;
	dd->sort_list[WRITE] = RB_ROOT;
	dd->fifo_expire[READ] = read_expire;
	dd->fifo_expire[WRITE] = write_expire;
	dd->writes_starved = writes_starved;
	dd->front_merges = 1;
	dd->fifo_batch = fifo_batch;
	return dd;
}

// Tunables: decimal text parsed as a signed long; what is not a number stores 0.
long deadline_var_store(const char *page)
{
	char *p = (char *)page;
	return simple_strtol(p, &p, 10);
}

ssize_t deadline_var_show(int var, char *page) { return sprintf(page, "%d\n", var); }

// Clamps while the value is still a long, so the narrowing to int cannot wrap.
int clamp_int(long v, long lo, long hi) { return (int)(v < lo ? lo : v > hi ? hi : v); }

deadline_data *dd_of_e(elevator_queue *e) { return (deadline_data *)e->elevator_data; }

ssize_t read_expire_show(elevator_queue *e, char *page)
{
	// At 250 Hz the default of 125 jiffies reads as 500.
	return deadline_var_show((int)jiffies_to_msecs((unsigned long)dd_of_e(e)->fifo_expire[READ]), page);
}
ssize_t write_expire_show(elevator_queue *e, char *page)
{
	return deadline_var_show((int)jiffies_to_msecs((unsigned long)dd_of_e(e)->fifo_expire[WRITE]), page);
}
ssize_t writes_starved_show(elevator_queue *e, char *page)
{
	return deadline_var_show(dd_of_e(e)->writes_starved, page);
}
ssize_t front_merges_show(elevator_queue *e, char *page)
{
	return deadline_var_show(dd_of_e(e)->front_merges, page);
}
ssize_t fifo_batch_show(elevator_queue *e, char *page) { return deadline_var_show(dd_of_e(e)->fifo_batch, page); }

ssize_t read_expire_store(elevator_queue *e, const char *page, size_t count)
{
	// Negative input becomes 0, which makes a request count as expired from the tick after its
	// arrival.
	int v = clamp_int(deadline_var_store(page), 0, INT_MAX);
	dd_of_e(e)->fifo_expire[READ] = (int)msecs_to_jiffies((unsigned int)v);
	return (ssize_t)count;
}
ssize_t write_expire_store(elevator_queue *e, const char *page, size_t count)
{
	int v = clamp_int(deadline_var_store(page), 0, INT_MAX);
	dd_of_e(e)->fifo_expire[WRITE] = (int)msecs_to_jiffies((unsigned int)v);
	return (ssize_t)count;
}
ssize_t writes_starved_store(elevator_queue *e, const char *page, size_t count)
{
	dd_of_e(e)->writes_starved = clamp_int(deadline_var_store(page), INT_MIN, INT_MAX);
	return (ssize_t)count;
}
ssize_t front_merges_store(elevator_queue *e, const char *page, size_t count)
{
	// Any positive number turns front merging on; zero, negative or non-numeric text turns it off.
	dd_of_e(e)->front_merges = clamp_int(deadline_var_store(page), 0, 1);
	return (ssize_t)count;
}
ssize_t fifo_batch_store(elevator_queue *e, const char *page, size_t count)
{
	dd_of_e(e)->fifo_batch = clamp_int(deadline_var_store(page), 0, INT_MAX);
	return (ssize_t)count;
}

// The entry with a null name ends the table; elv_register_queue walks until it meets it.
elv_fs_entry deadline_attrs[] = {
	{{"read_expire", nullptr, 0644}, read_expire_show, read_expire_store},
	{{"write_expire", nullptr, 0644}, write_expire_show, write_expire_store},
	{{"writes_starved", nullptr, 0644}, writes_starved_show, writes_starved_store},
	{{"front_merges", nullptr, 0644}, front_merges_show, front_merges_store},
	{{"fifo_batch", nullptr, 0644}, fifo_batch_show, fifo_batch_store},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

// The framework tests the optional hooks for null: without an allow_merge hook its own merge
// checks decide, and without a trim hook elv_unregister skips the walk over tasks.
elevator_type iosched_deadline = {
	.list = {nullptr, nullptr},
	.ops =
		{
			.elevator_merge_fn = deadline_merge,
			.elevator_merged_fn = deadline_merged_request,
			.elevator_merge_req_fn = deadline_merged_requests,
			.elevator_allow_merge_fn = nullptr,
			.elevator_dispatch_fn = deadline_dispatch_requests,
			.elevator_add_req_fn = deadline_add_request,
			.elevator_activate_req_fn = nullptr,
			.elevator_deactivate_req_fn = nullptr,
			.elevator_queue_empty_fn = deadline_queue_empty,
			.elevator_completed_req_fn = nullptr,
			.elevator_former_req_fn = elv_rb_former_request,
			.elevator_latter_req_fn = elv_rb_latter_request,
			.elevator_set_req_fn = nullptr,
			.elevator_put_req_fn = nullptr,
			.elevator_may_queue_fn = nullptr,
			.elevator_init_fn = deadline_init_queue,
			.elevator_exit_fn = deadline_exit_queue,
			.trim = nullptr,
		},
	.elevator_attrs = deadline_attrs,
	.elevator_name = "deadline",
	.elevator_owner = nullptr,
};

}  // namespace

extern "C" {
int __init deadline_init(void) { return elv_register(&iosched_deadline); }
void deadline_exit(void) { elv_unregister(&iosched_deadline); }
}
