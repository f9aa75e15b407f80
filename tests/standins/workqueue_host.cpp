// Host workqueues: one fake-scheduler thread per queue runs its items in order. Stands for
// the whole of kernel/workqueue.cpp: delayed items are queued at once (host tests do not wait
// for the timer wheel), and "events" is made on first use. A delayed item that re-arms itself
// from its own run is parked instead: periodic work (cache expiry, garbage collection) would
// otherwise spin on its thread beside the test, and on the host its timer never fires.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "fake_sched.h"
#include "host_kernel.h"

#include <quorv/workqueue.h>

struct workqueue_struct {
	std::mutex lock;
	std::condition_variable cv;
	std::deque<work_struct *> items;
	work_struct *running_item;
	bool stopping;
	fake_task *thread;
};

namespace {
void note_owner(work_struct *work, workqueue_struct *wq);
void forget_owner(workqueue_struct *wq);
thread_local work_struct *running_here;  // the item this worker thread is running

void worker(workqueue_struct *wq)
{
	std::unique_lock<std::mutex> g(wq->lock);
	for (;;) {
		wq->cv.wait(g, [wq] { return wq->stopping || !wq->items.empty(); });
		if (wq->items.empty())
			return;
		work_struct *work = wq->items.front();
		wq->items.pop_front();
		wq->running_item = work;
		__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
		g.unlock();
		running_here = work;
		work->func(work);
		running_here = nullptr;
		g.lock();
		wq->running_item = nullptr;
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
	forget_owner(wq);
	delete wq;
}

int queue_work_on(int, workqueue_struct *wq, work_struct *work) { return queue_work(wq, work); }

int queue_work(workqueue_struct *wq, work_struct *work)
{
	if (__atomic_fetch_or(&work->data, 1UL << WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	    (1UL << WORK_STRUCT_PENDING))
		return 0;
	note_owner(work, wq);
	std::lock_guard<std::mutex> g(wq->lock);
	wq->items.push_back(work);
	wq->cv.notify_all();
	return 1;
}
}

namespace {
std::mutex events_lock;
workqueue_struct *events;

workqueue_struct *events_wq()
{
	std::lock_guard<std::mutex> g(events_lock);
	if (!events)
		events = __create_workqueue_key("events", 0, 0, 0, nullptr, nullptr);
	return events;
}

// Everything a test left on "events" runs before the next test.
void workqueue_host_reset()
{
	workqueue_struct *wq;
	{
		std::lock_guard<std::mutex> g(events_lock);
		wq = events;
		events = nullptr;
	}
	if (wq)
		destroy_workqueue(wq);
}
HOST_RESET_HOOK(workqueue_host_reset);

// Waits until the item is neither queued nor running on wq; whether it was is the result.
bool wait_idle(workqueue_struct *wq, work_struct *work)
{
	std::unique_lock<std::mutex> g(wq->lock);
	bool busy = wq->running_item == work;
	for (work_struct *w : wq->items)
		busy |= w == work;
	wq->cv.wait(g, [wq, work] {
		for (work_struct *w : wq->items)
			if (w == work)
				return false;
		return wq->running_item != work;
	});
	return busy;
}

bool unqueue(workqueue_struct *wq, work_struct *work)
{
	std::lock_guard<std::mutex> g(wq->lock);
	for (auto it = wq->items.begin(); it != wq->items.end(); ++it) {
		if (*it == work) {
			wq->items.erase(it);
			__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
			return true;
		}
	}
	return false;
}

std::mutex owners_lock;
std::deque<std::pair<work_struct *, workqueue_struct *>> owners;

void note_owner(work_struct *work, workqueue_struct *wq)
{
	std::lock_guard<std::mutex> g(owners_lock);
	for (auto &o : owners) {
		if (o.first == work) {
			o.second = wq;
			return;
		}
	}
	owners.emplace_back(work, wq);
}

void forget_owner(workqueue_struct *wq)
{
	std::lock_guard<std::mutex> g(owners_lock);
	for (auto it = owners.begin(); it != owners.end();) {
		if (it->second == wq)
			it = owners.erase(it);
		else
			++it;
	}
}

workqueue_struct *owner_of(work_struct *work)
{
	std::lock_guard<std::mutex> g(owners_lock);
	for (auto &o : owners)
		if (o.first == work)
			return o.second;
	return nullptr;
}
}

namespace {
std::mutex parked_lock;
std::deque<work_struct *> parked;

// A periodic item re-arming itself: pending, waiting for a timer that never fires.
bool park_rearm(work_struct *work, unsigned long delay)
{
	if (!delay || running_here != work)
		return false;
	if (__atomic_fetch_or(&work->data, 1UL << WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	    (1UL << WORK_STRUCT_PENDING))
		return true;
	std::lock_guard<std::mutex> g(parked_lock);
	parked.push_back(work);
	return true;
}

bool unpark(work_struct *work)
{
	std::lock_guard<std::mutex> g(parked_lock);
	for (auto it = parked.begin(); it != parked.end(); ++it) {
		if (*it == work) {
			parked.erase(it);
			__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
			return true;
		}
	}
	return false;
}

// Parked items are no longer pending for the next test.
void parked_host_reset()
{
	std::lock_guard<std::mutex> g(parked_lock);
	for (work_struct *work : parked)
		__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
	parked.clear();
}
HOST_RESET_HOOK(parked_host_reset);
}

extern "C" {
int queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	if (park_rearm(&dwork->work, delay))
		return 1;
	return queue_work(wq, &dwork->work);
}

int queue_delayed_work_on(int, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(wq, dwork, delay);
}

int flush_work(work_struct *work)
{
	workqueue_struct *wq = owner_of(work);
	return wq ? wait_idle(wq, work) : 0;
}

// A parked item's timer "fires" now, as a flush of delayed work does.
void flush_delayed_work(delayed_work *dwork)
{
	if (unpark(&dwork->work)) {
		workqueue_struct *wq = owner_of(&dwork->work);
		queue_work(wq ? wq : events_wq(), &dwork->work);
	}
	flush_work(&dwork->work);
}

// Unpark after the wait: a run still in progress may park the item as it ends.
int cancel_work_sync(work_struct *work)
{
	workqueue_struct *wq = owner_of(work);
	bool ret = false;
	if (wq) {
		ret = unqueue(wq, work);
		wait_idle(wq, work);
	}
	return unpark(work) || ret;
}

int cancel_delayed_work_sync(delayed_work *dwork) { return cancel_work_sync(&dwork->work); }

int schedule_work(work_struct *work)
{
	return queue_work(events_wq(), work);
}

int schedule_work_on(int, work_struct *work) { return schedule_work(work); }
int schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(events_wq(), dwork, delay);
}
int schedule_delayed_work_on(int, delayed_work *dwork, unsigned long delay)
{
	return schedule_delayed_work(dwork, delay);
}
void flush_scheduled_work(void) { flush_workqueue(events_wq()); }

int schedule_on_each_cpu(work_func_t func)
{
	work_struct work;
	INIT_WORK(&work, func);
	func(&work);
	return 0;
}

int execute_in_process_context(work_func_t fn, execute_work *ew)
{
	fn(&ew->work);
	return 0;
}

long work_on_cpu(unsigned int, long (*fn)(void *), void *arg) { return fn(arg); }
workqueue_struct *keventd_wq;
int keventd_up(void) { return 1; }
int current_is_keventd(void) { return 0; }
void init_workqueues(void) { events_wq(); }
}
