// A queue's block trace set up by ioctl: its debugfs directory with the "dropped" and "msg"
// files and the per-CPU relay files, started, stopped and torn down; the queue's release ends it.
#include "blktrace_internal.h"

#include <asm/irqflags.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs_file.h>
#include <quorv/fs_inode.h>
#include <quorv/genhd.h>
#include <quorv/libfs.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/rcupdate.h>
#include <quorv/relay.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <trace/block.h>

namespace {

// The "block" directory at the debugfs root, made by the first set-up and kept.
dentry *blk_tree_root;
// Makes the check and the creation of blk_tree_root one step, so two first set-ups cannot both
// create the directory.
DEFINE_MUTEX(blk_tree_mutex);
// Number of attached traces: the step from 0 to 1 registers the probes, the step back to 0
// unregisters them.
int blk_probes_ref;

// debugfs keeps the data pointer given at creation in i_private. For both files here that is the
// blk_trace, which the handlers then take from private_data.
int blk_file_open(inode *inode, file *filp)
{
	filp->private_data = inode->i_private;
	return 0;
}

ssize_t blk_dropped_read(file *filp, char __user *buffer, size_t count, loff_t *ppos)
{
	blk_trace *bt = (blk_trace *)filp->private_data;
	// Sixteen bytes are enough: ten digits for the largest 32-bit count, the newline and the final
	// zero make 12.
	char buf[16];
	int n = snprintf(buf, sizeof(buf), "%u\n",
			 (unsigned)__atomic_load_n(&bt->dropped.counter, __ATOMIC_SEQ_CST));
	return simple_read_from_buffer(buffer, count, ppos, buf, (size_t)n);
}

const file_operations blk_dropped_fops = {
	.read = blk_dropped_read,
	.open = blk_file_open,
};

// Each successful write becomes one message note in the trace; the file offset plays no part.
ssize_t blk_msg_write(file *filp, const char __user *buffer, size_t count, loff_t *)
{
	// The test is >= because msg[count] must still hold the final zero.
	if (count >= BLK_TN_MAX_MSG)
		return -EINVAL;
	char msg[BLK_TN_MAX_MSG];
	if (copy_from_user(msg, buffer, count))
		return -EFAULT;
	msg[count] = '\0';
	// The text goes in as an argument of "%s", so a per cent sign written by the user is not read
	// as a format.
	__trace_note_message((blk_trace *)filp->private_data, "%s", msg);
	return (ssize_t)count;
}

const file_operations blk_msg_fops = {
	.write = blk_msg_write,
	.open = blk_file_open,
};

// A full channel refuses the switch: records are lost, and counted, until the reader catches up.
int blk_subbuf_start_callback(rchan_buf *buf, void *, void *, size_t)
{
	if (!relay_buf_full(buf))
		return 1;
	// The channel's private_data is the trace that blk_trace_make_files handed to relay_open.
	blk_trace *bt = (blk_trace *)buf->chan->private_data;
	__atomic_add_fetch(&bt->dropped.counter, 1, __ATOMIC_SEQ_CST);
	return 0;
}

// relay calls this for its per-CPU files while the channel closes, which is why blk_trace_free
// does not remove them itself.
int blk_remove_buf_file_callback(dentry *d)
{
	debugfs_remove(d);
	return 0;
}

// Called by relay for its buffers during relay_open. The buffer becomes the file's private data,
// which relay_file_operations works on.
dentry *blk_create_buf_file_callback(const char *filename, dentry *parent, int mode,
				     rchan_buf *buf, int *)
{
	return debugfs_create_file(filename, (umode_t)mode, parent, buf, &relay_file_operations);
}

rchan_callbacks blk_relay_callbacks = {
	.subbuf_start = blk_subbuf_start_callback,
	.create_buf_file = blk_create_buf_file_callback,
	.remove_buf_file = blk_remove_buf_file_callback,
};

// The per-CPU relay files, the message and dropped files in "block/NAME".
int blk_trace_make_files(blk_trace *bt, const blk_user_trace_setup *buts)
{
	mutex_lock(&blk_tree_mutex);
	if (!blk_tree_root)
		blk_tree_root = debugfs_create_dir("block", nullptr);
	mutex_unlock(&blk_tree_mutex);
	if (!blk_tree_root)
		return -ENOENT;
	// From here on a failure leaves bt partly filled. The caller then passes it to blk_trace_free,
	// which skips the fields still null.
	bt->dir = debugfs_create_dir(buts->name, blk_tree_root);
	if (!bt->dir)
		return -ENOENT;
	bt->dropped_file = debugfs_create_file("dropped", 0444, bt->dir, bt, &blk_dropped_fops);
	if (!bt->dropped_file)
		return -EIO;
	bt->msg_file = debugfs_create_file("msg", 0222, bt->dir, bt, &blk_msg_fops);
	if (!bt->msg_file)
		return -EIO;
	bt->rchan = relay_open("trace", bt->dir, buts->buf_size, buts->buf_nr, &blk_relay_callbacks, bt);
	return bt->rchan ? 0 : -EIO;
}

// Fills the trace completely before attaching it, so the probes cannot meet a half-made one. The
// cleaned name stays in buts for the caller to hand back to user space.
int do_blk_trace_setup(request_queue *q, const char *name, u32 dev, block_device *bdev,
		       blk_user_trace_setup *buts)
{
	if (!buts->buf_size || !buts->buf_nr)
		return -EINVAL;
	// strncpy leaves no final zero when the name fills the whole length, so the next line sets
	// one.
	strncpy(buts->name, name, BLKTRACE_BDEV_SIZE);
	buts->name[BLKTRACE_BDEV_SIZE - 1] = '\0';
	// A slash would act as a path separator in the directory name: "a/b" becomes "a_b".
	for (char *p = buts->name; *p; p++)
		if (*p == '/')
			*p = '_';
	// The queue's own trace answers first: the directory of the same name would otherwise.
	if (q->blk_trace)
		return -EBUSY;
	blk_trace *bt = blk_trace_alloc();
	if (!bt)
		return -ENOMEM;
	int ret = blk_trace_make_files(bt, buts);
	if (ret) {
		blk_trace_free(bt);
		return ret;
	}
	bt->dev = dev;
	// A zero mask asks for no filtering and turns into 0xffff, every category bit set.
	bt->act_mask = buts->act_mask ? buts->act_mask : (u16)~0u;
	// The node's own range comes first, then each non-zero user limit replaces its end. A
	// partition at 2048 with 1000 sectors gives 2048 to 3048; a start_lba of 2100 with end_lba 0
	// makes it 2100 to 3048.
	blk_trace_setup_lba(bt, bdev);
	if (buts->start_lba)
		bt->start_lba = buts->start_lba;
	if (buts->end_lba)
		bt->end_lba = buts->end_lba;
	bt->pid = buts->pid;
	bt->trace_state = Blktrace_setup;
	// Another set-up may have attached since the check above. This one then gets -EBUSY and frees
	// bt directly, as the queue never pointed to it.
	ret = blk_trace_attach(q, bt);
	if (ret)
		blk_trace_free(bt);
	return ret;
}

}  // namespace

namespace {

// Pairs of tracepoint and probe. Registering and unregistering both expand this one table, so a
// pair added here takes part in both.
#define BLK_PROBES(X)                                                                        \
	X(block_rq_abort, blk_add_trace_rq_abort)                                            \
	X(block_rq_insert, blk_add_trace_rq_insert)                                          \
	X(block_rq_issue, blk_add_trace_rq_issue)                                            \
	X(block_rq_requeue, blk_add_trace_rq_requeue)                                        \
	X(block_rq_complete, blk_add_trace_rq_complete)                                      \
	X(block_bio_bounce, blk_add_trace_bio_bounce)                                        \
	X(block_bio_complete, blk_add_trace_bio_complete)                                    \
	X(block_bio_backmerge, blk_add_trace_bio_backmerge)                                  \
	X(block_bio_frontmerge, blk_add_trace_bio_frontmerge)                                \
	X(block_bio_queue, blk_add_trace_bio_queue)                                          \
	X(block_getrq, blk_add_trace_getrq)                                                  \
	X(block_sleeprq, blk_add_trace_sleeprq)                                              \
	X(block_plug, blk_add_trace_plug)                                                    \
	X(block_unplug_timer, blk_add_trace_unplug_timer)                                    \
	X(block_unplug_io, blk_add_trace_unplug_io)                                          \
	X(block_split, blk_add_trace_split)                                                  \
	X(block_remap, blk_add_trace_remap)                                                  \
	X(block_rq_remap, blk_add_trace_rq_remap)

void blk_register_tracepoints()
{
#define REGISTER_PROBE(tp, probe) WARN_ON(register_trace_##tp(probe));
	BLK_PROBES(REGISTER_PROBE)
#undef REGISTER_PROBE
}

void blk_unregister_tracepoints()
{
	// Backwards: the table's order reversed through an array of the unregistering calls.
#define UNREG(tp, probe) [] { unregister_trace_##tp(probe); },
	void (*const unreg[])() = {BLK_PROBES(UNREG)};
#undef UNREG
	// Testing before the decrement lets the unsigned index visit 0 and stop without wrapping
	// round.
	for (size_t i = ARRAY_SIZE(unreg); i-- > 0;)
		unreg[i]();
	// Probes run with preemption off, so after this wait none is still executing on another CPU.
	synchronize_sched();
}

}  // namespace

extern "C" {

blk_trace *blk_trace_alloc(void)
{
	blk_trace *bt = (blk_trace *)kzalloc(sizeof(*bt), GFP_KERNEL);
	if (!bt)
		return nullptr;
	bt->sequence = alloc_percpu(unsigned long);
	bt->msg_data = (char *)__alloc_percpu(BLK_TN_MAX_MSG, __alignof__(char));
	// With one allocation missing, blk_trace_free still works, because kzalloc left the other
	// fields null.
	if (!bt->sequence || !bt->msg_data) {
		blk_trace_free(bt);
		return nullptr;
	}
	return bt;
}

// Accepts a partly built trace. The channel must close before the directory goes, since closing
// removes the per-CPU files inside it. An attached trace has to be taken off its queue first, as
// blk_trace_detach does.
void blk_trace_free(blk_trace *bt)
{
	if (bt->msg_file)
		debugfs_remove(bt->msg_file);
	if (bt->dropped_file)
		debugfs_remove(bt->dropped_file);
	if (bt->rchan)
		relay_close(bt->rchan);
	if (bt->dir)
		debugfs_remove(bt->dir);
	if (bt->sequence)
		free_percpu(bt->sequence);
	if (bt->msg_data)
		free_percpu(bt->msg_data);
	kfree(bt);
}

void blk_trace_setup_lba(blk_trace *bt, block_device *bdev)
{
	hd_struct *part = bdev ? bdev->bd_part : nullptr;
	// Partition number 0 stands for the whole disk. For a real partition end_lba is one past its
	// last sector.
	if (part && part->partno) {
		bt->start_lba = part->start_sect;
		bt->end_lba = part->start_sect + part->nr_sects;
	} else {
		bt->start_lba = 0;
		bt->end_lba = ~0ULL;
	}
}

int blk_trace_attach(request_queue *q, blk_trace *bt)
{
	blk_trace *none = nullptr;
	// Stores bt only if the queue has no trace, in one atomic step. On -EBUSY the caller still
	// owns bt.
	if (!__atomic_compare_exchange_n(&q->blk_trace, &none, bt, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return -EBUSY;
	if (__atomic_add_fetch(&blk_probes_ref, 1, __ATOMIC_SEQ_CST) == 1)
		blk_register_tracepoints();
	return 0;
}

int blk_trace_detach(request_queue *q)
{
	// The exchange gives the pointer to one caller only; a second detach finds null and returns
	// -EINVAL instead of freeing the trace twice.
	blk_trace *bt = __atomic_exchange_n(&q->blk_trace, nullptr, __ATOMIC_SEQ_CST);
	if (!bt)
		return -EINVAL;
	if (bt->trace_state == Blktrace_running) {
		bt->trace_state = Blktrace_stopped;
		relay_flush(bt->rchan);
	}
	// A probe that read the pointer before the exchange finishes before the trace goes.
	synchronize_sched();
	if (__atomic_sub_fetch(&blk_probes_ref, 1, __ATOMIC_SEQ_CST) == 0)
		blk_unregister_tracepoints();
	blk_trace_free(bt);
	return 0;
}

int blk_trace_setup(request_queue *q, char *name, u32 dev, block_device *bdev, char __user *arg)
{
	blk_user_trace_setup buts;
	if (copy_from_user(&buts, arg, sizeof(buts)))
		return -EFAULT;
	int ret = do_blk_trace_setup(q, name, dev, bdev, &buts);
	if (ret)
		return ret;
	// Returns the settings with the name filled in, which tells user space the directory under
	// "block".
	if (copy_to_user(arg, &buts, sizeof(buts)))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(blk_trace_setup);

// Moves the trace from set up to running, then between running and stopped. A start while running
// or a stop while not running gives -EINVAL.
int blk_trace_startstop(request_queue *q, int start)
{
	blk_trace *bt = q->blk_trace;
	if (!bt)
		return -EINVAL;
	if (start) {
		if (bt->trace_state != Blktrace_setup && bt->trace_state != Blktrace_stopped)
			return -EINVAL;
		// A new generation makes tasks write their process notes again for this run.
		__atomic_add_fetch(&blktrace_seq, 1, __ATOMIC_SEQ_CST);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		bt->trace_state = Blktrace_running;
		local_irq_disable();
		blk_trace_note_time(bt);
		local_irq_enable();
		return 0;
	}
	if (bt->trace_state != Blktrace_running)
		return -EINVAL;
	bt->trace_state = Blktrace_stopped;
	// Hands the partly filled sub-buffers to the reader, who would otherwise not see the last
	// records.
	relay_flush(bt->rchan);
	return 0;
}
EXPORT_SYMBOL(blk_trace_startstop);

int blk_trace_remove(request_queue *q) { return blk_trace_detach(q); }
EXPORT_SYMBOL(blk_trace_remove);

void blk_trace_shutdown(request_queue *q)
{
	if (q->blk_trace) {
		// The result is ignored: a trace that is not running gives -EINVAL here and is removed all
		// the same.
		blk_trace_startstop(q, 0);
		blk_trace_remove(q);
	}
}

int blk_trace_ioctl(block_device *bdev, unsigned int cmd, char __user *arg)
{
	request_queue *q = bdev->bd_disk ? bdev->bd_disk->queue : nullptr;
	if (!q)
		return -ENXIO;
	int ret;
	char b[BDEVNAME_SIZE];
	// Serialises the commands on this node. Another partition's node has its own mutex but the
	// same queue, so blk_trace_attach still needs its atomic exchange.
	mutex_lock(&bdev->bd_mutex);
	switch (cmd) {
	case BLKTRACESETUP:
		// The name includes the partition number, so a partition and its whole disk get different
		// directories: "sda1" and "sda".
		disk_name(bdev->bd_disk, bdev->bd_part ? bdev->bd_part->partno : 0, b);
		ret = blk_trace_setup(q, b, bdev->bd_dev, bdev, arg);
		break;
	case BLKTRACESTART:
		ret = blk_trace_startstop(q, 1);
		break;
	case BLKTRACESTOP:
		ret = blk_trace_startstop(q, 0);
		break;
	case BLKTRACETEARDOWN:
		ret = blk_trace_remove(q);
		break;
	default:
		ret = -ENOTTY;
		break;
	}
	mutex_unlock(&bdev->bd_mutex);
	return ret;
}

}  // extern "C"
