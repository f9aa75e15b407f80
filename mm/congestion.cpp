// Backing-device congestion: the state bits and the two wait queues that writers and
// allocators sleep on until a queue of their kind clears.
#include <quorv/backing-dev.h>
#include <quorv/task_state.h>

extern "C" {

wait_queue_head_t congestion_wqh[2] = {
	__WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[0]),
	__WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[1]),
};

void set_bdi_congested(backing_dev_info *bdi, int sync)
{
	set_bit(sync ? BDI_sync_congested : BDI_async_congested, &bdi->state);
}

void clear_bdi_congested(backing_dev_info *bdi, int sync)
{
	wait_queue_head_t *wqh = &congestion_wqh[!!sync];
	clear_bit(sync ? BDI_sync_congested : BDI_async_congested, &bdi->state);
	smp_mb__after_clear_bit();
	if (waitqueue_active(wqh))
		wake_up_all(wqh);
}

long congestion_wait(int sync, long timeout)
{
	wait_queue_head_t *wqh = &congestion_wqh[!!sync];
	DEFINE_WAIT(wait);
	prepare_to_wait(wqh, &wait, TASK_UNINTERRUPTIBLE);
	long ret = io_schedule_timeout(timeout);
	finish_wait(wqh, &wait);
	return ret;
}

}
