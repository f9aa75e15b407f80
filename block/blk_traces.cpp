// The block layer's tracepoints, apart from the code that fires them so that host stand-ins
// of that code leave them.
#include <trace/block.h>

DEFINE_TRACE(block_rq_abort)
DEFINE_TRACE(block_rq_insert)
DEFINE_TRACE(block_rq_issue)
DEFINE_TRACE(block_rq_requeue)
DEFINE_TRACE(block_rq_complete)
DEFINE_TRACE(block_bio_bounce)
DEFINE_TRACE(block_bio_complete)
DEFINE_TRACE(block_bio_backmerge)
DEFINE_TRACE(block_bio_frontmerge)
DEFINE_TRACE(block_bio_queue)
DEFINE_TRACE(block_getrq)
DEFINE_TRACE(block_sleeprq)
DEFINE_TRACE(block_plug)
DEFINE_TRACE(block_unplug_timer)
DEFINE_TRACE(block_unplug_io)
DEFINE_TRACE(block_split)
DEFINE_TRACE(block_remap)
DEFINE_TRACE(block_rq_remap)
