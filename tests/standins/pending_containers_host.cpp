// Host twin of the temporary system work queue (see the header).
#include "host_kernel.h"
#include "pending_containers_host.h"

#include <quorv/list.h>
#include <quorv/workqueue.h>

namespace {
LIST_HEAD(queued);

void pending_containers_reset()
{
	// Forgets leftover items without touching them; their pending bits stay set.
	INIT_LIST_HEAD(&queued);
}
HOST_RESET_HOOK(pending_containers_reset);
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
	// The old bit tells whether the item is already queued; linking it twice would corrupt the
	// list.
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
		// Unlinked and no longer pending before it runs, so the function can queue its item again;
		// this same loop then runs it.
		list_del_init(&work->entry);
		__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
		work->func(work);
	}
}
}
