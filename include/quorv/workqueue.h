// Workqueues: deferred functions run in process context by the threads of a queue.
#pragma once

#include <quorv/list.h>

extern "C" {
struct work_struct;
typedef void (*work_func_t)(work_struct *work);

struct work_struct {
	unsigned long data;  // bit 0 pending; the other bits name the queue slot it was put on
	list_head entry;
	work_func_t func;
};

#define WORK_STRUCT_PENDING 0
#define WORK_STRUCT_FLAG_MASK 3UL

struct workqueue_struct;
struct lock_class_key;

// A queue (one thread per CPU, or one in all when singlethread), or null.
workqueue_struct *__create_workqueue_key(const char *name, int singlethread, int freezeable,
					 int rt, lock_class_key *key, const char *lock_name);
void destroy_workqueue(workqueue_struct *wq);
// 1 when queued, 0 when the item was already pending.
int queue_work(workqueue_struct *wq, work_struct *work);
void flush_workqueue(workqueue_struct *wq);
// 1 when a pending instance was taken off its queue; either way none runs on return.
int cancel_work_sync(work_struct *work);
}

#define create_workqueue(name) __create_workqueue_key((name), 0, 0, 0, nullptr, nullptr)
#define create_singlethread_workqueue(name) __create_workqueue_key((name), 1, 0, 0, nullptr, nullptr)

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

inline bool work_pending(const work_struct *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_ACQUIRE) & (1UL << WORK_STRUCT_PENDING);
}
