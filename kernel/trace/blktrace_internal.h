// What the block tracer's files share: the tracer switch, the probes' reference count and the
// making and freeing of a queue's trace.
#pragma once

#include <quorv/blktrace_api.h>

struct trace_array;

extern "C" {

// While set, records go to the "blk" tracer's buffer instead of the channels.
extern bool blk_tracer_enabled;
extern trace_array *blk_tr;
// Incremented at every start: a task writes its process note once per generation.
extern unsigned int blktrace_seq;

// Records one step of a request's life (RW in a bio's flag bits).
void __blk_add_trace(blk_trace *bt, sector_t sector, int bytes, unsigned long rw, u32 what,
		     int error, int pdu_len, const void *pdu_data);
// The wall-clock note written at a start.
void blk_trace_note_time(blk_trace *bt);

// A trace with its per-CPU data, no channel; null without memory.
blk_trace *blk_trace_alloc(void);
// Frees what a trace holds: files, channel, directory, per-CPU data.
void blk_trace_free(blk_trace *bt);
// The sector range a node covers: its partition's, or everything for a whole disk.
void blk_trace_setup_lba(blk_trace *bt, block_device *bdev);
// Attaches BT unless one is: 0 or -EBUSY. The first trace registers the probes.
int blk_trace_attach(request_queue *q, blk_trace *bt);
// Detaches the queue's trace (-EINVAL without one) and frees it after a grace period.
int blk_trace_detach(request_queue *q);

// A category list ("write,sync": white space around it removed, empty items skipped, names
// without regard to case) as a mask, or -EINVAL for an unknown name.
int blk_trace_str2mask(const char *str);
// The mask's category names joined by "," and a newline; the length.
ssize_t blk_trace_mask2str(char *buf, int mask);
// Registers the "blk" tracer and its record printers (a device initcall).
int init_blk_tracer(void);

// The probes on the block layer's tracepoints.
void blk_add_trace_rq_abort(request_queue *q, request *rq);
void blk_add_trace_rq_insert(request_queue *q, request *rq);
void blk_add_trace_rq_issue(request_queue *q, request *rq);
void blk_add_trace_rq_requeue(request_queue *q, request *rq);
void blk_add_trace_rq_complete(request_queue *q, request *rq);
void blk_add_trace_bio_bounce(request_queue *q, bio *b);
void blk_add_trace_bio_complete(request_queue *q, bio *b);
void blk_add_trace_bio_backmerge(request_queue *q, bio *b);
void blk_add_trace_bio_frontmerge(request_queue *q, bio *b);
void blk_add_trace_bio_queue(request_queue *q, bio *b);
void blk_add_trace_getrq(request_queue *q, bio *b, int rw);
void blk_add_trace_sleeprq(request_queue *q, bio *b, int rw);
void blk_add_trace_plug(request_queue *q);
void blk_add_trace_unplug_timer(request_queue *q);
void blk_add_trace_unplug_io(request_queue *q);
void blk_add_trace_split(request_queue *q, bio *b, unsigned int pdu);
void blk_add_trace_remap(request_queue *q, bio *b, u32 dev, sector_t from);
void blk_add_trace_rq_remap(request_queue *q, request *rq, u32 dev, sector_t from);

}  // extern "C"
