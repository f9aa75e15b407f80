// System calls: the handler of unused numbers, and reading the system call another task is
// blocked in (for /proc/PID/syscall).
#pragma once

extern "C" {
struct task_struct;

// -ENOSYS: the handler of call numbers that have no system call.
long sys_ni_syscall(void);

// Call number (-1 outside a system call), up to maxargs (at most 6) arguments, user stack
// and instruction pointer of a task that is not running; 0, -EINVAL or -EAGAIN.
int task_current_syscall(task_struct *target, long *callno, unsigned long args[6], unsigned int maxargs,
			 unsigned long *sp, unsigned long *pc);
// Reads them from the task's user-entry frame.
int collect_syscall(task_struct *target, long *callno, unsigned long args[6], unsigned int maxargs,
		    unsigned long *sp, unsigned long *pc);
}
