// Host stand-in of the idle-task copy, for CPU start-up tests that do not link task creation:
// a zeroed task with its own kernel stack (top 8 bytes below its end, as a copied task's),
// no address space, on the CPU it idles on.
#include <cstdlib>
#include <cstring>

#include <asm/layout.h>
#include <asm/thread_info.h>
#include <quorv/sched.h>

extern "C" task_struct *fork_idle(int cpu)
{
	auto *t = (task_struct *)calloc(1, sizeof(task_struct));
	t->stack = aligned_alloc(THREAD_SIZE, THREAD_SIZE);
	memset(t->stack, 0, THREAD_SIZE);
	t->thread.sp0 = (unsigned long)t->stack + THREAD_SIZE - 8;
	t->thread.sp = t->thread.sp0;
	task_thread_info(t)->cpu = (u32)cpu;
	return t;
}
