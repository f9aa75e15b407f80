// The boot task: the first task record, current until the scheduler runs others.
#include <quorv/sched.h>

extern "C" {
// The boot task's kernel stack; the entry code starts on its top.
unsigned long init_thread_union[8192 / sizeof(unsigned long)] __attribute__((aligned(8192)));

task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = init_thread_union,
	.usage = ATOMIC_INIT(2),
	.lock_depth = -1,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.comm = "swapper",
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.pi_waiters = PLIST_HEAD_INIT(init_task.pi_waiters),
	.group_leader = &init_task,
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
};
}
