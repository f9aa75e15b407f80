// The system-call entry and exit hooks of traced, stepped and secure-computing tasks.
#include <asm/processor-flags.h>
#include <asm/ptrace_arch.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/audit.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/ptrace.h>
#include <quorv/seccomp.h>
#include <quorv/signal.h>
#include <quorv/string.h>
#include <trace/syscall.h>

namespace {

bool thread_flag(int bit) { return test_bit(bit, &current_thread_info()->flags); }

}  // namespace

extern "C" {

void ptrace_report_syscall(pt_regs *)
{
	task_struct *tsk = current;
	if (!(tsk->ptrace & TRACEF_TRACED))
		return;
	ptrace_notify(SIGTRAP | ((tsk->ptrace & TRACEF_SYSGOOD) ? 0x80 : 0));
	// A signal the tracer resumed the task with is delivered as if sent now.
	if (tsk->exit_code) {
		send_sig(tsk->exit_code, tsk, 1);
		tsk->exit_code = 0;
	}
}

long syscall_trace_enter(pt_regs *regs)
{
	bool skip = false;

	// Stepping resumes at the first user instruction after the call.
	if (thread_flag(THR_SINGLESTEP))
		regs->flags |= X86_EFLAGS_TF;
	if (thread_flag(THR_SECCOMP))
		__secure_computing((int)regs->orig_ax);
	if (thread_flag(THR_SYSCALL_EMU)) {
		ptrace_report_syscall(regs);
		skip = true;
	} else if (thread_flag(THR_SYSCALL_TRACE)) {
		ptrace_report_syscall(regs);
	}
	if (thread_flag(THR_SYSCALL_TRACEPOINT))
		trace_sys_enter(regs, (long)regs->orig_ax);
	if (current->audit_context)
		audit_syscall_entry(AUDIT_ARCH_I386, (int)regs->orig_ax, regs->bx, regs->cx, regs->dx, regs->si);
	// The tracer may have changed the call number.
	return skip ? -1L : (long)regs->orig_ax;
}

void syscall_trace_leave(pt_regs *regs)
{
	if (current->audit_context)
		audit_syscall_exit((long)regs->ax >= 0 ? 1 : 2, (long)regs->ax);
	if (thread_flag(THR_SYSCALL_TRACEPOINT))
		trace_sys_exit(regs, (long)regs->ax);
	if (thread_flag(THR_SYSCALL_TRACE))
		ptrace_report_syscall(regs);
	// A stepped system call reports its step trap after the call.
	if (thread_flag(THR_SINGLESTEP) && !thread_flag(THR_SYSCALL_EMU) && (current->ptrace & TRACEF_TRACED))
		send_sigtrap(current, regs, 0, TRAP_BRKPT);
}

void syscall_get_arguments(task_struct *, pt_regs *regs, unsigned int i, unsigned int n,
			   unsigned long *args)
{
	BUG_ON(i + n > 6);
	memcpy(args, &regs->bx + i, n * sizeof(args[0]));
}

}
