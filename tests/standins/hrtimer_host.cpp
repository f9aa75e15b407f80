// Host high-resolution timers on a clock the test moves, so timeouts are deterministic. Stands
// for the whole of the timer trees: a test that links it reaches none of kernel/hrtimer.cpp.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "host_kernel.h"
#include "hrtimer_host.h"

#include <quorv/kernel.h>
#include <quorv/sched.h>

namespace {
std::mutex timer_lock;
std::condition_variable callback_done;
std::vector<hrtimer *> armed;
ktime_t host_now;

hrtimer_restart host_hrtimer_wakeup(hrtimer *timer)
{
	auto *t = container_of(timer, hrtimer_sleeper, timer);
	task_struct *task = __atomic_exchange_n(&t->task, nullptr, __ATOMIC_SEQ_CST);
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

bool dequeue(hrtimer *timer)
{
	for (auto it = armed.begin(); it != armed.end(); ++it) {
		if (*it == timer) {
			armed.erase(it);
			__atomic_and_fetch(&timer->state, ~(unsigned long)HRTIMER_STATE_ENQUEUED, __ATOMIC_SEQ_CST);
			return true;
		}
	}
	return false;
}

void hrtimer_host_reset()
{
	std::lock_guard<std::mutex> g(timer_lock);
	armed.clear();
	host_now = 0;
}
HOST_RESET_HOOK(hrtimer_host_reset);

hrtimer *first_expired()
{
	for (hrtimer *t : armed)
		if (t->_softexpires <= host_now)
			return t;
	return nullptr;
}
}

void host_hrtimer_advance(ktime_t ns)
{
	std::unique_lock<std::mutex> g(timer_lock);
	host_now += ns;
	while (hrtimer *t = first_expired()) {
		dequeue(t);
		__atomic_or_fetch(&t->state, HRTIMER_STATE_CALLBACK, __ATOMIC_SEQ_CST);
		g.unlock();
		hrtimer_restart again = t->function(t);
		g.lock();
		__atomic_and_fetch(&t->state, ~(unsigned long)HRTIMER_STATE_CALLBACK, __ATOMIC_SEQ_CST);
		if (again == HRTIMER_RESTART && !(t->state & HRTIMER_STATE_ENQUEUED)) {
			t->state |= HRTIMER_STATE_ENQUEUED;
			armed.push_back(t);
		}
		callback_done.notify_all();
	}
}

ktime_t host_hrtimer_now()
{
	std::lock_guard<std::mutex> g(timer_lock);
	return host_now;
}

extern "C" {

void hrtimer_init(hrtimer *timer, int, hrtimer_mode) { *timer = hrtimer{}; }

void hrtimer_init_sleeper(hrtimer_sleeper *sl, task_struct *task)
{
	sl->timer.function = host_hrtimer_wakeup;
	sl->task = task;
}

int hrtimer_start(hrtimer *timer, ktime_t tim, const hrtimer_mode mode)
{
	return hrtimer_start_range_ns(timer, tim, 0, mode);
}

int hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, const hrtimer_mode mode)
{
	std::lock_guard<std::mutex> g(timer_lock);
	int was_enqueued = dequeue(timer) ? 1 : 0;
	if (mode & HRTIMER_MODE_REL)
		tim += host_now;
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);
	__atomic_or_fetch(&timer->state, HRTIMER_STATE_ENQUEUED, __ATOMIC_SEQ_CST);
	armed.push_back(timer);
	return was_enqueued;
}

int hrtimer_try_to_cancel(hrtimer *timer)
{
	std::lock_guard<std::mutex> g(timer_lock);
	if (timer->state & HRTIMER_STATE_CALLBACK)
		return -1;
	return dequeue(timer) ? 1 : 0;
}

int hrtimer_cancel(hrtimer *timer)
{
	std::unique_lock<std::mutex> g(timer_lock);
	callback_done.wait(g, [timer] { return !(timer->state & HRTIMER_STATE_CALLBACK); });
	return dequeue(timer) ? 1 : 0;
}
}
