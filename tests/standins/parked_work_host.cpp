// Host work queues for tests that drive delayed work by hand: an item queued without delay
// runs at once in the caller; a delayed item arms its real timer and waits, parked, until the
// test runs it (host_run_delayed_work), so self-rearming collectors never spin, or, when the
// test asks, until its timer fires.
#include "host_kernel.h"
#include "parked_work_host.h"

#include <quorv/timer.h>
#include <quorv/workqueue.h>

struct workqueue_struct {
	int unused;
};

namespace {
workqueue_struct parked_queue;

bool claim(work_struct *work)
{
	return !(__atomic_fetch_or(&work->data, 1UL << WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
		 (1UL << WORK_STRUCT_PENDING));
}

void release(work_struct *work)
{
	__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING), __ATOMIC_SEQ_CST);
}

bool runs_when_due;
void parked_work_reset() { runs_when_due = false; }
HOST_RESET_HOOK(parked_work_reset);

// A timer that does fire leaves the item pending until the test runs it, unless the test
// asked for items to run when due.
void parked_timer_fn(unsigned long data)
{
	if (!runs_when_due)
		return;
	auto *dwork = reinterpret_cast<delayed_work *>(data);
	release(&dwork->work);
	dwork->work.func(&dwork->work);
}
} // namespace

void host_parked_work_runs_when_due() { runs_when_due = true; }

bool host_delayed_work_parked(delayed_work *dwork, unsigned long *delay)
{
	if (!timer_pending(&dwork->timer))
		return false;
	if (delay)
		*delay = dwork->timer.expires - jiffies;
	return true;
}

void host_run_delayed_work(delayed_work *dwork)
{
	del_timer(&dwork->timer);
	release(&dwork->work);
	dwork->work.func(&dwork->work);
}

extern "C" {
workqueue_struct *__create_workqueue_key(const char *, int, int, int, lock_class_key *, const char *)
{
	return &parked_queue;
}

void destroy_workqueue(workqueue_struct *) {}

int queue_work(workqueue_struct *, work_struct *work)
{
	if (!claim(work))
		return 0;
	release(work);
	work->func(work);
	return 1;
}

int queue_work_on(int, workqueue_struct *wq, work_struct *work) { return queue_work(wq, work); }

int queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	if (!delay)
		return queue_work(wq, &dwork->work);
	if (!claim(&dwork->work))
		return 0;
	dwork->timer.function = parked_timer_fn;
	dwork->timer.data = (unsigned long)dwork;
	mod_timer(&dwork->timer, jiffies + delay);
	return 1;
}

int queue_delayed_work_on(int, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(wq, dwork, delay);
}

void flush_workqueue(workqueue_struct *) {}
int flush_work(work_struct *) { return 0; }
void flush_delayed_work(delayed_work *) {}

int cancel_work_sync(work_struct *work)
{
	int was = work_pending(work);
	release(work);
	return was;
}

int cancel_delayed_work_sync(delayed_work *dwork)
{
	int was = del_timer(&dwork->timer);
	release(&dwork->work);
	return was;
}

int schedule_work(work_struct *work) { return queue_work(&parked_queue, work); }
int schedule_work_on(int, work_struct *work) { return schedule_work(work); }
int schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(&parked_queue, dwork, delay);
}
int schedule_delayed_work_on(int, delayed_work *dwork, unsigned long delay)
{
	return schedule_delayed_work(dwork, delay);
}
void flush_scheduled_work(void) {}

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
workqueue_struct *keventd_wq = &parked_queue;
int keventd_up(void) { return 1; }
int current_is_keventd(void) { return 0; }
void init_workqueues(void) {}
}
