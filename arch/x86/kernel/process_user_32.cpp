// User tasks on the 32-bit processor: the fresh register image of an exec, the fork, vfork,
// clone and execve calls that take the caller's frame, and the randomised stack and heap.
#include <asm/i387.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <quorv/binfmts.h>
#include <quorv/bitops.h>
#include <quorv/err.h>
#include <quorv/mm.h>
#include <quorv/namei.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>
#include <quorv/ve.h>

extern "C" {
void start_thread(pt_regs *regs, unsigned long new_ip, unsigned long new_sp)
{
	regs->fs = 0;
	regs->gs = 0;
	current_thread_info()->addr_limit = USER_ADDR_LIMIT;
	regs->ds = __USER_DS;
	regs->es = __USER_DS;
	regs->ss = __USER_DS;
	regs->cs = __USER_CS;
	regs->ip = new_ip;
	regs->sp = new_sp;
	// A fresh image starts without FPU state.
	free_thread_xstate(current);
	current->flags &= ~TASKF_USED_MATH;
}

int sys_fork(pt_regs *regs) { return (int)do_fork(SIGCHLD, regs->sp, regs, 0, nullptr, nullptr); }

int sys_vfork(pt_regs *regs)
{
	return (int)do_fork(FORK_WAIT_RELEASE | FORK_SHARE_MM | SIGCHLD, regs->sp, regs, 0, nullptr, nullptr);
}

long sys_clone(pt_regs *regs)
{
	unsigned long clone_flags = regs->bx;
	unsigned long newsp = regs->cx;
	int __user *parent_tidptr = (int __user *)regs->dx;
	int __user *child_tidptr = (int __user *)regs->di;
	if (!newsp)
		newsp = regs->sp;
	return do_fork(clone_flags, newsp, regs, 0, parent_tidptr, child_tidptr);
}

long sys_execve(pt_regs *regs)
{
	char *filename = getname((const char __user *)regs->bx);
	long error = PTR_ERR(filename);
	if (IS_ERR(filename))
		return error;
	error = do_execve(filename, (const char __user *const __user *)regs->cx,
			  (const char __user *const __user *)regs->dx, regs);
	// Every register was replaced: the return must restore them all.
	if (error == 0)
		set_bit(THR_IRET, &current_thread_info()->flags);
	putname(filename);
	return error;
}

unsigned long arch_align_stack(unsigned long sp)
{
	if (!(current->personality & ADDR_NO_RANDOMIZE) && get_exec_env()->_randomize_va_space)
		sp -= get_random_int() % 8192;
	return sp & ~0xfUL;
}

unsigned long arch_randomize_brk(mm_struct *mm)
{
	unsigned long range_end = mm->brk + 0x02000000;
	unsigned long ret = randomize_range(mm->brk, range_end, 0);
	return ret ? ret : mm->brk;
}
}
