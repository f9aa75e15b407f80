// Workqueues (placeholder until kernel threads exist: a queue has no thread, so nothing may
// be queued on one).
#include <quorv/bug.h>
#include <quorv/workqueue.h>

extern "C" {
workqueue_struct *__create_workqueue_key(const char *, int, int, int, lock_class_key *, const char *)
{
	// Every queue is the same record with no thread behind it.
	static int no_thread;
	return (workqueue_struct *)&no_thread;
}

void destroy_workqueue(workqueue_struct *) {}

int queue_work(workqueue_struct *, work_struct *) { BUG(); }

void flush_workqueue(workqueue_struct *) {}
}
