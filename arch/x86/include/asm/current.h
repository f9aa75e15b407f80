// The task this CPU runs. The image reads it inline from this CPU's per-CPU slot through the
// per-CPU segment, so that it is right on any stack; modules call get_current instead (the
// image exports it, not the per-CPU slot), and the host build calls its stand-in, which tests
// set.
#pragma once

#include <quorv/percpu.h>

extern "C" {
struct task_struct;

// The task each CPU runs; switched by __switch_to.
DECLARE_PER_CPU(task_struct *, current_task);

task_struct *get_current(void);
}

#if defined(QUORV_IMAGE) && !defined(MODULE)
inline task_struct *this_cpu_current_task(void)
{
	task_struct *t;
	__asm__("movl %%fs:%1, %0" : "=r"(t) : "m"(per_cpu__current_task));
	return t;
}
#define current this_cpu_current_task()
#else
#define current get_current()
#endif
