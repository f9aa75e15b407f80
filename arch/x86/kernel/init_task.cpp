// The boot task: the first task record, current until the scheduler runs others.
#include <quorv/sched.h>

extern "C" {
task_struct init_task = {
	.state = TASK_RUNNING,
	.lock_depth = -1,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.comm = "swapper",
	.tasks = LIST_HEAD_INIT(init_task.tasks),
};
}
