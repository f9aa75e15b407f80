// The scheduler's tracepoints: context switches and wake-ups.
#pragma once

#include <quorv/tracepoint.h>

struct rq;
extern "C" {
struct task_struct;
}

DECLARE_TRACE(sched_switch, TP_PROTO(struct rq *rq, task_struct *prev, task_struct *next),
	      TP_ARGS(rq, prev, next))
DECLARE_TRACE(sched_wakeup, TP_PROTO(struct rq *rq, task_struct *p, int success), TP_ARGS(rq, p, success))
DECLARE_TRACE(sched_wakeup_new, TP_PROTO(struct rq *rq, task_struct *p, int success),
	      TP_ARGS(rq, p, success))
