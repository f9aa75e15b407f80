// Workqueues: deferred functions run in process context by the threads of a queue.
#pragma once

#include <quorv/list.h>
#include <quorv/timer.h>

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
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)

struct delayed_work {
	work_struct work;
	timer_list timer;
};

struct execute_work {
	work_struct work;
};

struct workqueue_struct;
struct lock_class_key;

// A queue (one thread per CPU, or one in all when singlethread), or null.
workqueue_struct *__create_workqueue_key(const char *name, int singlethread, int freezeable,
					 int rt, lock_class_key *key, const char *lock_name);
void destroy_workqueue(workqueue_struct *wq);
// 1 when queued, 0 when the item was already pending.
int queue_work(workqueue_struct *wq, work_struct *work);
int queue_work_on(int cpu, workqueue_struct *wq, work_struct *work);
// A delay of 0 queues at once; cpu < 0 arms the timer on this CPU.
int queue_delayed_work(workqueue_struct *wq, delayed_work *work, unsigned long delay);
int queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *work, unsigned long delay);
// Returns once everything queued before the call has run.
void flush_workqueue(workqueue_struct *wq);
// 1 when it waited for the item, 0 when the item was idle.
int flush_work(work_struct *work);
void flush_delayed_work(delayed_work *work);
// 1 when a pending instance was cancelled; no instance runs any more on return.
int cancel_work_sync(work_struct *work);
int cancel_delayed_work_sync(delayed_work *work);

// The shared "events" queue.
int schedule_work(work_struct *work);
int schedule_work_on(int cpu, work_struct *work);
int schedule_delayed_work(delayed_work *work, unsigned long delay);
int schedule_delayed_work_on(int cpu, delayed_work *work, unsigned long delay);
void flush_scheduled_work(void);
int schedule_on_each_cpu(work_func_t func);
// 0 when fn ran at once, 1 when it was deferred to "events".
int execute_in_process_context(work_func_t fn, execute_work *ew);
long work_on_cpu(unsigned int cpu, long (*fn)(void *arg), void *arg);
int keventd_up(void);
// The shared "events" queue, once init_workqueues made it.
extern workqueue_struct *keventd_wq;
int current_is_keventd(void);
void init_workqueues(void);
}

#define create_workqueue(name) __create_workqueue_key((name), 0, 0, 0, nullptr, nullptr)
#define create_rt_workqueue(name) __create_workqueue_key((name), 0, 0, 1, nullptr, nullptr)
#define create_freezeable_workqueue(name) __create_workqueue_key((name), 1, 1, 0, nullptr, nullptr)
#define create_singlethread_workqueue(name) __create_workqueue_key((name), 1, 0, 0, nullptr, nullptr)

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

inline void INIT_DELAYED_WORK(delayed_work *work, work_func_t func)
{
	INIT_WORK(&work->work, func);
	init_timer(&work->timer);
}

inline bool work_pending(const work_struct *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_ACQUIRE) & (1UL << WORK_STRUCT_PENDING);
}

// Stops the timer of a delayed item without waiting for a running instance; 1 when it was armed.
inline int cancel_delayed_work(delayed_work *work)
{
	int ret = del_timer_sync(&work->timer);
	if (ret)
		__atomic_and_fetch(&work->work.data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
	return ret;
}
