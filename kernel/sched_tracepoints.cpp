// The scheduler's tracepoints, apart from the scheduler so that its host stand-ins leave them.
#include <trace/sched.h>

DEFINE_TRACE(sched_switch)
DEFINE_TRACE(sched_wakeup)
DEFINE_TRACE(sched_wakeup_new)
DEFINE_TRACE(sched_kthread_stop)
DEFINE_TRACE(sched_kthread_stop_ret)
DEFINE_TRACE(sched_wait_task)
DEFINE_TRACE(sched_migrate_task)
DEFINE_TRACE(sched_process_free)
DEFINE_TRACE(sched_process_exit)
DEFINE_TRACE(sched_process_wait)
DEFINE_TRACE(sched_process_fork)
DEFINE_TRACE(sched_signal_send)
DEFINE_TRACE(sched_stat_wait)
DEFINE_TRACE(sched_stat_runtime)
DEFINE_TRACE(sched_stat_sleep)
DEFINE_TRACE(sched_stat_iowait)
