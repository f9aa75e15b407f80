// Host twin of the system work queue that holds items until a flush (see the header).
#include "host_kernel.h"
#include "held_work_host.h"

#include <quorv/list.h>
#include <quorv/workqueue.h>

namespace {
LIST_HEAD(queued);

void held_work_reset()
{
	INIT_LIST_HEAD(&queued);
}
HOST_RESET_HOOK(held_work_reset);
}  // namespace

int host_scheduled_work_pending()
{
	int n = 0;
	for (list_head *p = queued.next; p != &queued; p = p->next)
		n++;
	return n;
}

extern "C" {
int schedule_work(work_struct *work)
{
	// Setting and testing the pending bit is one atomic step, so an item already waiting returns 0
	// and its entry is never linked twice.
	if (__atomic_fetch_or(&work->data, 1UL << WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	    (1UL << WORK_STRUCT_PENDING))
		return 0;
	list_add_tail(&work->entry, &queued);
	return 1;
}

void flush_scheduled_work(void)
{
	while (!list_empty(&queued)) {
		work_struct *work = container_of(queued.next, work_struct, entry);
		// Unlinking and clearing the pending bit come before func, so func may queue the same item
		// again; this same loop then runs it.
		list_del_init(&work->entry);
		__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
		work->func(work);
	}
}
}
