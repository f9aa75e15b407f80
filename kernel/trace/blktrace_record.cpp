// Block trace records: the filter, the record into a channel or the "blk" tracer's buffer, the
// process, time and message notes, and the probes on the block layer's tracepoints.
#include "blktrace_internal.h"
#include "trace.h"

#include <asm/irqflags.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/hardirq.h>
#include <quorv/kdev_t.h>
#include <quorv/ktime.h>
#include <quorv/percpu.h>
#include <quorv/relay.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>

extern "C" {
// While this is set, records and notes go into blk_tr's buffer instead of the trace's relay
// channel, and records are taken even from a trace that is not in the running state.
bool blk_tracer_enabled;
trace_array *blk_tr;
// Each task remembers the value at which its name was last noted. Raising this number makes every
// task's next channel record write its name again; starting at 1 makes it differ from a task whose
// btrace_seq is still 0.
unsigned int blktrace_seq = 1;
}

namespace {

// A bio flag bit of RW as the category it stands for.
inline u32 tc_bit(unsigned long rw, int bio_bit, u32 category)
{
	return (rw & (1UL << bio_bit)) ? BLK_TC_ACT(category) : 0;
}

// True means the record is to be dropped. The category, sector and pid tests run in that order and
// one miss is enough.
bool act_log_check(const blk_trace *bt, u32 what, sector_t sector, pid_t pid)
{
	if ((BLK_TC_ACT(bt->act_mask) & what) == 0)
		return true;
	// Sector 0 skips the range test, so records without a position, such as plugs and packet
	// commands, pass any range. Both ends are inclusive: with 100 to 200, sector 200 is kept and
	// 201 is dropped.
	if (sector && (sector < bt->start_lba || sector > bt->end_lba))
		return true;
	// A pid of 0 in the trace means no pid filter.
	return bt->pid && (u32)pid != bt->pid;
}

// A record of LEN bytes in the tracer's buffer, its header written; null when full.
blk_io_trace *tracer_reserve(size_t len, ring_buffer_event **event, int pc)
{
	tracing_record_cmdline(current);
	*event = trace_buffer_lock_reserve(blk_tr->buffer, TRACE_BLK, len, 0, pc);
	// Nothing is held after a failed reserve, so the callers just return; only a non-null event is
	// committed later.
	if (!*event)
		return nullptr;
	auto *t = (blk_io_trace *)ring_buffer_event_data(*event);
	// The common header covers magic, sequence and the time's low half; clear the rest.
	memset((char *)t + sizeof(trace_entry), 0, sizeof(blk_io_trace) - sizeof(trace_entry));
	return t;
}

// A note: into the tracer's buffer while it is on, else into the channel (interrupts off).
void trace_note(blk_trace *bt, pid_t pid, u32 action, const void *data, size_t len)
{
	// The event stays null on the channel path, which is how the end of the function knows whether
	// there is anything to commit.
	ring_buffer_event *event = nullptr;
	blk_io_trace *t;
	int pc = (int)preempt_count();
	if (blk_tracer_enabled) {
		t = tracer_reserve(sizeof(*t) + len, &event, pc);
	} else {
		// A trace set up without a channel has nowhere to put a note, so the note is dropped
		// without an error.
		if (!bt->rchan)
			return;
		t = (blk_io_trace *)relay_reserve(bt->rchan, sizeof(*t) + len);
		if (t) {
			// Clearing the fixed part leaves sequence, sector, bytes and error at 0 in a note;
			// only the fields set below carry meaning.
			memset(t, 0, sizeof(*t));
			t->magic = BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION;
			t->time = (u64)ktime_to_ns(ktime_get());
		}
	}
	if (!t)
		return;
	t->device = bt->dev;
	t->action = action;
	t->pid = (u32)pid;
	t->cpu = (u32)raw_smp_processor_id();
	t->pdu_len = (u16)len;
	// The payload follows the fixed record directly, which is why LEN was added to the size
	// reserved above.
	memcpy(t + 1, data, len);
	if (event)
		trace_buffer_unlock_commit(blk_tr->buffer, event, 0, pc);
}

void trace_note_tsk(blk_trace *bt, task_struct *tsk)
{
	// The task is marked before the note is written, so a note lost to a full channel is not tried
	// again until blktrace_seq changes.
	tsk->btrace_seq = blktrace_seq;
	trace_note(bt, tsk->pid, BLK_TN_PROCESS, tsk->comm, sizeof(tsk->comm));
}

inline blk_trace *queue_trace(request_queue *q) { return q ? q->blk_trace : nullptr; }

// Turns a request into a record. Without a trace on the queue it costs one pointer test, which is
// the expected case.
void add_trace_rq(request_queue *q, request *rq, u32 what)
{
	blk_trace *bt = queue_trace(q);
	if (likely(!bt))
		return;
	unsigned long rw = (rq->cmd_flags & REQ_RW) ? 1 : 0;
	// The direction is reduced to bit 0 and a discard is added as its bio flag bit, because
	// __blk_add_trace reads RW in the layout of a bio's flags.
	if (blk_discard_rq(rq))
		rw |= 1UL << BIO_RW_DISCARD;
	// A packet command has no disk position: it is logged at sector 0 with its command bytes as
	// the payload. Other requests carry their position and no payload.
	if (blk_pc_request(rq))
		__blk_add_trace(bt, 0, (int)blk_rq_bytes(rq), rw, what | BLK_TC_ACT(BLK_TC_PC),
				rq->errors, rq->cmd_len, rq->cmd);
	else
		__blk_add_trace(bt, blk_rq_pos(rq), (int)blk_rq_bytes(rq), rw,
				what | BLK_TC_ACT(BLK_TC_FS), rq->errors, 0, nullptr);
}

// Gives 1 for a bio that is not marked up to date and 0 otherwise, not an errno.
inline int bio_error(const bio *b) { return !bio_flagged(b, BIO_STATE_UPTODATE); }

void add_trace_bio(request_queue *q, bio *b, u32 what)
{
	blk_trace *bt = queue_trace(q);
	if (likely(!bt))
		return;
	__blk_add_trace(bt, b->bi_sector, (int)b->bi_size, b->bi_rw, what, bio_error(b), 0, nullptr);
}

void add_trace_getrq(request_queue *q, bio *b, int rw, u32 what)
{
	// With a bio the record takes sector, size and flags from it; without one, only the direction
	// in RW is known.
	if (b) {
		add_trace_bio(q, b, what);
		return;
	}
	blk_trace *bt = queue_trace(q);
	if (bt)
		__blk_add_trace(bt, 0, 0, (unsigned long)rw, what, 0, 0, nullptr);
}

void add_trace_unplug(request_queue *q, u32 what)
{
	blk_trace *bt = queue_trace(q);
	if (likely(!bt))
		return;
	// The payload is the number of allocated read and write requests together, byte-swapped to
	// big-endian on a little-endian CPU: 5 is stored as seven zero bytes and then 5.
	u64 rpdu = __builtin_bswap64((u64)(q->rq.count[READ] + q->rq.count[WRITE]));
	__blk_add_trace(bt, 0, 0, 0, what, 0, sizeof(rpdu), &rpdu);
}

void add_trace_remap(blk_trace *bt, sector_t sector, unsigned int bytes, unsigned long rw,
		     int error, u32 from_dev, u32 to_dev, sector_t from)
{
	// The payload's three fields are swapped like the other binary payloads; the record's own
	// fields stay in the CPU's order.
	blk_io_trace_remap r = {__builtin_bswap32(from_dev), __builtin_bswap32(to_dev),
				__builtin_bswap64((u64)from)};
	__blk_add_trace(bt, sector, (int)bytes, rw, BLK_TA_REMAP, error, sizeof(r), &r);
}

}  // namespace

extern "C" {

// Builds the full action word first, since the filter tests category bits, and only then reserves
// space. The tracer path leaves through the ring buffer's commit, the channel path by restoring
// interrupts.
void __blk_add_trace(blk_trace *bt, sector_t sector, int bytes, unsigned long rw, u32 what,
		     int error, int pdu_len, const void *pdu_data)
{
	if (unlikely(bt->trace_state != Blktrace_running && !blk_tracer_enabled))
		return;
	what |= (rw & 1) ? BLK_TC_ACT(BLK_TC_WRITE) : BLK_TC_ACT(BLK_TC_READ);
	what |= tc_bit(rw, BIO_RW_BARRIER, BLK_TC_BARRIER) | tc_bit(rw, BIO_RW_SYNCIO, BLK_TC_SYNC) |
		tc_bit(rw, BIO_RW_AHEAD, BLK_TC_AHEAD) | tc_bit(rw, BIO_RW_META, BLK_TC_META) |
		tc_bit(rw, BIO_RW_DISCARD, BLK_TC_DISCARD);
	task_struct *tsk = current;
	pid_t pid = tsk->pid;
	if (act_log_check(bt, what, sector, pid))
		return;
	int cpu = raw_smp_processor_id();
	ring_buffer_event *event = nullptr;
	blk_io_trace *t;
	unsigned long flags = 0;
	int pc = (int)preempt_count();
	if (blk_tracer_enabled) {
		t = tracer_reserve(sizeof(*t) + (size_t)pdu_len, &event, pc);
		if (!t)
			return;
	} else {
		// Interrupts stay off from here until the record is filled, so no interrupt on this CPU
		// can slip in between the reserve, the sequence number and the time.
		local_irq_save(flags);
		// The task's name goes in ahead of its first record, so a reader of the channel can
		// already put a name to the pid.
		if (unlikely(tsk->btrace_seq != blktrace_seq))
			trace_note_tsk(bt, tsk);
		t = (blk_io_trace *)relay_reserve(bt->rchan, sizeof(*t) + (size_t)pdu_len);
		if (!t) {
			local_irq_restore(flags);
			return;
		}
		t->magic = BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION;
		// Counted up only after a successful reserve, so a dropped record leaves no gap in this
		// CPU's numbers.
		t->sequence = (u32)++*per_cpu_ptr(bt->sequence, cpu);
		t->time = (u64)ktime_to_ns(ktime_get());
	}
	t->cpu = (u32)cpu;
	t->pid = (u32)pid;
	t->sector = sector;
	t->bytes = (u32)bytes;
	t->action = what;
	t->device = bt->dev;
	t->error = (u16)error;
	t->pdu_len = (u16)pdu_len;
	if (pdu_len)
		memcpy(t + 1, pdu_data, (size_t)pdu_len);
	if (event)
		trace_buffer_unlock_commit(blk_tr->buffer, event, 0, pc);
	else
		local_irq_restore(flags);
}

void blk_trace_note_time(blk_trace *bt)
{
	timespec now;
	getnstimeofday(&now);
	// Seconds and nanoseconds are each cut to 32 bits and kept in the CPU's byte order.
	u32 words[2] = {(u32)now.tv_sec, (u32)now.tv_nsec};
	trace_note(bt, 0, BLK_TN_TIMESTAMP, words, sizeof(words));
}

void __trace_note_message(blk_trace *bt, const char *fmt, ...)
{
	if (unlikely(bt->trace_state != Blktrace_running && !blk_tracer_enabled))
		return;
	unsigned long flags;
	// The text is built in this CPU's msg_data, so interrupts stay off until it is copied; a
	// message from an interrupt would otherwise overwrite it halfway.
	local_irq_save(flags);
	char *buf = per_cpu_ptr(bt->msg_data, raw_smp_processor_id());
	va_list args;
	va_start(args, fmt);
	// vscnprintf returns the characters really stored, without the terminator. A long message is
	// cut to BLK_TN_MAX_MSG - 1 characters and the note's payload carries no trailing zero.
	int n = vscnprintf(buf, BLK_TN_MAX_MSG, fmt, args);
	va_end(args);
	trace_note(bt, 0, BLK_TN_MESSAGE, buf, (size_t)n);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__trace_note_message);

void blk_add_driver_data(request_queue *q, request *rq, void *data, size_t len)
{
	blk_trace *bt = queue_trace(q);
	if (likely(!bt))
		return;
	// A packet command is logged at sector 0, as in add_trace_rq. RW is passed as 0, so the record
	// falls under the read category.
	sector_t sector = blk_pc_request(rq) ? 0 : blk_rq_pos(rq);
	__blk_add_trace(bt, sector, (int)blk_rq_bytes(rq), 0, BLK_TA_DRV_DATA, rq->errors, (int)len,
			data);
}
EXPORT_SYMBOL(blk_add_driver_data);

void blk_add_trace_rq_abort(request_queue *q, request *rq) { add_trace_rq(q, rq, BLK_TA_ABORT); }
void blk_add_trace_rq_insert(request_queue *q, request *rq) { add_trace_rq(q, rq, BLK_TA_INSERT); }
void blk_add_trace_rq_issue(request_queue *q, request *rq) { add_trace_rq(q, rq, BLK_TA_ISSUE); }
void blk_add_trace_rq_requeue(request_queue *q, request *rq) { add_trace_rq(q, rq, BLK_TA_REQUEUE); }
void blk_add_trace_rq_complete(request_queue *q, request *rq) { add_trace_rq(q, rq, BLK_TA_COMPLETE); }
void blk_add_trace_bio_bounce(request_queue *q, bio *b) { add_trace_bio(q, b, BLK_TA_BOUNCE); }
void blk_add_trace_bio_complete(request_queue *q, bio *b) { add_trace_bio(q, b, BLK_TA_COMPLETE); }
void blk_add_trace_bio_backmerge(request_queue *q, bio *b) { add_trace_bio(q, b, BLK_TA_BACKMERGE); }
void blk_add_trace_bio_frontmerge(request_queue *q, bio *b) { add_trace_bio(q, b, BLK_TA_FRONTMERGE); }
void blk_add_trace_bio_queue(request_queue *q, bio *b) { add_trace_bio(q, b, BLK_TA_QUEUE); }
void blk_add_trace_getrq(request_queue *q, bio *b, int rw) { add_trace_getrq(q, b, rw, BLK_TA_GETRQ); }
void blk_add_trace_sleeprq(request_queue *q, bio *b, int rw) { add_trace_getrq(q, b, rw, BLK_TA_SLEEPRQ); }

void blk_add_trace_plug(request_queue *q)
{
	blk_trace *bt = queue_trace(q);
	if (bt)
		__blk_add_trace(bt, 0, 0, 0, BLK_TA_PLUG, 0, 0, nullptr);
}

void blk_add_trace_unplug_timer(request_queue *q) { add_trace_unplug(q, BLK_TA_UNPLUG_TIMER); }
void blk_add_trace_unplug_io(request_queue *q) { add_trace_unplug(q, BLK_TA_UNPLUG_IO); }

void blk_add_trace_split(request_queue *q, bio *b, unsigned int pdu)
{
	blk_trace *bt = queue_trace(q);
	if (likely(!bt))
		return;
	u64 rpdu = __builtin_bswap64((u64)pdu);
	__blk_add_trace(bt, b->bi_sector, (int)b->bi_size, b->bi_rw, BLK_TA_SPLIT, bio_error(b),
			sizeof(rpdu), &rpdu);
}

void blk_add_trace_remap(request_queue *q, bio *b, u32 dev, sector_t from)
{
	blk_trace *bt = queue_trace(q);
	if (likely(!bt))
		return;
	// The bio already points at its new place, so its sector and device are the target, while DEV
	// and FROM name the place it came from.
	add_trace_remap(bt, b->bi_sector, b->bi_size, b->bi_rw, bio_error(b), dev,
			b->bi_bdev ? b->bi_bdev->bd_dev : 0, from);
}

void blk_add_trace_rq_remap(request_queue *q, request *rq, u32 dev, sector_t from)
{
	blk_trace *bt = queue_trace(q);
	if (likely(!bt))
		return;
	gendisk *disk = rq->rq_disk;
	// A request without a disk gets device 0 as its target.
	u32 to = disk ? MKDEV((u32)disk->major, (u32)disk->first_minor) : 0;
	add_trace_remap(bt, blk_rq_pos(rq), blk_rq_bytes(rq), (unsigned long)rq_data_dir(rq),
			rq->errors != 0, dev, to, from);
}

}  // extern "C"
