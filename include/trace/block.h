// The block layer's tracepoints: each step of a bio's and a request's life.
#pragma once

#include <quorv/tracepoint.h>
#include <quorv/bio.h>

extern "C" {
struct request_queue;
struct request;
struct bio;
}

DECLARE_TRACE(block_rq_abort, TP_PROTO(request_queue *q, request *rq), TP_ARGS(q, rq))
DECLARE_TRACE(block_rq_insert, TP_PROTO(request_queue *q, request *rq), TP_ARGS(q, rq))
DECLARE_TRACE(block_rq_issue, TP_PROTO(request_queue *q, request *rq), TP_ARGS(q, rq))
DECLARE_TRACE(block_rq_requeue, TP_PROTO(request_queue *q, request *rq), TP_ARGS(q, rq))
DECLARE_TRACE(block_rq_complete, TP_PROTO(request_queue *q, request *rq), TP_ARGS(q, rq))
DECLARE_TRACE(block_bio_bounce, TP_PROTO(request_queue *q, bio *b), TP_ARGS(q, b))
DECLARE_TRACE(block_bio_complete, TP_PROTO(request_queue *q, bio *b), TP_ARGS(q, b))
DECLARE_TRACE(block_bio_backmerge, TP_PROTO(request_queue *q, bio *b), TP_ARGS(q, b))
DECLARE_TRACE(block_bio_frontmerge, TP_PROTO(request_queue *q, bio *b), TP_ARGS(q, b))
DECLARE_TRACE(block_bio_queue, TP_PROTO(request_queue *q, bio *b), TP_ARGS(q, b))
DECLARE_TRACE(block_getrq, TP_PROTO(request_queue *q, bio *b, int rw), TP_ARGS(q, b, rw))
DECLARE_TRACE(block_sleeprq, TP_PROTO(request_queue *q, bio *b, int rw), TP_ARGS(q, b, rw))
DECLARE_TRACE(block_plug, TP_PROTO(request_queue *q), TP_ARGS(q))
DECLARE_TRACE(block_unplug_timer, TP_PROTO(request_queue *q), TP_ARGS(q))
DECLARE_TRACE(block_unplug_io, TP_PROTO(request_queue *q), TP_ARGS(q))
DECLARE_TRACE(block_split, TP_PROTO(request_queue *q, bio *b, unsigned int pdu),
	      TP_ARGS(q, b, pdu))
DECLARE_TRACE(block_remap, TP_PROTO(request_queue *q, bio *b, u32 dev, sector_t from),
	      TP_ARGS(q, b, dev, from))
DECLARE_TRACE(block_rq_remap, TP_PROTO(request_queue *q, request *rq, u32 dev, sector_t from),
	      TP_ARGS(q, rq, dev, from))

extern "C" {
// The operation letters of a block event (at most 5 and a NUL): 'W', 'D', 'R' or 'N', then
// 'A', 'B', 'S', 'M' for read-ahead, barrier, sync and metadata.
void blk_fill_rwbs(char *rwbs, u32 rw, int bytes);
void blk_fill_rwbs_rq(char *rwbs, request *rq);
// A pass-through request's command bytes as text, 3 characters a byte; empty for others.
void blk_dump_cmd(char *buf, request *rq);
}
