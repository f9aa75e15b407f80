// Stand-ins until the system work queue exists.
#include <quorv/workqueue.h>

extern "C" {
// Without a worker thread an item runs at once, in the caller's context.
int schedule_work(work_struct *work)
{
	if (__atomic_fetch_or(&work->data, 1UL << WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	    (1UL << WORK_STRUCT_PENDING))
		return 0;
	__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
	work->func(work);
	return 1;
}

void flush_scheduled_work(void) {}
}
