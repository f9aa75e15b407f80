// The boot task: the first task record, current until the scheduler runs others.
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <quorv/cred.h>
#include <quorv/mm.h>
#include <quorv/sched.h>

extern "C" {
// The boot task's kernel stack with its thread record and the stack-end marker at the base;
// the entry code starts on its top.
union thread_union {
	struct {
		thread_info info;
		unsigned long stack_end;
	} base;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};
static_assert(sizeof(thread_union) == THREAD_SIZE);

extern task_struct init_task;
thread_union init_thread_union __attribute__((aligned(THREAD_SIZE))) = {
	.base = {
		.info = {.task = &init_task, .addr_limit = KERNEL_ADDR_LIMIT},
		.stack_end = STACK_END_MAGIC,
	},
};

task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = &init_thread_union,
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
	.thread = {
		.sp0 = (unsigned long)&init_thread_union + THREAD_SIZE,
		.sysenter_cs = __KERNEL_CS,
	},
	.real_cred = &init_cred,
	.cred = &init_cred,
	.active_mm = &init_mm,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
};
}
