// The noop scheduler: one FIFO, no sorting of its own.
#include <quorv/elevator.h>
#include <quorv/init.h>
#include <quorv/bug.h>
#include <quorv/slab.h>

namespace {

// Keeps requests in arrival order on one list per queue, and hands them to the dispatch queue one
// at a time from the head. The elevator core calls in through the table in elevator_noop; init
// allocates the list head, add appends, dispatch removes, and exit frees the head once the list is
// empty.
struct noop_data {
	list_head queue;
};

// The request has been merged into another one, so it must leave the list or it would be
// dispatched as well.
void noop_merged_requests(request_queue *, request *, request *next) { list_del_init(&next->queuelist); }

int noop_dispatch(request_queue *q, int)
{
	noop_data *nd = (noop_data *)q->elevator->elevator_data;
	if (list_empty(&nd->queue))
		return 0;
	request *rq = list_first_entry(&nd->queue, request, queuelist);
	// Unlinked first, because elv_dispatch_sort links the request into the dispatch queue through
	// the same queuelist field.
	list_del_init(&rq->queuelist);
	elv_dispatch_sort(q, rq);
	// The count of requests moved; 0 above means there was nothing to move.
	return 1;
}

void noop_add_request(request_queue *q, request *rq)
{
	noop_data *nd = (noop_data *)q->elevator->elevator_data;
	list_add_tail(&rq->queuelist, &nd->queue);
}

int noop_queue_empty(request_queue *q)
{
	noop_data *nd = (noop_data *)q->elevator->elevator_data;
	return list_empty(&nd->queue);
}

request *noop_former_request(request_queue *q, request *rq)
{
	noop_data *nd = (noop_data *)q->elevator->elevator_data;
	// The list is circular and its head is not a request, so reaching the head means there is no
	// neighbour. With A and B queued, B's former request is A, and A's is null.
	if (rq->queuelist.prev == &nd->queue)
		return nullptr;
	return list_entry(rq->queuelist.prev, request, queuelist);
}

request *noop_latter_request(request_queue *q, request *rq)
{
	noop_data *nd = (noop_data *)q->elevator->elevator_data;
	if (rq->queuelist.next == &nd->queue)
		return nullptr;
	return list_entry(rq->queuelist.next, request, queuelist);
}

void *noop_init_queue(request_queue *)
{
	noop_data *nd = (noop_data *)kmalloc(sizeof(*nd), GFP_KERNEL);
	// Null is how the elevator core learns that the set-up failed.
	if (!nd)
		return nullptr;
	INIT_LIST_HEAD(&nd->queue);
	return nd;
}

void noop_exit_queue(elevator_queue *e)
{
	noop_data *nd = (noop_data *)e->elevator_data;
	// Requests must be drained before the scheduler goes away; freeing the head under a linked
	// request would leave it pointing at freed memory.
	BUG_ON(!list_empty(&nd->queue));
	kfree(nd);
}

// A null hook means this scheduler takes no part in that step.
elevator_type elevator_noop = {
	.list = {nullptr, nullptr},
	.ops =
		{
			.elevator_merge_fn = nullptr,
			.elevator_merged_fn = nullptr,
			.elevator_merge_req_fn = noop_merged_requests,
			.elevator_allow_merge_fn = nullptr,
			.elevator_dispatch_fn = noop_dispatch,
			.elevator_add_req_fn = noop_add_request,
			.elevator_activate_req_fn = nullptr,
			.elevator_deactivate_req_fn = nullptr,
			.elevator_queue_empty_fn = noop_queue_empty,
			.elevator_completed_req_fn = nullptr,
			.elevator_former_req_fn = noop_former_request,
			.elevator_latter_req_fn = noop_latter_request,
			.elevator_set_req_fn = nullptr,
			.elevator_put_req_fn = nullptr,
			.elevator_may_queue_fn = nullptr,
			.elevator_init_fn = noop_init_queue,
			.elevator_exit_fn = noop_exit_queue,
			.trim = nullptr,
		},
	.elevator_attrs = nullptr,
	.elevator_name = "noop",
	.elevator_owner = nullptr,
};

}  // namespace

extern "C" {
int __init noop_init(void) { return elv_register(&elevator_noop); }
void noop_exit(void) { elv_unregister(&elevator_noop); }
}
