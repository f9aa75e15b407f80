// Block I/O tracing: fixed binary records of each step of a request's life on one queue, into a
// relay channel a collector reads or into the "blk" tracer's buffer.
#pragma once

#include <quorv/bio.h>
#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct request_queue;
struct request;
struct block_device;
struct device;
struct dentry;
struct rchan;
struct attribute_group;

// Categories: the high half of a record's action.
enum blktrace_cat {
	BLK_TC_READ = 1 << 0,
	BLK_TC_WRITE = 1 << 1,
	BLK_TC_BARRIER = 1 << 2,
	BLK_TC_SYNC = 1 << 3,
	BLK_TC_QUEUE = 1 << 4,
	BLK_TC_REQUEUE = 1 << 5,
	BLK_TC_ISSUE = 1 << 6,
	BLK_TC_COMPLETE = 1 << 7,
	BLK_TC_FS = 1 << 8,
	BLK_TC_PC = 1 << 9,
	BLK_TC_NOTIFY = 1 << 10,
	BLK_TC_AHEAD = 1 << 11,
	BLK_TC_META = 1 << 12,
	BLK_TC_DISCARD = 1 << 13,
	BLK_TC_DRV_DATA = 1 << 14,
	BLK_TC_END = 1 << 15,
};
#define BLK_TC_SHIFT 16
#define BLK_TC_ACT(act) ((u32)(act) << BLK_TC_SHIFT)

// Action codes: the low half.
enum blktrace_act {
	__BLK_TA_QUEUE = 1,
	__BLK_TA_BACKMERGE,
	__BLK_TA_FRONTMERGE,
	__BLK_TA_GETRQ,
	__BLK_TA_SLEEPRQ,
	__BLK_TA_REQUEUE,
	__BLK_TA_ISSUE,
	__BLK_TA_COMPLETE,
	__BLK_TA_PLUG,
	__BLK_TA_UNPLUG_IO,
	__BLK_TA_UNPLUG_TIMER,
	__BLK_TA_INSERT,
	__BLK_TA_SPLIT,
	__BLK_TA_BOUNCE,
	__BLK_TA_REMAP,
	__BLK_TA_ABORT,
	__BLK_TA_DRV_DATA,
};

enum blktrace_notify {
	__BLK_TN_PROCESS = 0,
	__BLK_TN_TIMESTAMP,
	__BLK_TN_MESSAGE,
};

#define BLK_TA_QUEUE (__BLK_TA_QUEUE | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_BACKMERGE (__BLK_TA_BACKMERGE | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_FRONTMERGE (__BLK_TA_FRONTMERGE | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_GETRQ (__BLK_TA_GETRQ | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_SLEEPRQ (__BLK_TA_SLEEPRQ | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_REQUEUE (__BLK_TA_REQUEUE | BLK_TC_ACT(BLK_TC_REQUEUE))
#define BLK_TA_ISSUE (__BLK_TA_ISSUE | BLK_TC_ACT(BLK_TC_ISSUE))
#define BLK_TA_COMPLETE (__BLK_TA_COMPLETE | BLK_TC_ACT(BLK_TC_COMPLETE))
#define BLK_TA_PLUG (__BLK_TA_PLUG | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_UNPLUG_IO (__BLK_TA_UNPLUG_IO | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_UNPLUG_TIMER (__BLK_TA_UNPLUG_TIMER | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_INSERT (__BLK_TA_INSERT | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_SPLIT (__BLK_TA_SPLIT)
#define BLK_TA_BOUNCE (__BLK_TA_BOUNCE)
#define BLK_TA_REMAP (__BLK_TA_REMAP | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_ABORT (__BLK_TA_ABORT | BLK_TC_ACT(BLK_TC_QUEUE))
#define BLK_TA_DRV_DATA (__BLK_TA_DRV_DATA | BLK_TC_ACT(BLK_TC_DRV_DATA))

#define BLK_TN_PROCESS (__BLK_TN_PROCESS | BLK_TC_ACT(BLK_TC_NOTIFY))
#define BLK_TN_TIMESTAMP (__BLK_TN_TIMESTAMP | BLK_TC_ACT(BLK_TC_NOTIFY))
#define BLK_TN_MESSAGE (__BLK_TN_MESSAGE | BLK_TC_ACT(BLK_TC_NOTIFY))

#define BLK_IO_TRACE_MAGIC 0x65617400u
#define BLK_IO_TRACE_VERSION 0x07u

// One record, in native byte order, followed by pdu_len bytes of payload.
struct blk_io_trace {
	u32 magic;
	u32 sequence;
	u64 time;
	u64 sector;
	u32 bytes;
	u32 action;
	u32 pid;
	u32 device;
	u32 cpu;
	u16 error;
	u16 pdu_len;
};
static_assert(sizeof(blk_io_trace) == 48 && __builtin_offsetof(blk_io_trace, sector) == 16);

// The payload of a remap record, big-endian.
struct blk_io_trace_remap {
	u32 device_from;
	u32 device_to;
	u64 sector_from;
};
static_assert(sizeof(blk_io_trace_remap) == 16);

enum {
	Blktrace_setup = 1,
	Blktrace_running,
	Blktrace_stopped,
};

#define BLKTRACE_BDEV_SIZE 32
// The set-up ioctl's record, read and written back.
struct blk_user_trace_setup {
	char name[BLKTRACE_BDEV_SIZE];
	u16 act_mask;
	u32 buf_size;
	u32 buf_nr;
	u64 start_lba;
	u64 end_lba;
	u32 pid;
};
static_assert(sizeof(blk_user_trace_setup) == 64 &&
	      __builtin_offsetof(blk_user_trace_setup, start_lba) == 44);

#define BLKTRACESETUP 0xc0401273u
#define BLKTRACESTART 0x1274u
#define BLKTRACESTOP 0x1275u
#define BLKTRACETEARDOWN 0x1276u

// A message note's longest text, with its terminator.
#define BLK_TN_MAX_MSG 128

// A queue's trace: with a channel when set up by ioctl, without one (state 0) from sysfs.
struct blk_trace {
	int trace_state;
	rchan *rchan;
	unsigned long *sequence;  // per CPU
	char *msg_data;  // per CPU, BLK_TN_MAX_MSG bytes
	u16 act_mask;
	u64 start_lba;
	u64 end_lba;
	u32 pid;
	u32 dev;
	dentry *dir;
	dentry *dropped_file;
	dentry *msg_file;
	atomic_t dropped;  // sub-buffer switches refused on a full channel
};

int blk_trace_ioctl(block_device *bdev, unsigned int cmd, char __user *arg);
int blk_trace_setup(request_queue *q, char *name, u32 dev, block_device *bdev, char __user *arg);
int blk_trace_startstop(request_queue *q, int start);
int blk_trace_remove(request_queue *q);
void blk_trace_shutdown(request_queue *q);
int blk_trace_init_sysfs(device *dev);
void blk_trace_remove_sysfs(device *dev);
// The "trace" group, which partitions carry among their attribute groups.
extern attribute_group blk_trace_attr_group;
void blk_add_driver_data(request_queue *q, request *rq, void *data, size_t len);
void __trace_note_message(blk_trace *bt, const char *fmt, ...) __printf(2, 3);

}  // extern "C"

// A text note in the queue's trace, only when one is attached.
#define blk_add_trace_msg(q, fmt, ...)                                                       \
	do {                                                                                 \
		blk_trace *bt_ = (q)->blk_trace;                                             \
		if (unlikely(bt_))                                                           \
			__trace_note_message(bt_, fmt, ##__VA_ARGS__);                       \
	} while (0)
