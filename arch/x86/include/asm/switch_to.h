// The switch between two tasks' kernel stacks and processor state, and the per-CPU current
// task it keeps. The scheduler's context switch is the only user of switch_to.
#pragma once

#include <asm/current.h>
#include <asm/thread_info.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <stddef.h>

// Thread flags whose state needs the slow part of the switch: for the outgoing task TSC
// access, I/O bitmap, DEBUGCTL and branch-store area; for the incoming one the debug
// registers as well.
#define THR_WORK_CTXSW_PREV                                                                    \
	((1UL << THR_NOTSC) | (1UL << THR_IO_BITMAP) | (1UL << THR_DEBUGCTLMSR) | (1UL << THR_DS_AREA_MSR))
#define THR_WORK_CTXSW_NEXT (THR_WORK_CTXSW_PREV | (1UL << THR_DEBUG))
static_assert(THR_WORK_CTXSW_PREV == 0x6410000 && THR_WORK_CTXSW_NEXT == 0x6610000);

extern "C" {
struct tss_struct;

// Runs on next's stack: saves prev's lazy FPU state, loads next's kernel stack top, TLS
// descriptors and, when either task needs it, the debug, TSC and I/O-bitmap state. Returns prev.
task_struct *__switch_to(task_struct *prev_p, task_struct *next_p);
void __switch_to_xtra(task_struct *prev_p, task_struct *next_p, tss_struct *tss);
// Calls __switch_to(EAX, EDX) with stack arguments and returns to the address pushed
// before the jump, with prev in EAX.
void __switch_to_asm(void);
// Where a new task first runs (its saved thread.ip); EAX holds the task switched away from.
void ret_from_fork(void);
// The first code of a kernel thread: calls EBX with the argument EDX, then do_exit.
void kernel_thread_helper(void);
}

#ifdef QUORV_IMAGE
#include <asm/paravirt.h>

// Opens the paravirtual guests' batch of the switch, before the address space changes; the
// end of __switch_to closes it.
#define switch_to_prepare(prev) arch_start_context_switch(prev)

// Saves flags and frame pointer on prev's stack, records prev's stack pointer and resume
// address, moves to next's stack and canary, and lets __switch_to return into next (at its
// own label 1 below, or at ret_from_fork for a new task). `last` is the task that ran on
// this CPU just before the code after the switch resumes.
#define switch_to(prev, next, last)                                                          \
	do {                                                                                 \
		unsigned long ebx, ecx, edx, esi, edi;                                       \
		__asm__ __volatile__("pushfl\n\t"                                            \
				     "pushl %%ebp\n\t"                                       \
				     "movl %%esp, %c[sp](%[prev_p])\n\t"                      \
				     "movl %c[sp](%[next_p]), %%esp\n\t"                      \
				     "movl $1f, %c[ip](%[prev_p])\n\t"                        \
				     "movl %c[canary](%[next_p]), %%ebx\n\t"                  \
				     "movl %%ebx, %%gs:0x14\n\t"                             \
				     "pushl %c[ip](%[next_p])\n\t"                            \
				     "jmp __switch_to_asm\n"                                 \
				     "1:\t"                                                  \
				     "popl %%ebp\n\t"                                        \
				     "popfl\n"                                               \
				     : "=a"(last), "=b"(ebx), "=c"(ecx), "=d"(edx), "=S"(esi), "=D"(edi) \
				     : [prev_p] "a"(prev), [next_p] "d"(next),                   \
				       [sp] "i"(offsetof(task_struct, thread.sp)),           \
				       [ip] "i"(offsetof(task_struct, thread.ip)),           \
				       [canary] "i"(offsetof(task_struct, stack_canary))     \
				     : "memory");                                            \
	} while (0)
#else
// The host build has no stacks to switch: the scheduler's tests record the switch, and the
// caller goes on as next (its current task becomes next).
extern "C" task_struct *host_switch_to(task_struct *prev, task_struct *next);
#define switch_to(prev, next, last) ((last) = host_switch_to((prev), (next)))
#define switch_to_prepare(prev) ((void)(prev))
#endif
