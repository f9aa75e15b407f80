// The final release of a task record, for tests that do not link task creation: the records
// are the tests' own, so nothing is freed.
#include <quorv/sched.h>
#include <trace/sched.h>

// The tracepoints of task creation this replaces: none fires here.
DEFINE_TRACE(sched_process_fork)

extern "C" void __put_task_struct(task_struct *) {}
