// Host timer list in place of the timer wheel (see timer_clock_host.h).
#include "timer_clock_host.h"

#include <algorithm>
#include <vector>

#include <quorv/jiffies.h>
#include <quorv/timer.h>
#include <trace/timer.h>

// The tracepoints of the code this replaces: none fires here.
DEFINE_TRACE(timer_init)
DEFINE_TRACE(timer_start)
DEFINE_TRACE(timer_expire_entry)
DEFINE_TRACE(timer_expire_exit)
DEFINE_TRACE(timer_cancel)

namespace {
std::vector<timer_list *> armed;

void detach(timer_list *t)
{
	armed.erase(std::remove(armed.begin(), armed.end(), t), armed.end());
	t->entry.next = nullptr;
}
}  // namespace

extern "C" {
void init_timer_key(timer_list *timer)
{
	timer->entry.next = nullptr;
	timer->base = nullptr;
}

// A deferrable timer fires on the same fake clock.
void init_timer_deferrable_key(timer_list *timer) { init_timer_key(timer); }

void add_timer(timer_list *timer)
{
	timer->entry.next = &timer->entry;
	armed.push_back(timer);
}

void add_timer_on(timer_list *timer, int) { add_timer(timer); }

int mod_timer(timer_list *timer, unsigned long expires)
{
	int was = timer_pending(timer);
	if (was)
		detach(timer);
	timer->expires = expires;
	add_timer(timer);
	return was;
}

int del_timer(timer_list *timer)
{
	if (!timer_pending(timer))
		return 0;
	detach(timer);
	return 1;
}

// One thread runs the list: nothing is ever mid-run on another CPU.
int try_to_del_timer_sync(timer_list *timer) { return del_timer(timer); }
int del_timer_sync(timer_list *timer) { return del_timer(timer); }

// The fake clock moves only when a test moves it: no rounding to save wake-ups.
unsigned long round_jiffies(unsigned long j) { return j; }
unsigned long round_jiffies_relative(unsigned long j) { return j; }
unsigned long round_jiffies_up(unsigned long j) { return j; }
unsigned long round_jiffies_up_relative(unsigned long j) { return j; }
}

void host_timers_advance_to(unsigned long j)
{
	jiffies_64 = (jiffies_64 & ~0xffffffffULL) + (j < jiffies ? 1ULL << 32 : 0) + j;
	for (;;) {
		timer_list *due = nullptr;
		for (timer_list *t : armed)
			if (time_after_eq(jiffies, t->expires) && (!due || time_before(t->expires, due->expires)))
				due = t;
		if (!due)
			return;
		detach(due);
		due->function(due->data);
	}
}

bool host_timers_next(unsigned long *j)
{
	timer_list *first = nullptr;
	for (timer_list *t : armed)
		if (!first || time_before(t->expires, first->expires))
			first = t;
	if (first)
		*j = first->expires;
	return first != nullptr;
}
