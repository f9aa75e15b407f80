// The timer tracepoints, apart from the timers so that their host stand-ins leave them.
#include <trace/timer.h>

DEFINE_TRACE(timer_init)
DEFINE_TRACE(timer_start)
DEFINE_TRACE(timer_expire_entry)
DEFINE_TRACE(timer_expire_exit)
DEFINE_TRACE(timer_cancel)
DEFINE_TRACE(hrtimer_init)
DEFINE_TRACE(hrtimer_start)
DEFINE_TRACE(hrtimer_expire_entry)
DEFINE_TRACE(hrtimer_expire_exit)
DEFINE_TRACE(hrtimer_cancel)
DEFINE_TRACE(itimer_state)
DEFINE_TRACE(itimer_expire)
