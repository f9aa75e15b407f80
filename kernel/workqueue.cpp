// Workqueues (placeholder until kernel threads exist: no queue can be created, so nothing is
// ever queued on one).
#include <quorv/bug.h>
#include <quorv/workqueue.h>

extern "C" {
workqueue_struct *__create_workqueue_key(const char *, int, int, int, lock_class_key *, const char *)
{
	return nullptr;
}

void destroy_workqueue(workqueue_struct *) {}

int queue_work(workqueue_struct *, work_struct *) { BUG(); }

void flush_workqueue(workqueue_struct *) {}
}
