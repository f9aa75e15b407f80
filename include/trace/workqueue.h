// The workqueue tracepoints: a worker thread's creation and destruction, and each work item
// queued to it and run by it.
#pragma once

#include <quorv/tracepoint.h>

extern "C" {
struct task_struct;
struct work_struct;
}

DECLARE_TRACE(workqueue_insertion, TP_PROTO(task_struct *wq_thread, work_struct *work),
	      TP_ARGS(wq_thread, work))
DECLARE_TRACE(workqueue_execution, TP_PROTO(task_struct *wq_thread, work_struct *work),
	      TP_ARGS(wq_thread, work))
DECLARE_TRACE(workqueue_creation, TP_PROTO(task_struct *wq_thread, int cpu),
	      TP_ARGS(wq_thread, cpu))
DECLARE_TRACE(workqueue_destruction, TP_PROTO(task_struct *wq_thread), TP_ARGS(wq_thread))
