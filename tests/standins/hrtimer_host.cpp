// Host high-resolution timers on a clock the test moves, so timeouts are deterministic. Stands
// for the timer trees (kernel/hrtimer.cpp); what users build on them (sleepers, time-outs,
// forwarding) is the real kernel/hrtimer_sleep.cpp, over one host clock base of 1 ns
// resolution.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "host_kernel.h"
#include "hrtimer_host.h"

#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <trace/timer.h>

// The tracepoints of the code this replaces: none fires here.
DEFINE_TRACE(hrtimer_init)
DEFINE_TRACE(hrtimer_start)
DEFINE_TRACE(hrtimer_expire_entry)
DEFINE_TRACE(hrtimer_expire_exit)
DEFINE_TRACE(hrtimer_cancel)

namespace {
std::mutex timer_lock;
std::condition_variable callback_done;
std::vector<hrtimer *> armed;
ktime_t host_now;
int was_set_calls;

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
	was_set_calls = 0;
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

int host_clock_was_set_calls() { return was_set_calls; }

ktime_t host_hrtimer_now()
{
	std::lock_guard<std::mutex> g(timer_lock);
	return host_now;
}

namespace {
// Every timer runs on the test's clock, whichever clock it asked for.
hrtimer_clock_base host_clock_base = {
	.cpu_base = nullptr,
	.index = CLOCK_MONOTONIC,
	.active = {},
	.first = nullptr,
	.resolution = 1,
	.get_time = host_hrtimer_now,
	.softirq_time = 0,
	.offset = 0,
};
}  // namespace

extern "C" {

void hrtimer_init(hrtimer *timer, int, hrtimer_mode)
{
	*timer = hrtimer{};
	timer->base = &host_clock_base;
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

ktime_t hrtimer_get_remaining(const hrtimer *timer) { return timer->_expires - host_hrtimer_now(); }
int hrtimer_get_res(const int, timespec *tp)
{
	*tp = timespec{0, 1};
	return 0;
}
ktime_t hrtimer_get_next_event(void) { return KTIME_MAX; }

// The host clock expires timers when the test moves it; there is no tick device to serve.
void hrtimer_interrupt(clock_event_device *) {}
void hrtimer_run_queues(void) {}
void hrtimer_run_pending(void) {}
void hrtimer_peek_ahead_timers(void) {}
void clock_was_set(void) { was_set_calls++; }
void hres_timers_resume(void) {}

ktime_t hrtimer_cb_get_time(hrtimer *) { return host_hrtimer_now(); }

// Sleeps are not served on the host clock: they end at once as if the time had passed.
long hrtimer_nanosleep(timespec *, timespec __user *, const hrtimer_mode, const clockid_t) { return 0; }
long hrtimer_nanosleep_restart(restart_block *) { return 0; }
long sys_nanosleep(timespec __user *, timespec __user *) { return 0; }

int hrtimer_hres_enabled = 1;
int hrtimer_cpu_notify(notifier_block *, unsigned long, void *) { return NOTIFY_OK; }
notifier_block hrtimers_nb = {hrtimer_cpu_notify, nullptr, 0};
void hrtimers_init(void) {}
}
