// The fork, vfork, clone and execve calls, which take the caller's saved frame.
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <quorv/binfmts.h>
#include <quorv/bitops.h>
#include <quorv/err.h>
#include <quorv/namei.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

extern "C" {
// Unpacks the caller's saved registers into arguments for do_fork and do_execve. Fork and vfork
// start the child on the caller's stack pointer, while clone takes flags, stack and thread-id
// pointers from registers.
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
	// Zero selects the caller's stack. The TLS descriptor in si is not read here: copy_thread
	// takes it from the copied frame.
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
	// The name is released whether or not the exec succeeded.
	putname(filename);
	return error;
}
}
