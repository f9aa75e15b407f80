// The fair-queueing scheduler's records: per-process queues in service trees ordered by a time
// key, per control group groups ordered by weighted disk time, and the links between an I/O
// context and a scheduler instance.
#pragma once

#include <quorv/blk-cgroup.h>
#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/elevator.h>
#include <quorv/ioprio.h>
#include <quorv/rcupdate.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>

extern "C" {

enum wl_prio_t { BE_WORKLOAD = 0, RT_WORKLOAD = 1, IDLE_WORKLOAD = 2 };
enum wl_type_t { ASYNC_WORKLOAD = 0, SYNC_NOIDLE_WORKLOAD = 1, SYNC_WORKLOAD = 2 };

#define CFQ_PRIO_LISTS 8
#define CFQ_TARGET_LATENCY 75    // jiffies: 300 ms
#define CFQ_HIST_DIVISOR 4
#define CFQ_MIN_TT 2             // jiffies: shortest workload slice
#define CFQ_IDLE_DELAY 50        // jiffies
#define CFQ_ADD_FRONT_BONUS 250  // jiffies
#define CFQ_SLICE_SCALE 5
#define CFQ_HW_QUEUE_MIN 5
#define CFQ_HW_SAMPLES 50
#define CFQ_SEEK_THR 8192        // sectors
#define CFQ_SERVICE_SHIFT 12

struct cfq_rb_root {
	rb_root rb;
	rb_node *left;  // cached leftmost
	unsigned int count;
	u64 min_vdisktime;  // group tree only
	rb_node *active;    // group tree only
	unsigned int total_weight;
};

struct cfq_data;
struct cfq_queue;

struct cfq_group {
	rb_node rb_node;
	u64 vdisktime;
	unsigned int weight;
	bool on_st;
	unsigned int nr_cfqq;
	unsigned int busy_queues_avg[2];  // BE, RT
	cfq_rb_root service_trees[2][3];  // class BE/RT by workload type
	cfq_rb_root service_tree_idle;
	unsigned long saved_workload_slice;
	wl_type_t saved_workload;
	wl_prio_t saved_serving_prio;
	blkio_group blkg;
	hlist_node cfqd_node;
	int ref;  // atomic
	unsigned int st_weight;  // the weight counted in the tree's total while on it
};

enum cfqq_state_flags {
	CFQ_CFQQ_FLAG_on_rr = 0,
	CFQ_CFQQ_FLAG_wait_request,
	CFQ_CFQQ_FLAG_must_dispatch,
	CFQ_CFQQ_FLAG_must_alloc_slice,
	CFQ_CFQQ_FLAG_fifo_expire,
	CFQ_CFQQ_FLAG_idle_window,
	CFQ_CFQQ_FLAG_prio_changed,
	CFQ_CFQQ_FLAG_slice_new,
	CFQ_CFQQ_FLAG_sync,
	CFQ_CFQQ_FLAG_coop,
	CFQ_CFQQ_FLAG_split_coop,
	CFQ_CFQQ_FLAG_deep,
	CFQ_CFQQ_FLAG_wait_busy,
};

struct cfq_queue {
	int ref;  // atomic
	unsigned int flags;
	cfq_data *cfqd;
	rb_node rb_node;
	unsigned long rb_key;
	struct rb_node p_node;
	rb_root *p_root;
	rb_root sort_list;
	request *next_rq;
	int queued[2];     // async, sync
	int allocated[2];  // read, write
	list_head fifo;
	unsigned long dispatch_start;
	unsigned int allocated_slice;
	unsigned long slice_start;
	unsigned long slice_end;
	long slice_resid;
	unsigned int slice_dispatch;
	int meta_pending;
	int dispatched;
	unsigned short ioprio, org_ioprio;
	unsigned short ioprio_class, org_ioprio_class;
	unsigned int seek_samples;
	u64 seek_total;
	sector_t seek_mean;
	sector_t last_request_pos;
	pid_t pid;
	cfq_rb_root *service_tree;
	cfq_queue *new_cfqq;
	cfq_group *cfqg;
	cfq_group *orig_cfqg;
	unsigned long nr_sectors;
};

// One I/O context's link to one scheduler instance; every link of a context carries the same
// two hooks, which the context calls through its first link.
struct cfq_io_context {
	void *key;       // the instance; cleared when the pair is torn down
	void *dead_key;  // the instance it belonged to
	cfq_queue *cfqq[2];  // async, sync
	io_context *ioc;
	unsigned long last_end_request;
	unsigned long ttime_total;
	unsigned long ttime_samples;
	unsigned long ttime_mean;
	list_head queue_list;
	hlist_node cic_list;
	void (*dtor)(io_context *);
	void (*exit)(io_context *);
	rcu_head rcu_head;
};

struct cfq_data {
	request_queue *queue;
	cfq_rb_root grp_service_tree;
	cfq_group root_group;
	wl_prio_t serving_prio;
	wl_type_t serving_type;
	unsigned long workload_expires;
	cfq_group *serving_group;
	bool noidle_tree_requires_idle;
	rb_root prio_trees[CFQ_PRIO_LISTS];
	unsigned int busy_queues;
	int rq_in_driver[2];
	int sync_flight;
	int rq_queued;
	int hw_tag;
	int hw_tag_est_depth;
	unsigned int hw_tag_samples;
	timer_list idle_slice_timer;
	work_struct unplug_work;
	cfq_queue *active_queue;
	cfq_io_context *active_cic;
	cfq_queue *async_cfqq[2][IOPRIO_BE_NR];
	cfq_queue *async_idle_cfqq;
	sector_t last_position;
	unsigned int cfq_quantum;
	unsigned int cfq_fifo_expire[2];
	unsigned int cfq_back_penalty;
	unsigned int cfq_back_max;
	unsigned int cfq_slice[2];
	unsigned int cfq_slice_async_rq;
	unsigned int cfq_slice_idle;
	unsigned int cfq_latency;
	unsigned int cfq_group_isolation;
	list_head cic_list;
	cfq_queue oom_cfqq;
	unsigned long last_delayed_sync;
	hlist_head cfqg_list;
	rcu_head rcu;
};

inline bool cfqq_flag(const cfq_queue *q, int bit) { return q->flags & (1u << bit); }
inline void cfqq_mark(cfq_queue *q, int bit) { q->flags |= 1u << bit; }
inline void cfqq_clear(cfq_queue *q, int bit) { q->flags &= ~(1u << bit); }

// The slice a queue of this sync class and level gets.
int cfq_prio_slice(cfq_data *cfqd, bool sync, unsigned short prio);
// The workload's service tree of a group; none without a group.
cfq_rb_root *service_tree_for(cfq_group *cfqg, wl_prio_t prio, wl_type_t type);
cfq_queue *cfq_rb_first(cfq_rb_root *root);
wl_prio_t cfqq_prio(const cfq_queue *cfqq);
wl_type_t cfqq_type(const cfq_queue *cfqq);
void cfq_rb_erase(rb_node *n, cfq_rb_root *root);

// Groups.
cfq_group *cfq_get_cfqg(cfq_data *cfqd);
void cfq_put_cfqg(cfq_group *cfqg);
void cfq_init_cfqg_base(cfq_group *cfqg);
void cfq_group_service_tree_add(cfq_data *cfqd, cfq_group *cfqg);
void cfq_group_service_tree_del(cfq_data *cfqd, cfq_group *cfqg);
void cfq_group_served(cfq_data *cfqd, cfq_group *cfqg, cfq_queue *cfqq);
cfq_group *cfq_get_next_cfqg(cfq_data *cfqd);
unsigned int cfq_group_slice(cfq_data *cfqd, cfq_group *cfqg);
unsigned int cfq_slice_usage(const cfq_queue *cfqq);
void cfq_release_cfq_groups(cfq_data *cfqd);
extern blkio_policy_type blkio_policy_cfq;
}

// Notes in the queue's block trace, when one is attached: per queue with its process, or the
// scheduler's own.
#define cfq_log_cfqq(cfqd, cfqq, fmt, ...)                                                   \
	blk_add_trace_msg((cfqd)->queue, "cfq%d " fmt, (cfqq)->pid, ##__VA_ARGS__)
#define cfq_log(cfqd, fmt, ...) blk_add_trace_msg((cfqd)->queue, "cfq " fmt, ##__VA_ARGS__)
