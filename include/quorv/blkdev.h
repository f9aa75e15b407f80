// Request queues and requests: what block drivers and the block core share.
#pragma once

#include <quorv/backing-dev.h>
#include <quorv/bio.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/radix-tree.h>
#include <quorv/rbtree.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

extern "C" {
struct elevator_queue;
struct gendisk;
struct io_context;
struct request;
struct request_queue;
struct scatterlist;
struct hd_struct;
struct device;

// The arrays have two slots each, so each slot keeps its own count, starvation mark and wait
// queue; elvpriv and the pool serve both slots together.
struct request_list {
	int count[2];
	int starved[2];
	int elvpriv;
	mempool_s *rq_pool;
	wait_queue_head_t wait[2];
};

// What a request carries, kept apart from cmd_flags. Values start at 1, so a zeroed request
// matches none of them, and blk_fs_request and blk_pc_request are both false for it.
enum rq_cmd_type_bits {
	REQ_TYPE_FS = 1,
	REQ_TYPE_BLOCK_PC = 2,
	REQ_TYPE_SENSE = 3,
	REQ_TYPE_PM_SUSPEND = 4,
	REQ_TYPE_PM_RESUME = 5,
	REQ_TYPE_PM_SHUTDOWN = 6,
	REQ_TYPE_SPECIAL = 7,
	REQ_TYPE_QUORV_BLOCK = 8,
	REQ_TYPE_ATA_TASKFILE = 9,
	REQ_TYPE_ATA_PC = 10,
};

// Bit positions, not masks: __REQ_FUA is 8, while REQ_FUA is 1u << 8 = 0x100. The highest is 25,
// so the masks fit a 32-bit cmd_flags.
enum rq_flag_bits {
	// This has to stay bit 0, because rq_data_dir returns cmd_flags & 1 as the direction: 0 for a
	// read, 1 for a write.
	__REQ_RW = 0,
	__REQ_FAILFAST_DEV = 1,
	__REQ_FAILFAST_TRANSPORT = 2,
	__REQ_FAILFAST_DRIVER = 3,
	__REQ_DISCARD = 4,
	__REQ_SORTED = 5,
	__REQ_SOFTBARRIER = 6,
	__REQ_HARDBARRIER = 7,
	__REQ_FUA = 8,
	__REQ_NOMERGE = 9,
	__REQ_STARTED = 10,
	__REQ_DONTPREP = 11,
	__REQ_QUEUED = 12,
	__REQ_ELVPRIV = 13,
	__REQ_FAILED = 14,
	__REQ_QUIET = 15,
	__REQ_PREEMPT = 16,
	__REQ_ORDERED_COLOR = 17,
	__REQ_RW_SYNC = 18,
	__REQ_ALLOCED = 19,
	__REQ_RW_META = 20,
	__REQ_COPY_USER = 21,
	__REQ_INTEGRITY = 22,
	__REQ_NOIDLE = 23,
	__REQ_IO_STAT = 24,
	__REQ_MIXED_MERGE = 25,
};

#define REQ_RW (1u << __REQ_RW)
#define REQ_FAILFAST_DEV (1u << __REQ_FAILFAST_DEV)
#define REQ_FAILFAST_TRANSPORT (1u << __REQ_FAILFAST_TRANSPORT)
#define REQ_FAILFAST_DRIVER (1u << __REQ_FAILFAST_DRIVER)
// Bits 1 to 3 written as a literal: 0x2 + 0x4 + 0x8 = 0xE. Moving a failfast bit in the enum means
// changing this number too, as no assertion ties them together.
#define REQ_FAILFAST_MASK 0xEu
#define REQ_DISCARD (1u << __REQ_DISCARD)
#define REQ_SORTED (1u << __REQ_SORTED)
#define REQ_SOFTBARRIER (1u << __REQ_SOFTBARRIER)
#define REQ_HARDBARRIER (1u << __REQ_HARDBARRIER)
#define REQ_FUA (1u << __REQ_FUA)
#define REQ_NOMERGE (1u << __REQ_NOMERGE)
#define REQ_STARTED (1u << __REQ_STARTED)
#define REQ_DONTPREP (1u << __REQ_DONTPREP)
#define REQ_QUEUED (1u << __REQ_QUEUED)
#define REQ_ELVPRIV (1u << __REQ_ELVPRIV)
#define REQ_FAILED (1u << __REQ_FAILED)
#define REQ_QUIET (1u << __REQ_QUIET)
#define REQ_PREEMPT (1u << __REQ_PREEMPT)
#define REQ_ORDERED_COLOR (1u << __REQ_ORDERED_COLOR)
#define REQ_RW_SYNC (1u << __REQ_RW_SYNC)
#define REQ_ALLOCED (1u << __REQ_ALLOCED)
#define REQ_RW_META (1u << __REQ_RW_META)
#define REQ_COPY_USER (1u << __REQ_COPY_USER)
#define REQ_INTEGRITY (1u << __REQ_INTEGRITY)
#define REQ_NOIDLE (1u << __REQ_NOIDLE)
#define REQ_IO_STAT (1u << __REQ_IO_STAT)
#define REQ_MIXED_MERGE (1u << __REQ_MIXED_MERGE)
// Any one of these bits ends merging. The sum is 0x200 + 0x400 + 0x80 + 0x40 = 0x6C0, which the
// assertion pins so that renumbering one of the bits fails the build.
#define RQ_NOMERGE_FLAGS (REQ_NOMERGE | REQ_STARTED | REQ_HARDBARRIER | REQ_SOFTBARRIER)
static_assert(RQ_NOMERGE_FLAGS == 0x6C0);

// A bit number rather than a mask, and meant for atomic_flags, not cmd_flags.
#define REQ_ATOM_COMPLETE 0
// Size in bytes of the command array inside each request.
#define BLK_MAX_CDB 16

// The answers a driver's rq_timed_out_fn may give about an expired request: it did not deal with
// it, it finished it, or the request should get a fresh time limit.
enum blk_eh_timer_return {
	BLK_EH_NOT_HANDLED = 0,
	BLK_EH_HANDLED = 1,
	BLK_EH_RESET_TIMER = 2,
};

typedef void(rq_end_io_fn)(request *, int);

// One unit of work for a driver, holding a chain of bios from bio to biotail. Sizes are in bytes
// and positions in 512-byte sectors; read them through blk_rq_pos, blk_rq_bytes and blk_rq_sectors
// rather than from the underscored fields.
struct request {
	list_head queuelist;
	// Embedded so that handing the completion to another CPU needs no allocation at that point.
	call_single_data csd;
	int cpu;
	request_queue *q;
	unsigned int cmd_flags;
	enum rq_cmd_type_bits cmd_type;
	unsigned long atomic_flags;
	sector_t __sector;
	unsigned int __data_len;
	struct bio *bio;
	struct bio *biotail;
	hlist_node hash;
	// Both members use the same storage, so completion_data may be set only once the request is
	// out of any tree that links it through rb_node; writing it earlier would corrupt that tree.
	union {
		rb_node rb_node;
		void *completion_data;
	};
	void *elevator_private;
	void *elevator_private2;
	gendisk *rq_disk;
	unsigned long start_time;
	u16 nr_phys_segments;
	u16 ioprio;
	void *special;
	char *buffer;
	int tag;
	int errors;
	int ref_count;
	u16 cmd_len;
	unsigned char __cmd[BLK_MAX_CDB];
	// A pointer, so a command longer than the BLK_MAX_CDB bytes of __cmd can live elsewhere;
	// cmd_len gives its length. Read the command through cmd, not through __cmd.
	unsigned char *cmd;
	unsigned int extra_len;
	unsigned int sense_len;
	unsigned int resid_len;
	void *sense;
	unsigned long deadline;
	list_head timeout_list;
	unsigned int timeout;
	int retries;
	rq_end_io_fn *end_io;
	void *end_io_data;
	request *next_rq;
};

// A queue's bsg node: its device, and a count the registration and each open queue binding hold.
struct bsg_class_device {
	device *class_dev;  // null while not registered
	device *parent;
	int minor;
	request_queue *queue;
	kref ref;
	void (*release)(device *);  // called with parent when the last reference goes
};

// What the hardware under a queue can take. It is a structure of its own so that the stacking
// functions can combine the limits of several devices without needing a whole queue.
struct queue_limits {
	// A page frame number, not an address: with 4096-byte pages the address limit 0xffffff
	// corresponds to frame 0xfff.
	unsigned long bounce_pfn;
	// An address mask of the form 2^n - 1. With 0xffff a segment has to stay inside one 64 KiB
	// window, so one running from 0xf000 to 0x10fff would have to be split at 0x10000.
	unsigned long seg_boundary_mask;
	unsigned int max_hw_sectors;
	unsigned int max_sectors;
	unsigned int max_segment_size;
	unsigned int physical_block_size;
	unsigned int alignment_offset;
	unsigned int io_min;
	unsigned int io_opt;
	unsigned int max_discard_sectors;
	// Sixteen bits wide, so the largest power of two it holds is 32768. Zero means not set, and
	// queue_logical_block_size then reports 512.
	unsigned short logical_block_size;
	unsigned short max_hw_segments;
	unsigned short max_phys_segments;
	unsigned char misaligned;
	// Negative sense: zero permits joining neighbouring pages into one segment, so zeroed limits
	// do not forbid it. blk_queue_cluster wants this clear and QF_CLUSTER set.
	unsigned char no_cluster;
};

typedef void(request_fn_proc)(request_queue *q);
// __make_request has this type and turns bios into requests. A driver that installs its own
// through blk_queue_make_request receives the bios directly.
typedef int(make_request_fn)(request_queue *q, bio *b);
typedef int(prep_rq_fn)(request_queue *, request *);
typedef void(unplug_fn)(request_queue *);
typedef int(merge_bvec_fn)(request_queue *, bvec_merge_data *, bio_vec *);
typedef void(prepare_flush_fn)(request_queue *, request *);
typedef void(softirq_done_fn)(request *);
typedef enum blk_eh_timer_return(rq_timed_out_fn)(request *);
typedef int(dma_drain_needed_fn)(request *);
typedef int(lld_busy_fn)(request_queue *q);

// The answers of a prep_rq_fn: go ahead with the request, fail it, or leave it queued and try
// again later.
#define BLKPREP_OK 0
#define BLKPREP_KILL 1
#define BLKPREP_DEFER 2

// Lives by the reference count in its embedded kobj: blk_release_queue is handed the kobject and
// has to work back to the queue around it. The driver supplies the function pointers, and the
// block core calls them.
struct request_queue {
	list_head queue_head;
	request *last_merge;
	elevator_queue *elevator;
	request_list rq;
	request_fn_proc *request_fn;
	make_request_fn *make_request_fn;
	prep_rq_fn *prep_rq_fn;
	unplug_fn *unplug_fn;
	merge_bvec_fn *merge_bvec_fn;
	prepare_flush_fn *prepare_flush_fn;
	softirq_done_fn *softirq_done_fn;
	rq_timed_out_fn *rq_timed_out_fn;
	dma_drain_needed_fn *dma_drain_needed;
	lld_busy_fn *lld_busy_fn;
	sector_t end_sector;
	request *boundary_rq;
	// Unplugging by time takes two stages: a timer function may not sleep, so blk_unplug_timeout
	// passes the job on to unplug_work, whose function blk_unplug_work runs in process context.
	timer_list unplug_timer;
	int unplug_thresh;
	unsigned long unplug_delay;
	work_struct unplug_work;
	backing_dev_info backing_dev_info;
	void *queuedata;
	gfp_t bounce_gfp;
	unsigned long queue_flags;
	spinlock_t __queue_lock;
	// The lock to take is the one this points to. It can be a driver's own lock, given to
	// blk_init_queue, so taking __queue_lock directly may protect nothing.
	spinlock_t *queue_lock;
	kobject kobj;
	unsigned long nr_requests;
	unsigned int nr_congestion_on;
	unsigned int nr_congestion_off;
	unsigned int nr_batching;
	void *dma_drain_buffer;
	unsigned int dma_drain_size;
	unsigned int dma_pad_mask;
	unsigned int dma_alignment;
	struct blk_queue_tag *queue_tags;
	// Kept per queue although the tag map may be shared by several, so one queue's tagged requests
	// can be walked without meeting those of its neighbours.
	list_head tag_busy_list;
	unsigned int nr_sorted;
	unsigned int in_flight[2];
	unsigned int rq_timeout;
	// One timer and one list serve the whole queue, while each request carries its own deadline;
	// no timer is needed per request.
	timer_list timeout;
	list_head timeout_list;
	queue_limits limits;
	unsigned int sg_timeout;
	unsigned int sg_reserved_size;
	int node;
	struct blk_trace *blk_trace;  // the block trace attached, or null
	struct bsg_class_device bsg_dev;  // the queue's bsg node
	// Two mode fields let a newly declared mode wait in next_ordered while a running sequence
	// keeps the one it began with. ordseq collects the finished steps as QUEUE_ORDSEQ bits.
	unsigned int ordered, next_ordered, ordseq;
	int orderr, ordcolor;
	// Held by value, so a barrier sequence needs no allocation for its flush and barrier steps.
	// There is one set, hence room for one sequence at a time on a queue.
	request pre_flush_rq, bar_rq, post_flush_rq;
	request *orig_bar_rq;
	mutex sysfs_lock;
};

// Bit numbers for queue_flags, to be passed to the queue_flag functions as they are, never as
// masks. Bit 12 is not assigned.
enum queue_flag_bits {
	QF_CLUSTER = 0,
	QF_TAGGED = 1,
	QF_STOPPED = 2,
	QF_SYNC_LIST_FULL = 3,
	QF_ASYNC_LIST_FULL = 4,
	QF_DYING = 5,
	QF_IN_REQUEST_FN = 6,
	QF_PLUGGED = 7,
	QF_SCHED_SWITCHING = 8,
	QF_BIDIRECTIONAL = 9,
	QF_NO_MERGING = 10,
	QF_COMPLETE_ON_SUBMITTER = 11,
	QF_ACCEPTS_CLONES = 13,
	QF_SOLID_STATE = 14,
	QF_ACCOUNT_IO = 15,
	QF_DEVICE_QUEUEING = 16,
	QF_CAN_DISCARD = 17,
};
#define QF_DEFAULT_SET                                                                          \
	((1UL << QF_CLUSTER) | (1UL << QF_COMPLETE_ON_SUBMITTER) | (1UL << QF_ACCEPTS_CLONES) | \
	 (1UL << QF_ACCOUNT_IO))
// Bits 0, 11, 13 and 15: 0x1 + 0x800 + 0x2000 + 0x8000 = 0xA801.
static_assert(QF_DEFAULT_SET == 0xA801);

// Ordering: the building blocks a driver declares, the seven modes made of them, and the steps
// of a running sequence (bits of ordseq).
enum {
	// The low bits say how order is kept, by draining the queue or by ordered tags, and the high
	// bits say which steps are sent. A mode joins one BY bit with its DO bits.
	QUEUE_ORDERED_BY_DRAIN = 0x01,
	QUEUE_ORDERED_BY_TAG = 0x02,
	QUEUE_ORDERED_DO_PREFLUSH = 0x10,
	QUEUE_ORDERED_DO_BAR = 0x20,
	// The modes below use either this or DO_FUA, not both: a barrier write that itself reaches
	// stable media needs no flush after it.
	QUEUE_ORDERED_DO_POSTFLUSH = 0x40,
	QUEUE_ORDERED_DO_FUA = 0x80,
	QUEUE_ORDERED_NONE = 0x00,
	QUEUE_ORDERED_DRAIN = QUEUE_ORDERED_BY_DRAIN | QUEUE_ORDERED_DO_BAR,
	QUEUE_ORDERED_DRAIN_FLUSH = QUEUE_ORDERED_DRAIN | QUEUE_ORDERED_DO_PREFLUSH | QUEUE_ORDERED_DO_POSTFLUSH,
	QUEUE_ORDERED_DRAIN_FUA = QUEUE_ORDERED_DRAIN | QUEUE_ORDERED_DO_PREFLUSH | QUEUE_ORDERED_DO_FUA,
	QUEUE_ORDERED_TAG = QUEUE_ORDERED_BY_TAG | QUEUE_ORDERED_DO_BAR,
	QUEUE_ORDERED_TAG_FLUSH = QUEUE_ORDERED_TAG | QUEUE_ORDERED_DO_PREFLUSH | QUEUE_ORDERED_DO_POSTFLUSH,
	QUEUE_ORDERED_TAG_FUA = QUEUE_ORDERED_TAG | QUEUE_ORDERED_DO_PREFLUSH | QUEUE_ORDERED_DO_FUA,
	// Single bits rising in the order of the steps. With STARTED, DRAIN and PREFLUSH done ordseq
	// is 0x07, and the lowest clear bit, 0x08, is the barrier itself. These share numbers with the
	// mode bits above (0x20 is DONE here but DO_BAR there), so the two sets must not be mixed.
	QUEUE_ORDSEQ_STARTED = 0x01,
	QUEUE_ORDSEQ_DRAIN = 0x02,
	QUEUE_ORDSEQ_PREFLUSH = 0x04,
	QUEUE_ORDSEQ_BAR = 0x08,
	QUEUE_ORDSEQ_POSTFLUSH = 0x10,
	QUEUE_ORDSEQ_DONE = 0x20,
};
// Drain with flushes is 0x01 + 0x20 + 0x10 + 0x40 = 0x71; tags with FUA is 0x02 + 0x20 + 0x10 +
// 0x80 = 0xB2.
static_assert(QUEUE_ORDERED_DRAIN_FLUSH == 0x71 && QUEUE_ORDERED_TAG_FUA == 0xB2);
#define QUEUE_MIN_REQUESTS 4
#define BLKDEV_MAX_RQ 128
#define QUEUE_BATCH_TIME 5  // jiffies
// Both sector limits count 512 bytes each: 255 sectors are 127.5 KiB and 1024 sectors are 512 KiB.
#define QUEUE_SAFE_MAX_SECTORS 255
#define QUEUE_CAP_MAX_SECTORS 1024
// The highest directly mapped frame turned into an address for 4096-byte pages. The cast comes
// before the shift so that frame 0x100000 gives 0x100000000 even where long has 32 bits.
#define BLK_BOUNCE_HIGH ((u64)blk_max_low_pfn << 12)
#define BLK_BOUNCE_ANY (~(u64)0)
#define BLK_BOUNCE_ISA (0xffffffULL)

extern unsigned long blk_max_low_pfn, blk_max_pfn;
extern workqueue_struct *kblockd_workqueue;
extern kmem_cache *request_cachep;
extern kmem_cache *blk_requestq_cachep;
extern kobj_type blk_queue_ktype;

inline bool queue_flag_is_set(const request_queue *q, int flag) { return (q->queue_flags >> flag) & 1; }
// The checked forms: they want the queue lock and warn once when it is not held.
void queue_flag_set(unsigned int flag, request_queue *q);
void queue_flag_clear(unsigned int flag, request_queue *q);
// Tells whether the flag was set before the call, so a caller can act on the change alone, such as
// starting a timer only when the queue was not yet plugged.
int queue_flag_test_and_set(unsigned int flag, request_queue *q);
int queue_flag_test_and_clear(unsigned int flag, request_queue *q);
// A plain read-modify-write with no lock check. Use it only while nobody else can change
// queue_flags, as during set-up; otherwise two updates can overlap and one be lost.
inline void queue_flag_set_unlocked(unsigned int flag, request_queue *q) { q->queue_flags |= 1UL << flag; }
inline void queue_flag_clear_unlocked(unsigned int flag, request_queue *q) { q->queue_flags &= ~(1UL << flag); }
void blk_set_queue_full(request_queue *q, int sync);
void blk_clear_queue_full(request_queue *q, int sync);
// Any nonzero sync selects the synchronous list's flag, zero the asynchronous one's; each side
// fills up and clears independently.
inline bool blk_queue_full(const request_queue *q, int sync)
{
	return queue_flag_is_set(q, sync ? QF_SYNC_LIST_FULL : QF_ASYNC_LIST_FULL);
}

inline int rq_data_dir(const request *rq) { return (int)(rq->cmd_flags & 1); }
// Reads count as synchronous whatever their flags; a write does so only when REQ_RW_SYNC is set.
inline bool rq_is_sync(const request *rq) { return !rq_data_dir(rq) || (rq->cmd_flags & REQ_RW_SYNC); }
inline bool blk_fs_request(const request *rq) { return rq->cmd_type == REQ_TYPE_FS; }
inline bool blk_pc_request(const request *rq) { return rq->cmd_type == REQ_TYPE_BLOCK_PC; }
// A discard is known by its flag, not by cmd_type, which is why the tests below name it beside
// blk_fs_request.
inline bool blk_discard_rq(const request *rq) { return rq->cmd_flags & REQ_DISCARD; }
inline bool blk_barrier_rq(const request *rq) { return rq->cmd_flags & REQ_HARDBARRIER; }
inline bool blk_sorted_rq(const request *rq) { return rq->cmd_flags & REQ_SORTED; }
inline bool blk_rq_started(const request *rq) { return rq->cmd_flags & REQ_STARTED; }
inline bool blk_rq_quiet(const request *rq) { return rq->cmd_flags & REQ_QUIET; }
// A sorted filesystem request with flags 0x20 passes, since 0x20 & 0x6C0 is 0. Once started its
// flags are 0x420, the result is 0x400, and it may no longer grow because the driver has already
// seen its size.
inline bool rq_mergeable(const request *rq)
{
	return !(rq->cmd_flags & RQ_NOMERGE_FLAGS) && (blk_discard_rq(rq) || blk_fs_request(rq));
}
// Counts only requests already handed to the driver, so a request still waiting in the elevator
// gives false.
inline bool blk_account_rq(const request *rq)
{
	return blk_rq_started(rq) && (blk_fs_request(rq) || blk_discard_rq(rq));
}
// rq_disk is tested first because statistics belong to a disk, and a request without one has
// nowhere to be counted.
inline bool blk_do_io_stat(const request *rq)
{
	return rq->rq_disk && (rq->cmd_flags & REQ_IO_STAT) && (blk_fs_request(rq) || blk_discard_rq(rq));
}
inline sector_t blk_rq_pos(const request *rq) { return rq->__sector; }
inline unsigned int blk_rq_bytes(const request *rq) { return rq->__data_len; }
// Rounds down: 4096 bytes give 8 sectors, while a pass-through transfer of 1000 bytes gives 1.
inline unsigned int blk_rq_sectors(const request *rq) { return rq->__data_len >> 9; }
unsigned int blk_rq_cur_bytes(const request *rq);
inline unsigned int blk_rq_cur_sectors(const request *rq) { return blk_rq_cur_bytes(rq) >> 9; }
inline bool blk_queue_plugged(const request_queue *q) { return queue_flag_is_set(q, QF_PLUGGED); }
inline bool blk_queue_stopped(const request_queue *q) { return queue_flag_is_set(q, QF_STOPPED); }
inline bool blk_queue_nonrot(const request_queue *q) { return queue_flag_is_set(q, QF_SOLID_STATE); }
// Accepts a null queue and an unset size, giving 512 for both, so callers can divide by the
// result.
inline unsigned short queue_logical_block_size(const request_queue *q)
{
	return (q && q->limits.logical_block_size) ? q->limits.logical_block_size : 512;
}
inline bool blk_queue_cluster(const request_queue *q)
{
	return queue_flag_is_set(q, QF_CLUSTER) && !q->limits.no_cluster;
}

// Queue life (block/blk-core.cpp).
int blk_dev_init(void);
// Makes a bare queue for drivers that take bios themselves; blk_init_queue also sets up request
// handling around the given request function.
request_queue *blk_alloc_queue(gfp_t gfp);
request_queue *blk_alloc_queue_node(gfp_t gfp, int node);
request_queue *blk_init_queue(request_fn_proc *rfn, spinlock_t *lock);
request_queue *blk_init_queue_node(request_fn_proc *rfn, spinlock_t *lock, int node);
// The result has to be checked: a dying queue gives no reference, and blk_put_queue must then not
// be called.
int blk_get_queue(request_queue *q);
void blk_put_queue(request_queue *q);
void blk_cleanup_queue(request_queue *q);
void blk_sync_queue(request_queue *q);
void blk_release_queue(kobject *kobj);
void blk_queue_congestion_threshold(request_queue *q);
// Barriers, flushes and discards (block/blk-barrier.cpp). A discard covers sectors
// [sector, sector + nr_sects); DISCARD_OPT_WAIT waits for each bio, DISCARD_OPT_BARRIER orders
// them as barriers.
#define DISCARD_OPT_WAIT 0x01
// A separate bit from DISCARD_OPT_WAIT, so both can be asked for together as 0x03.
#define DISCARD_OPT_BARRIER 0x02
int blkdev_issue_discard(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp_mask, int flags);
int blkdev_issue_flush(block_device *bdev, sector_t *error_sector);
// A mode with a flush step needs a prepare_flush_fn, since only the driver knows what command
// flushes its device.
int blk_queue_ordered(request_queue *q, unsigned int ordered, prepare_flush_fn *prepare_flush_fn);
unsigned int blk_ordered_cur_seq(request_queue *q);
unsigned int blk_ordered_req_seq(request *rq);
bool blk_ordered_complete_seq(request_queue *q, unsigned int seq, int error);
// Takes the address of the caller's request pointer because it may replace the request about to be
// dispatched, for example a barrier by its pre-flush, or clear it when nothing may go out yet.
bool blk_do_ordered(request_queue *q, request **rqp);
backing_dev_info *blk_get_backing_dev_info(block_device *bdev);

// Requests.
void blk_rq_init(request_queue *q, request *rq);
request *blk_get_request(request_queue *q, int rw, gfp_t gfp);
void blk_put_request(request *rq);
void __blk_put_request(request_queue *q, request *rq);
// Leaves the request on the queue, so peeking again before it is started gives the same one.
// blk_fetch_request joins this with blk_start_request.
request *blk_peek_request(request_queue *q);
void blk_start_request(request *rq);
request *blk_fetch_request(request_queue *q);
void blk_dequeue_request(request *rq);
void blk_requeue_request(request_queue *q, request *rq);
void blk_insert_request(request_queue *q, request *rq, int at_head, void *data);
void __blk_run_queue(request_queue *q);
void blk_run_queue(request_queue *q);
void blk_stop_queue(request_queue *q);
void blk_start_queue(request_queue *q);
int blk_lld_busy(request_queue *q);
void blk_dump_rq_flags(request *rq, const char *msg);
int kblockd_schedule_work(request_queue *q, work_struct *work);

// Pass-through buffers and execution (block/blk-map.cpp, block/blk-exec.cpp).
int blk_rq_map_user(request_queue *q, request *rq, rq_map_data *map_data, void __user *ubuf, unsigned long len,
		    gfp_t gfp);
int blk_rq_map_user_iov(request_queue *q, request *rq, rq_map_data *map_data, sg_iovec *iov, int iov_count,
			unsigned int len, gfp_t gfp);
// Takes the bio, not the request: completion moves rq->bio along, so the caller has to save the
// pointer after mapping and pass the saved one here.
int blk_rq_unmap_user(bio *b);
int blk_rq_map_kern(request_queue *q, request *rq, void *kbuf, unsigned int len, gfp_t gfp);
// Returns once the request is queued, and done is called at completion; blk_execute_rq instead
// sleeps until then, so it cannot be used in atomic context.
void blk_execute_rq_nowait(request_queue *q, gendisk *disk, request *rq, int at_head, rq_end_io_fn *done);
int blk_execute_rq(request_queue *q, gendisk *disk, request *rq, int at_head);

// Tagged command queueing (block/blk-tag.cpp): a map of tags, shared by the queues of one
// adapter; a tag's busy bit is its lock.
struct blk_queue_tag {
	// Request by tag number, parallel to the bits of tag_map: tag 70 is tag_index[70] and, with
	// 64-bit longs, bit 6 of tag_map[1].
	request **tag_index;
	unsigned long *tag_map;
	int busy;
	// The depth in use, which a resize may lower; real_max_depth remembers how many entries the
	// arrays have room for.
	int max_depth;
	int real_max_depth;
	int refcnt;  // atomic
};
// rq->tag means something only while this is true.
inline bool blk_rq_tagged(const request *rq) { return rq->cmd_flags & REQ_QUEUED; }
blk_queue_tag *blk_init_tags(int depth);
int blk_queue_init_tags(request_queue *q, int depth, blk_queue_tag *tags);
int blk_queue_resize_tags(request_queue *q, int new_depth);
void blk_queue_free_tags(request_queue *q);
void __blk_queue_free_tags(request_queue *q);
void blk_free_tags(blk_queue_tag *bqt);
request *blk_queue_find_tag(request_queue *q, int tag);
// Nonzero means no tag was given and the request has not been started, so the driver has to leave
// it for later.
int blk_queue_start_tag(request_queue *q, request *rq);
void blk_queue_end_tag(request_queue *q, request *rq);
void blk_queue_invalidate_tags(request_queue *q);

// SCSI command pass-through (block/scsi_ioctl.cpp).
int blk_scsi_ioctl_init(void);
int blk_verify_command(unsigned char *cmd, unsigned int has_write_perm);
int scsi_cmd_ioctl(request_queue *q, gendisk *disk, unsigned int mode, unsigned int cmd, void __user *arg);
struct scsi_ioctl_command;
int sg_scsi_ioctl(request_queue *q, gendisk *disk, unsigned int mode, scsi_ioctl_command __user *sic);

// Submission and plugging.
int __make_request(request_queue *q, bio *b);
request *blk_make_request(request_queue *q, bio *b, gfp_t gfp);
void init_request_from_bio(request *req, bio *b);
void blk_rq_bio_prep(request_queue *q, request *rq, bio *b);
int blk_rq_append_bio(request_queue *q, request *rq, bio *b);
void blk_plug_device(request_queue *q);
void blk_plug_device_unlocked(request_queue *q);
int blk_remove_plug(request_queue *q);
void __generic_unplug_device(request_queue *q);
void generic_unplug_device(request_queue *q);
void blk_unplug(request_queue *q);
void blk_backing_dev_unplug(backing_dev_info *bdi, page *pg);
void blk_unplug_work(work_struct *work);
void blk_unplug_timeout(unsigned long data);

// Completion and accounting.
bool blk_update_request(request *rq, int error, unsigned int nr_bytes);
// True while bytes remain: ending 4096 bytes of an 8192-byte request returns true with 4096 left,
// and the next call for those returns false. The forms with two leading underscores are for
// callers already holding the queue lock; the plain ones take it themselves and would deadlock
// there.
bool blk_end_request(request *rq, int error, unsigned int nr_bytes);
void blk_end_request_all(request *rq, int error);
bool blk_end_request_cur(request *rq, int error);
bool blk_end_request_err(request *rq, int error);
bool __blk_end_request(request *rq, int error, unsigned int nr_bytes);
void __blk_end_request_all(request *rq, int error);
bool __blk_end_request_cur(request *rq, int error);
bool __blk_end_request_err(request *rq, int error);
// Needed for mixed merges, whose bios differ in failfast flags: an error may end only the leading
// bytes that share the request's own setting, and the rest deserves another try.
unsigned int blk_rq_err_bytes(const request *rq);
void blk_finish_request(request *rq, int error);
void part_round_stats(int cpu, hd_struct *part);
void drive_stat_acct(request *rq, int new_io);
int blk_rq_check_limits(request_queue *q, request *rq);
// The request was built against another queue's limits, so it has to be checked against this
// queue's before it goes in.
int blk_insert_cloned_request(request_queue *q, request *rq);
int blk_rq_prep_clone(request *rq, request *rq_src, bio_set *bs, gfp_t gfp_mask,
		      int (*bio_ctr)(bio *, bio *, void *), void *data);
// Drops the bios that blk_rq_prep_clone made; the source request and its data stay as they are.
void blk_rq_unprep_clone(request *rq);

// Limits (block/blk-settings.cpp).
int blk_settings_init(void);
void blk_set_default_limits(queue_limits *lim);
void blk_queue_make_request(request_queue *q, make_request_fn *mfn);
void blk_queue_prep_rq(request_queue *q, prep_rq_fn *pfn);
void blk_queue_merge_bvec(request_queue *q, merge_bvec_fn *mbfn);
void blk_queue_softirq_done(request_queue *q, softirq_done_fn *fn);
void blk_queue_rq_timeout(request_queue *q, unsigned int timeout);
void blk_queue_rq_timed_out(request_queue *q, rq_timed_out_fn *fn);
void blk_queue_lld_busy(request_queue *q, lld_busy_fn *fn);
void blk_queue_bounce_limit(request_queue *q, u64 dma_mask);
void blk_queue_max_sectors(request_queue *q, unsigned int max_sectors);
void blk_queue_max_hw_sectors(request_queue *q, unsigned int max_sectors);
void blk_queue_max_discard_sectors(request_queue *q, unsigned int max_discard_sectors);
void blk_queue_max_phys_segments(request_queue *q, unsigned short max_segments);
void blk_queue_max_hw_segments(request_queue *q, unsigned short max_segments);
void blk_queue_max_segment_size(request_queue *q, unsigned int max_size);
void blk_queue_segment_boundary(request_queue *q, unsigned long mask);
void blk_queue_logical_block_size(request_queue *q, unsigned short size);
void blk_queue_physical_block_size(request_queue *q, unsigned short size);
// The full unsigned int lets a size such as 65536 through, which sixteen bits cannot hold.
void blk_queue_physical_block_size_fixed(request_queue *q, unsigned int size);
void blk_queue_alignment_offset(request_queue *q, unsigned int offset);
void blk_limits_io_min(queue_limits *limits, unsigned int min);
void blk_queue_io_min(request_queue *q, unsigned int min);
void blk_limits_io_opt(queue_limits *limits, unsigned int opt);
void blk_queue_io_opt(request_queue *q, unsigned int opt);
void blk_queue_dma_pad(request_queue *q, unsigned int mask);
// The update forms only ever raise the requirement, so several layers can each state theirs in any
// order; the plain setters replace it.
void blk_queue_update_dma_pad(request_queue *q, unsigned int mask);
// The mask is the alignment less one: 511 asks for buffers on 512-byte boundaries.
void blk_queue_dma_alignment(request_queue *q, int mask);
void blk_queue_update_dma_alignment(request_queue *q, int mask);
int blk_queue_dma_drain(request_queue *q, dma_drain_needed_fn *dma_drain_needed, void *buf,
			unsigned int size);
// Narrows t, the upper device's limits, by those of b beneath it; call it once for each component.
// A nonzero result reports that the two do not align.
int blk_stack_limits(queue_limits *t, queue_limits *b, sector_t offset);
int bdev_stack_limits(queue_limits *t, block_device *bdev, sector_t start);
void disk_stack_limits(gendisk *disk, block_device *bdev, sector_t offset);
void blk_queue_stack_limits(request_queue *t, request_queue *b);

// Segments and merging (block/blk-merge.cpp).
void blk_recalc_rq_segments(request *rq);
// Segments of the bio chain from b as queue q would count them.
unsigned int __blk_recalc_rq_segments(request_queue *q, bio *b);
void blk_recount_segments(request_queue *q, bio *b);
// Zero refuses the merge, because the joined request would break one of the queue's limits.
int ll_back_merge_fn(request_queue *q, request *req, bio *b);
int ll_front_merge_fn(request_queue *q, request *req, bio *b);
int attempt_back_merge(request_queue *q, request *rq);
int attempt_front_merge(request_queue *q, request *rq);
void blk_rq_set_mixed_merge(request *rq);
// Returns the number of entries filled. The caller provides sglist with room for all the request's
// segments, as no length is passed.
int blk_rq_map_sg(request_queue *q, request *rq, scatterlist *sglist);
// Two pieces, a before b, are contiguous in memory.
bool biovec_phys_mergeable(const bio_vec *a, const bio_vec *b);

// Completion softirq, timeouts and polling (block/blk-softirq.cpp, blk-timeout.cpp, blk-iopoll.cpp).
int blk_softirq_init(void);
void blk_complete_request(request *req);
void __blk_complete_request(request *req);
void blk_add_timer(request *req);
void blk_delete_timer(request *req);
void blk_abort_request(request *req);
void blk_abort_queue(request_queue *q);
void blk_rq_timed_out_timer(unsigned long data);

struct blk_iopoll;
typedef int(blk_iopoll_fn)(blk_iopoll *, int);
// Polled completion for one device: poll is called with a budget and returns how much it handled,
// and weight bounds one turn so that a busy device cannot starve the others on the list.
struct blk_iopoll {
	list_head list;
	unsigned long state;
	unsigned long data;
	int weight;
	int max;
	blk_iopoll_fn *poll;
};
// Bit numbers within state, so their masks are 1 and 2.
enum { IOPOLL_F_SCHED = 0, IOPOLL_F_DISABLE = 1 };
extern int blk_iopoll_enabled;
int blk_iopoll_setup(void);
void blk_iopoll_init(blk_iopoll *iop, int weight, blk_iopoll_fn *poll);
void blk_iopoll_enable(blk_iopoll *iop);
void blk_iopoll_disable(blk_iopoll *iop);
void blk_iopoll_sched(blk_iopoll *iop);
void __blk_iopoll_complete(blk_iopoll *iop);
void blk_iopoll_complete(blk_iopoll *iop);

// Bounce buffers (mm/): copies of pages the device cannot reach.
void blk_queue_bounce(request_queue *q, bio **bio_orig);
int init_emergency_isa_pool(void);

// Queue sysfs (block/blk-sysfs.cpp).
int blk_register_queue(gendisk *disk);
void blk_unregister_queue(gendisk *disk);

// I/O contexts (block/blk-ioc.cpp).
struct io_context {
	// Two counts with different ends: refcount keeps the structure's memory, while nr_tasks
	// follows the tasks sharing it, so the context can outlive its last task while someone still
	// refers to it.
	long refcount;  // atomic
	int nr_tasks;   // atomic
	spinlock_t lock;
	unsigned short ioprio;
	unsigned short ioprio_changed;
	unsigned short cgroup_changed;
	unsigned long last_waited;
	int nr_batch_requests;
	void *aic;
	radix_tree_root radix_root;  // CFQ's records of this context, keyed by scheduler instance
	hlist_head cic_list;
	void *ioc_data;
};
int blk_ioc_init(void);
io_context *alloc_io_context(gfp_t gfp, int node);
// Takes no reference, so the result is good only for the running task itself; get_io_context takes
// one, to be returned with put_io_context.
io_context *current_io_context(gfp_t gfp, int node);
io_context *get_io_context(gfp_t gfp, int node);
int put_io_context(io_context *ioc);
void copy_io_context(io_context **pdst, io_context **psrc);
void exit_io_context(void);
// Priority: the better of two I/O priority values.
int ioprio_best(unsigned short aprio, unsigned short bprio);
}
