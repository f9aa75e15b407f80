// I/O schedulers: the registry of types, the per-queue instance and the framework's helpers.
#pragma once

#include <quorv/blkdev.h>
#include <quorv/kernel.h>
#include <quorv/sysfs.h>

extern "C" {
struct module;

typedef int(elevator_merge_fn)(request_queue *, request **, bio *);
typedef void(elevator_merge_req_fn)(request_queue *, request *, request *);
typedef void(elevator_merged_fn)(request_queue *, request *, int);
typedef int(elevator_allow_merge_fn)(request_queue *, request *, bio *);
typedef int(elevator_dispatch_fn)(request_queue *, int);
typedef void(elevator_add_req_fn)(request_queue *, request *);
typedef int(elevator_queue_empty_fn)(request_queue *);
typedef request *(elevator_request_list_fn)(request_queue *, request *);
typedef void(elevator_completed_req_fn)(request_queue *, request *);
typedef int(elevator_may_queue_fn)(request_queue *, int);
typedef int(elevator_set_req_fn)(request_queue *, request *, gfp_t);
typedef void(elevator_put_req_fn)(request *);
typedef void(elevator_activate_req_fn)(request_queue *, request *);
typedef void(elevator_deactivate_req_fn)(request_queue *, request *);
typedef void *(elevator_init_fn)(request_queue *);
typedef void(elevator_exit_fn)(elevator_queue *);

struct elevator_ops {
	elevator_merge_fn *elevator_merge_fn;
	elevator_merged_fn *elevator_merged_fn;
	elevator_merge_req_fn *elevator_merge_req_fn;
	elevator_allow_merge_fn *elevator_allow_merge_fn;
	elevator_dispatch_fn *elevator_dispatch_fn;
	elevator_add_req_fn *elevator_add_req_fn;
	elevator_activate_req_fn *elevator_activate_req_fn;
	elevator_deactivate_req_fn *elevator_deactivate_req_fn;
	elevator_queue_empty_fn *elevator_queue_empty_fn;
	elevator_completed_req_fn *elevator_completed_req_fn;
	elevator_request_list_fn *elevator_former_req_fn;
	elevator_request_list_fn *elevator_latter_req_fn;
	elevator_set_req_fn *elevator_set_req_fn;
	elevator_put_req_fn *elevator_put_req_fn;
	elevator_may_queue_fn *elevator_may_queue_fn;
	elevator_init_fn *elevator_init_fn;
	elevator_exit_fn *elevator_exit_fn;
	void (*trim)(io_context *);
};

#define ELV_NAME_MAX 16

struct elv_fs_entry {
	attribute attr;
	ssize_t (*show)(elevator_queue *, char *);
	ssize_t (*store)(elevator_queue *, const char *, size_t);
};

struct elevator_type {
	list_head list;
	elevator_ops ops;
	elv_fs_entry *elevator_attrs;
	char elevator_name[ELV_NAME_MAX];
	module *elevator_owner;
};

#define ELV_HASH_SHIFT 6
#define ELV_HASH_ENTRIES (1 << ELV_HASH_SHIFT)

struct elevator_queue {
	elevator_ops *ops;
	void *elevator_data;
	kobject kobj;
	elevator_type *elevator_type;
	mutex sysfs_lock;
	hlist_head *hash;
};

enum { ELV_MERGE_NONE = 0, ELV_MERGE_FRONT = 1, ELV_MERGE_BACK = 2 };
enum { ELV_MQUEUE_MAY = 0, ELV_MQUEUE_NO = 1, ELV_MQUEUE_MUST = 2 };
#define ELV_INSERT_AT_HEAD 1
#define ELV_INSERT_AT_TAIL 2
#define ELV_INSERT_SORTED 3
#define ELV_INSERT_REQUEUED 4

extern char chosen_elevator[ELV_NAME_MAX];

int elv_register(elevator_type *e);
void elv_unregister(elevator_type *e);
int elevator_init(request_queue *q, const char *name);
void elevator_exit(elevator_queue *e);
int elv_register_queue(request_queue *q);
void elv_unregister_queue(request_queue *q);

int elv_merge(request_queue *q, request **req, bio *b);
int elv_rq_merge_ok(request *rq, bio *b);
void elv_merged_request(request_queue *q, request *rq, int type);
void elv_merge_requests(request_queue *q, request *rq, request *next);
request *elv_former_request(request_queue *q, request *rq);
request *elv_latter_request(request_queue *q, request *rq);
int elv_set_request(request_queue *q, request *rq, gfp_t gfp);
void elv_put_request(request_queue *q, request *rq);
int elv_may_queue(request_queue *q, int rw);
int elv_queue_empty(request_queue *q);
void __elv_add_request(request_queue *q, request *rq, int where, int plug);
void elv_add_request(request_queue *q, request *rq, int where, int plug);
void elv_insert(request_queue *q, request *rq, int where);
void elv_requeue_request(request_queue *q, request *rq);
void elv_completed_request(request_queue *q, request *rq);
void elv_abort_queue(request_queue *q);
void elv_drain_elevator(request_queue *q);
void elv_dispatch_sort(request_queue *q, request *rq);
void elv_dispatch_add_tail(request_queue *q, request *rq);
request *elv_rb_add(rb_root *root, request *rq);
void elv_rb_del(rb_root *root, request *rq);
request *elv_rb_find(rb_root *root, sector_t sector);
request *elv_rb_former_request(request_queue *q, request *rq);
request *elv_rb_latter_request(request_queue *q, request *rq);
// The nearer of two requests for a head at last: forward by the distance, backward within
// back_max by penalty times it, further back only after every forward or near one.
request *elv_choose_nearer(request *rq1, request *rq2, sector_t last, sector_t back_max, unsigned int penalty);
// A departing request's neighbours in its sector tree: its successor (or the tree's first
// request, when that is another) and its predecessor.
void elv_rb_neighbours(rb_root *root, request *rq, request **next, request **prev);
ssize_t elv_iosched_show(request_queue *q, char *page);
ssize_t elv_iosched_store(request_queue *q, const char *name, size_t count);
void elv_quiesce_start(request_queue *q);
void elv_quiesce_end(request_queue *q);
// The built-in schedulers.
int noop_init(void);
void noop_exit(void);
int deadline_init(void);
void deadline_exit(void);
int cfq_init(void);
int as_init(void);
// The merge-hash bucket of a sector value.
unsigned int elv_hash_bucket(sector_t sec);
inline sector_t rq_hash_key(const request *rq) { return blk_rq_pos(rq) + blk_rq_sectors(rq); }

// The request's FIFO deadline while it sits in a scheduler's FIFO (the first word of csd).
inline unsigned long rq_fifo_time(const request *rq) { return (unsigned long)rq->csd.list.next; }
inline void rq_set_fifo_time(request *rq, unsigned long t) { rq->csd.list.next = (list_head *)t; }
inline void rq_fifo_clear(request *rq)
{
	list_del_init(&rq->queuelist);
	INIT_LIST_HEAD(&rq->csd.list);
}
inline request *rb_entry_rq(rb_node *n) { return n ? container_of(n, request, rb_node) : nullptr; }
}
