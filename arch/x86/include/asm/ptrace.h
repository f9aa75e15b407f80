// The saved register frame every entry builds on the kernel stack; the user-mode entry's
// frame lies just below the top 8 bytes of the task's stack.
#pragma once

#include <asm/thread_info.h>
#include <quorv/sched.h>
#include <stddef.h>

extern "C" {
struct pt_regs {
	unsigned long bx;  // bx..bp: system-call arguments 1 to 6
	unsigned long cx;
	unsigned long dx;
	unsigned long si;
	unsigned long di;
	unsigned long bp;
	unsigned long ax;  // call number on entry, result on exit
	unsigned long ds;
	unsigned long es;
	unsigned long fs;
	unsigned long gs;
	unsigned long orig_ax;  // call number; negative for interrupts and exceptions
	unsigned long ip;
	unsigned long cs;
	unsigned long flags;
	unsigned long sp;
	unsigned long ss;
};
static_assert(sizeof(pt_regs) == 68);
static_assert(offsetof(pt_regs, ax) == 24 && offsetof(pt_regs, orig_ax) == 44 &&
	      offsetof(pt_regs, ip) == 48 && offsetof(pt_regs, sp) == 60 && offsetof(pt_regs, ss) == 64);
}

inline pt_regs *task_pt_regs(task_struct *task)
{
	return (pt_regs *)((char *)task->stack + THREAD_SIZE - 8) - 1;
}
