// High-resolution timers: a callback at an absolute nanosecond time of a clock, and the
// sleeper that wakes a task when its timer fires.
#pragma once

#include <quorv/types.h>

typedef s64 ktime_t;  // nanoseconds
#define KTIME_MAX ((ktime_t)0x7fffffffffffffffLL)

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1

#define HRTIMER_STATE_INACTIVE 0x00
#define HRTIMER_STATE_ENQUEUED 0x01
#define HRTIMER_STATE_CALLBACK 0x02
#define HRTIMER_STATE_MIGRATE 0x04

extern "C" {
struct task_struct;
struct hrtimer_clock_base;

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0,
	HRTIMER_MODE_REL = 1,
	HRTIMER_MODE_PINNED = 2,
	HRTIMER_MODE_ABS_PINNED = 2,
	HRTIMER_MODE_REL_PINNED = 3,
};

enum hrtimer_restart {
	HRTIMER_NORESTART,
	HRTIMER_RESTART,
};

struct hrtimer {
	ktime_t _expires;      // hard expiry
	ktime_t _softexpires;  // earliest time the callback may run
	hrtimer_restart (*function)(hrtimer *timer);
	hrtimer_clock_base *base;
	unsigned long state;
};

struct hrtimer_sleeper {
	hrtimer timer;
	task_struct *task;  // cleared when the timer fires
};

void hrtimer_init(hrtimer *timer, int clock_id, hrtimer_mode mode);
void hrtimer_init_sleeper(hrtimer_sleeper *sl, task_struct *task);
int hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, hrtimer_mode mode);
int hrtimer_try_to_cancel(hrtimer *timer);
int hrtimer_cancel(hrtimer *timer);
}

inline int hrtimer_start(hrtimer *timer, ktime_t tim, hrtimer_mode mode)
{
	return hrtimer_start_range_ns(timer, tim, 0, mode);
}
inline void hrtimer_set_expires(hrtimer *timer, ktime_t time) { timer->_expires = timer->_softexpires = time; }
inline void hrtimer_set_expires_range_ns(hrtimer *timer, ktime_t time, unsigned long delta)
{
	timer->_softexpires = time;
	timer->_expires = time + delta;
}
inline ktime_t hrtimer_get_expires(const hrtimer *timer) { return timer->_expires; }
inline ktime_t hrtimer_get_softexpires(const hrtimer *timer) { return timer->_softexpires; }
inline int hrtimer_start_expires(hrtimer *timer, hrtimer_mode mode)
{
	return hrtimer_start_range_ns(timer, timer->_softexpires,
				      (unsigned long)(timer->_expires - timer->_softexpires), mode);
}
inline bool hrtimer_active(const hrtimer *timer)
{
	return __atomic_load_n(&timer->state, __ATOMIC_SEQ_CST) != HRTIMER_STATE_INACTIVE;
}

extern "C" {
void hrtimers_init(void);
struct clock_event_device;
// Moves the expiry past now by whole intervals; the number of intervals moved.
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval);
// The tick device's handler in high-resolution mode.
void hrtimer_interrupt(clock_event_device *dev);
// Wall-clock timers are re-evaluated after the wall clock was set or resumed.
void clock_was_set(void);
void hres_timers_resume(void);
}
