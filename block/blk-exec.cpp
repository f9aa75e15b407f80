// Executing a prepared request: queued at the head or the tail and the driver kicked at once;
// the synchronous form waits for it.
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/elevator.h>
#include <asm/irqflags.h>
#include <quorv/export.h>
#include <quorv/string.h>

namespace {

constexpr unsigned int SENSE_BYTES = 96;

void blk_end_sync_rq(request *rq, int)
{
	completion *waiting = (completion *)rq->end_io_data;
	rq->end_io_data = nullptr;
	__blk_put_request(rq->q, rq);
	complete(waiting);
}

}  // namespace

extern "C" {

void blk_execute_rq_nowait(request_queue *q, gendisk *disk, request *rq, int at_head, rq_end_io_fn *done)
{
	WARN_ON(irqs_disabled());
	rq->rq_disk = disk;
	rq->end_io = done;
	spin_lock_irq(q->queue_lock);
	__elv_add_request(q, rq, at_head ? ELV_INSERT_AT_HEAD : ELV_INSERT_AT_TAIL, 1);
	__generic_unplug_device(q);
	// A sleeping device's queue is stopped: only its resume request goes straight in.
	if (rq->cmd_type == REQ_TYPE_PM_RESUME)
		q->request_fn(q);
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL(blk_execute_rq_nowait);

int blk_execute_rq(request_queue *q, gendisk *disk, request *rq, int at_head)
{
	char sense[SENSE_BYTES];
	DECLARE_COMPLETION(wait);
	rq->ref_count++;
	if (!rq->sense) {
		memset(sense, 0, sizeof(sense));
		rq->sense = sense;
		rq->sense_len = 0;
	}
	rq->end_io_data = &wait;
	blk_execute_rq_nowait(q, disk, rq, at_head, blk_end_sync_rq);
	wait_for_completion(&wait);
	int err = rq->errors ? -EIO : 0;
	// The local sense buffer is gone with this call.
	if (rq->sense == sense) {
		rq->sense = nullptr;
		rq->sense_len = 0;
	}
	return err;
}
EXPORT_SYMBOL(blk_execute_rq);
}
