// The scheduler's tracepoints: context switches, wake-ups, migrations, the scheduler's
// statistics, and the life of processes and kernel threads.
#pragma once

#include <quorv/tracepoint.h>
#include <quorv/types.h>

// Declares the hooks that report scheduling decisions, task lifetimes and time statistics to
// attached probes. The types are only forward-declared, so a probe that looks inside a task needs
// the full definitions. Some hooks carry just part of the story: sched_kthread_stop_ret passes a
// result without its task, so it has to be paired with the preceding sched_kthread_stop.
struct rq;
extern "C" {
struct task_struct;
struct pid;
}

// The struct keyword keeps the type reachable where the parameter of the same name hides it. The
// outgoing task comes before the incoming one; both have the same type, so the compiler won't
// catch a swap.
DECLARE_TRACE(sched_switch, TP_PROTO(struct rq *rq, task_struct *prev, task_struct *next),
	      TP_ARGS(rq, prev, next))
DECLARE_TRACE(sched_wakeup, TP_PROTO(struct rq *rq, task_struct *p, int success), TP_ARGS(rq, p, success))
DECLARE_TRACE(sched_wakeup_new, TP_PROTO(struct rq *rq, task_struct *p, int success),
	      TP_ARGS(rq, p, success))
DECLARE_TRACE(sched_kthread_stop, TP_PROTO(task_struct *t), TP_ARGS(t))
DECLARE_TRACE(sched_kthread_stop_ret, TP_PROTO(int ret), TP_ARGS(ret))
DECLARE_TRACE(sched_wait_task, TP_PROTO(struct rq *rq, task_struct *p), TP_ARGS(rq, p))
DECLARE_TRACE(sched_migrate_task, TP_PROTO(task_struct *p, int dest_cpu), TP_ARGS(p, dest_cpu))
DECLARE_TRACE(sched_process_free, TP_PROTO(task_struct *p), TP_ARGS(p))
DECLARE_TRACE(sched_process_exit, TP_PROTO(task_struct *p), TP_ARGS(p))
DECLARE_TRACE(sched_process_wait, TP_PROTO(struct pid *pid), TP_ARGS(pid))
DECLARE_TRACE(sched_process_fork, TP_PROTO(task_struct *parent, task_struct *child),
	      TP_ARGS(parent, child))
DECLARE_TRACE(sched_signal_send, TP_PROTO(int sig, task_struct *p), TP_ARGS(sig, p))
DECLARE_TRACE(sched_stat_wait, TP_PROTO(task_struct *tsk, u64 delay), TP_ARGS(tsk, delay))
DECLARE_TRACE(sched_stat_runtime, TP_PROTO(task_struct *tsk, u64 runtime, u64 vruntime),
	      TP_ARGS(tsk, runtime, vruntime))
DECLARE_TRACE(sched_stat_sleep, TP_PROTO(task_struct *tsk, u64 delay), TP_ARGS(tsk, delay))
DECLARE_TRACE(sched_stat_iowait, TP_PROTO(task_struct *tsk, u64 delay), TP_ARGS(tsk, delay))
