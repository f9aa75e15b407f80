// The timer tracepoints: wheel timers and high-resolution timers set up, armed, run and
// removed, and the interval timers set and expiring.
#pragma once

#include <quorv/ktime.h>
#include <quorv/tracepoint.h>

extern "C" {
struct timer_list;
struct hrtimer;
struct itimerval;
struct pid;
}

DECLARE_TRACE(timer_init, TP_PROTO(timer_list *timer), TP_ARGS(timer))
DECLARE_TRACE(timer_start, TP_PROTO(timer_list *timer, unsigned long expires), TP_ARGS(timer, expires))
DECLARE_TRACE(timer_expire_entry, TP_PROTO(timer_list *timer), TP_ARGS(timer))
DECLARE_TRACE(timer_expire_exit, TP_PROTO(timer_list *timer), TP_ARGS(timer))
DECLARE_TRACE(timer_cancel, TP_PROTO(timer_list *timer), TP_ARGS(timer))
DECLARE_TRACE(hrtimer_init, TP_PROTO(hrtimer *timer, int clockid, int mode),
	      TP_ARGS(timer, clockid, mode))
DECLARE_TRACE(hrtimer_start, TP_PROTO(hrtimer *timer), TP_ARGS(timer))
DECLARE_TRACE(hrtimer_expire_entry, TP_PROTO(hrtimer *timer, ktime_t *now), TP_ARGS(timer, now))
DECLARE_TRACE(hrtimer_expire_exit, TP_PROTO(hrtimer *timer), TP_ARGS(timer))
DECLARE_TRACE(hrtimer_cancel, TP_PROTO(hrtimer *timer), TP_ARGS(timer))
// EXPIRES and NOW are CPU times (ticks): 0 for the real-time timer.
DECLARE_TRACE(itimer_state, TP_PROTO(int which, const itimerval *value, unsigned long expires),
	      TP_ARGS(which, value, expires))
DECLARE_TRACE(itimer_expire, TP_PROTO(int which, struct pid *pid, unsigned long now),
	      TP_ARGS(which, pid, now))
