// The per-thread record at the base of every 8 KB kernel stack: the thread flags and the
// preemption count. The image finds it from the stack pointer; the host build through the
// task's stack pointer, since host threads run on stacks of their own.
#pragma once

#include <asm/layout.h>
#include <quorv/sched.h>
#include <quorv/types.h>
#include <stddef.h>

// Thread flag bits (the flags word is changed with atomic bit operations).
#define THR_MEMDIE 16  // chosen by the OOM killer: may allocate below the watermarks
#define THR_LAZY_MMU_UPDATES 27  // switched out inside a lazy MMU section

extern "C" {
struct exec_domain;

// The leading fields; the memory and entry code add the ones that follow preempt_count.
struct thread_info {
	task_struct *task;
	struct exec_domain *exec_domain;
	unsigned long flags;  // THR_* bits
	u32 status;
	u32 cpu;
	int preempt_count;
};
static_assert(offsetof(thread_info, flags) == 8 && offsetof(thread_info, status) == 12 &&
	      offsetof(thread_info, cpu) == 16 && offsetof(thread_info, preempt_count) == 20);
}

inline thread_info *task_thread_info(task_struct *task) { return (thread_info *)task->stack; }

inline thread_info *current_thread_info(void)
{
#ifdef QUORV_IMAGE
	unsigned long sp;
	__asm__("movl %%esp, %0" : "=r"(sp));
	return (thread_info *)(sp & ~(unsigned long)(THREAD_SIZE - 1));
#else
	return task_thread_info(current);
#endif
}
