// The stack walker: it reports each kernel-text address found on a stack through a set of
// call-backs, so that one walk serves printed and saved traces.
#pragma once

#include <asm/thread_info.h>

extern "C" {
struct pt_regs;
struct task_struct;
struct thread_info;

struct stacktrace_ops {
	void (*warning)(void *data, const char *msg);
	void (*warning_symbol)(void *data, const char *msg, unsigned long symbol);
	// reliable: the address sits in the return slot of the frame-pointer chain.
	void (*address)(void *data, unsigned long address, int reliable);
	// Entering another stack (an interrupt stack); a negative result stops the walk.
	int (*stack)(void *data, const char *name);
};

extern const stacktrace_ops print_trace_ops;

void dump_trace(task_struct *task, pt_regs *regs, unsigned long *stack, unsigned long bp,
		const stacktrace_ops *ops, void *data);
// Walks one stack area from stack; returns the frame pointer reached.
unsigned long print_context_stack(thread_info *tinfo, unsigned long *stack, unsigned long bp,
				  const stacktrace_ops *ops, void *data, unsigned long *end);
}

// The thread record at the base of the 8192-byte stack area that holds sp. Host test threads
// run on stacks of their own: there only the task's own stack area is a kernel stack.
inline thread_info *stack_thread_info(task_struct *task, const void *sp)
{
#ifdef QUORV_IMAGE
	return (thread_info *)((unsigned long)sp & ~(THREAD_SIZE - 1UL));
#else
	unsigned long base = (unsigned long)task->stack;
	return (unsigned long)sp - base < THREAD_SIZE ? (thread_info *)base : nullptr;
#endif
}
