// Host kernel threads on the fake scheduler: created asleep, started by wake_up_process.
#include <stdarg.h>

#include <mutex>
#include <thread>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"

#include <quorv/errno.h>
#include <quorv/kthread.h>
#include <quorv/sprintf.h>
#include <trace/sched.h>

// The tracepoints of the kernel-thread code this replaces: none fires here.
DEFINE_TRACE(sched_kthread_stop)
DEFINE_TRACE(sched_kthread_stop_ret)

namespace {
struct host_kthread {
	fake_task *t;
	task_struct *task;
	bool should_stop;
	bool ran;
	int result;
	bool stop_after_look;  // stop just after the next look that finds no stop
	bool returned;
};

std::mutex kthreads_lock;
std::vector<host_kthread *> kthreads;
int fail_next;
bool stop_next_after_look;
thread_local host_kthread *this_kthread;

host_kthread *find_kthread(task_struct *k)
{
	std::lock_guard<std::mutex> g(kthreads_lock);
	for (host_kthread *h : kthreads)
		if (h->task == k)
			return h;
	return nullptr;
}

void forget_kthread(host_kthread *h)
{
	std::lock_guard<std::mutex> g(kthreads_lock);
	for (auto it = kthreads.begin(); it != kthreads.end(); ++it) {
		if (*it == h) {
			kthreads.erase(it);
			break;
		}
	}
}

// Stopped threads' records: the stopper may still hold a reference (an interrupt action's
// thread is put after the stop), so they are freed at the host's reset (or at exit), not at
// the stop.
struct stopped_records {
	std::vector<fake_task *> tasks;
	void free_all()
	{
		for (fake_task *t : tasks)
			fake_task_free(t);
		tasks.clear();
	}
	~stopped_records() { free_all(); }
} stopped;

int stop_and_join(host_kthread *h)
{
	__atomic_store_n(&h->should_stop, true, __ATOMIC_SEQ_CST);
	wake_up_process(h->task);
	fake_task_wait_ended(h->t);
	{
		std::lock_guard<std::mutex> g(kthreads_lock);
		stopped.tasks.push_back(h->t);
	}
	int ret = h->ran ? h->result : -EINTR;
	delete h;
	return ret;
}

void free_stopped()
{
	std::lock_guard<std::mutex> g(kthreads_lock);
	stopped.free_all();
}
}

void host_kthread_fail_next(int n) { fail_next = n; }
int host_kthread_failures_left(void) { return fail_next; }

void host_kthread_stop_next_after_look(void) { stop_next_after_look = true; }

void host_kthread_wait_returned(task_struct *k)
{
	host_kthread *h = find_kthread(k);
	while (h && !__atomic_load_n(&h->returned, __ATOMIC_SEQ_CST))
		std::this_thread::yield();
}

bool host_kthread_ends_after_stop(task_struct *k)
{
	host_kthread *h = find_kthread(k);
	if (!h)
		return false;
	for (;;) {
		if (__atomic_load_n(&h->returned, __ATOMIC_SEQ_CST))
			return true;
		// Read in this order: a thread that only passes through schedule() (already woken)
		// and then sets its state again is never seen asleep after that.
		if (__atomic_load_n(&h->should_stop, __ATOMIC_SEQ_CST) && fake_task_sleeping(k) &&
		    __atomic_load_n(&k->state, __ATOMIC_SEQ_CST) == TASK_INTERRUPTIBLE &&
		    fake_task_sleeping(k) && !__atomic_load_n(&h->returned, __ATOMIC_SEQ_CST)) {
			wake_up_process(k);
			return false;
		}
		std::this_thread::yield();
	}
}

int host_kthreads_live(void)
{
	std::lock_guard<std::mutex> g(kthreads_lock);
	return (int)kthreads.size();
}

task_struct *host_kthread_newest(void)
{
	std::lock_guard<std::mutex> g(kthreads_lock);
	return kthreads.empty() ? nullptr : kthreads.back()->task;
}

void host_kthreads_wait_asleep(long state)
{
	std::vector<task_struct *> tasks;
	{
		// Copied out: a thread may create another while this waits.
		std::lock_guard<std::mutex> g(kthreads_lock);
		for (host_kthread *h : kthreads)
			tasks.push_back(h->task);
	}
	for (task_struct *k : tasks)
		fake_task_wait_asleep(k, state);
}

void host_kthreads_reap(void)
{
	for (;;) {
		host_kthread *h;
		{
			std::lock_guard<std::mutex> g(kthreads_lock);
			if (kthreads.empty())
				return;
			h = kthreads.back();
			kthreads.pop_back();
		}
		stop_and_join(h);
	}
}

namespace {
void kthread_host_reset()
{
	host_kthreads_reap();
	free_stopped();
	fail_next = 0;
	stop_next_after_look = false;
}
HOST_RESET_HOOK(kthread_host_reset);
}

extern "C" {

task_struct *kthread_create_ve(ve_struct *, int (*threadfn)(void *), void *data, const char *namefmt, ...)
{
	if (fail_next > 0) {
		fail_next--;
		return ERR_PTR(-ENOMEM);
	}
	char name[TASK_COMM_LEN];
	va_list args;
	va_start(args, namefmt);
	vsnprintf(name, sizeof(name), namefmt, args);
	va_end(args);

	auto *h = new host_kthread{};
	h->stop_after_look = stop_next_after_look;
	stop_next_after_look = false;
	h->t = fake_task_start(name, [h, threadfn, data] {
		this_kthread = h;
		set_current_state(TASK_UNINTERRUPTIBLE);
		schedule();
		if (__atomic_load_n(&h->should_stop, __ATOMIC_SEQ_CST))
			return;
		h->ran = true;
		h->result = threadfn(data);
		__atomic_store_n(&h->returned, true, __ATOMIC_SEQ_CST);
	});
	h->task = fake_task_struct(h->t);
	// As a child of kthreadd: exempt from the freezer until it chooses otherwise.
	h->task->flags |= TASKF_NO_FREEZE | TASKF_FREEZER_NOSIG;
	fake_task_wait_sleeping(h->t);
	std::lock_guard<std::mutex> g(kthreads_lock);
	kthreads.push_back(h);
	return h->task;
}

int kthread_should_stop(void)
{
	host_kthread *h = this_kthread;
	if (!h)
		return 0;
	if (__atomic_load_n(&h->should_stop, __ATOMIC_SEQ_CST))
		return 1;
	if (__atomic_exchange_n(&h->stop_after_look, false, __ATOMIC_SEQ_CST)) {
		// The stopper's half of kthread_stop, between this look and whatever follows it.
		__atomic_store_n(&h->should_stop, true, __ATOMIC_SEQ_CST);
		wake_up_process(h->task);
	}
	return 0;
}

int kthread_stop(task_struct *k)
{
	host_kthread *h = find_kthread(k);
	if (!h)
		return -EINTR;
	forget_kthread(h);
	return stop_and_join(h);
}

int kthreadd(void *) { return 0; }

task_struct *kthreadd_task;
// Host threads run wherever the host puts them.
void kthread_bind(task_struct *, unsigned int) {}
}
