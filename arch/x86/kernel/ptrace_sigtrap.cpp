// The SIGTRAP of a debug trap or a stepped system call, with the task's fault record.
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <quorv/ptrace.h>
#include <quorv/signal.h>
#include <quorv/string.h>

extern "C" void send_sigtrap(task_struct *tsk, pt_regs *regs, int error_code, int si_code)
{
	tsk->thread.trap_no = 1;
	tsk->thread.error_code = error_code;

	bool user = (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
	siginfo_t info;
	memset(&info, 0, sizeof(info));
	info.si_signo = SIGTRAP;
	info.si_code = __SI_FAULT | si_code;
	info.si_addr = user ? (void __user *)regs->ip : nullptr;
	force_sig_info(SIGTRAP, &info, tsk);
}
