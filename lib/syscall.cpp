// The system call a task is in, read from its user-entry frame; another task must stay off
// the CPU while the frame is read.
#include <asm/ptrace.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/syscall.h>

extern "C" {

int collect_syscall(task_struct *target, long *callno, unsigned long args[6], unsigned int maxargs,
		    unsigned long *sp, unsigned long *pc)
{
	if (!target->stack)
		return -EAGAIN;
	const pt_regs *regs = task_pt_regs(target);
	*sp = regs->sp;
	*pc = regs->ip;
	*callno = (long)regs->orig_ax;
	// bx, cx, dx, si, di, bp lead the frame in argument order.
	if (*callno != -1L && maxargs > 0)
		memcpy(args, &regs->bx, maxargs * sizeof(unsigned long));
	return 0;
}

int task_current_syscall(task_struct *target, long *callno, unsigned long args[6], unsigned int maxargs,
			 unsigned long *sp, unsigned long *pc)
{
	if (maxargs > 6)
		return -EINVAL;
	if (target == current)
		return collect_syscall(target, callno, args, maxargs, sp, pc);

	long state = READ_ONCE(target->state);
	if (state == TASK_RUNNING)
		return -EAGAIN;
	unsigned long ncsw = wait_task_inactive(target, state);
	if (!ncsw || collect_syscall(target, callno, args, maxargs, sp, pc) ||
	    wait_task_inactive(target, state) != ncsw)
		return -EAGAIN;
	return 0;
}
}
