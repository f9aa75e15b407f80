// Host kernel threads on the fake scheduler: created asleep, started by wake_up_process.
#include <stdarg.h>

#include <mutex>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"

#include <quorv/errno.h>
#include <quorv/kthread.h>
#include <quorv/sprintf.h>

namespace {
struct host_kthread {
	fake_task *t;
	task_struct *task;
	bool should_stop;
	bool ran;
	int result;
};

std::mutex kthreads_lock;
std::vector<host_kthread *> kthreads;
int fail_next;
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

int stop_and_join(host_kthread *h)
{
	__atomic_store_n(&h->should_stop, true, __ATOMIC_SEQ_CST);
	wake_up_process(h->task);
	fake_task_join(h->t);
	int ret = h->ran ? h->result : -EINTR;
	delete h;
	return ret;
}
}

void host_kthread_fail_next(int n) { fail_next = n; }
int host_kthread_failures_left(void) { return fail_next; }

int host_kthreads_live(void)
{
	std::lock_guard<std::mutex> g(kthreads_lock);
	return (int)kthreads.size();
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
	fail_next = 0;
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
	h->t = fake_task_start(name, [h, threadfn, data] {
		this_kthread = h;
		set_current_state(TASK_UNINTERRUPTIBLE);
		schedule();
		if (__atomic_load_n(&h->should_stop, __ATOMIC_SEQ_CST))
			return;
		h->ran = true;
		h->result = threadfn(data);
	});
	h->task = fake_task_struct(h->t);
	fake_task_wait_sleeping(h->t);
	std::lock_guard<std::mutex> g(kthreads_lock);
	kthreads.push_back(h);
	return h->task;
}

int kthread_should_stop(void)
{
	return this_kthread && __atomic_load_n(&this_kthread->should_stop, __ATOMIC_SEQ_CST);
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
