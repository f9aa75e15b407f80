// The scheduler's tracepoints, apart from the scheduler so that its host stand-ins leave them.
#include <trace/sched.h>

DEFINE_TRACE(sched_switch)
DEFINE_TRACE(sched_wakeup)
DEFINE_TRACE(sched_wakeup_new)
