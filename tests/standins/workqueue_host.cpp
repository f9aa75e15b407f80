// Host workqueues: one fake-scheduler thread per queue runs its items in order.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "fake_sched.h"

#include <quorv/workqueue.h>

struct workqueue_struct {
	std::mutex lock;
	std::condition_variable cv;
	std::deque<work_struct *> items;
	bool running_item;
	bool stopping;
	fake_task *thread;
};

namespace {
void worker(workqueue_struct *wq)
{
	std::unique_lock<std::mutex> g(wq->lock);
	for (;;) {
		wq->cv.wait(g, [wq] { return wq->stopping || !wq->items.empty(); });
		if (wq->items.empty())
			return;
		work_struct *work = wq->items.front();
		wq->items.pop_front();
		wq->running_item = true;
		__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
		g.unlock();
		work->func(work);
		g.lock();
		wq->running_item = false;
		wq->cv.notify_all();
	}
}
}

extern "C" {

workqueue_struct *__create_workqueue_key(const char *name, int, int, int, lock_class_key *, const char *)
{
	auto *wq = new workqueue_struct{};
	wq->thread = fake_task_start(name, [wq] { worker(wq); });
	return wq;
}

void flush_workqueue(workqueue_struct *wq)
{
	std::unique_lock<std::mutex> g(wq->lock);
	wq->cv.wait(g, [wq] { return wq->items.empty() && !wq->running_item; });
}

void destroy_workqueue(workqueue_struct *wq)
{
	flush_workqueue(wq);
	{
		std::lock_guard<std::mutex> g(wq->lock);
		wq->stopping = true;
		wq->cv.notify_all();
	}
	fake_task_join(wq->thread);
	delete wq;
}

int queue_work(workqueue_struct *wq, work_struct *work)
{
	if (__atomic_fetch_or(&work->data, 1UL << WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	    (1UL << WORK_STRUCT_PENDING))
		return 0;
	std::lock_guard<std::mutex> g(wq->lock);
	wq->items.push_back(work);
	wq->cv.notify_all();
	return 1;
}
}
