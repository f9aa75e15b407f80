// Stopping a tracee for its tracer: at a signal, a system call or a process event.
#include <quorv/cred.h>
#include <quorv/freezer.h>
#include <quorv/mm.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>

namespace {

// A tracee must not stop when nobody would see it: untraced by now, or caught in a core
// dump its own tracer takes part in.
bool may_ptrace_stop(void)
{
	task_struct *me = current;
	if (!me->ptrace)
		return false;
	if (me->mm && me->mm->core_state && me->mm == me->parent->mm)
		return false;
	return true;
}

}  // namespace

extern "C" {

void ptrace_stop(int exit_code, int clear_code, siginfo_t *info)
{
	task_struct *me = current;
	if (me->signal->group_stop_count > 0)
		--me->signal->group_stop_count;
	me->last_siginfo = info;
	me->exit_code = exit_code;
	__set_current_state(TASK_TRACED);
	spin_unlock_irq(&me->sighand->siglock);

	read_lock(&tasklist_lock);
	if (may_ptrace_stop()) {
		do_notify_parent_cldstop(me, CLD_TRAPPED);
		read_unlock(&tasklist_lock);
		schedule();
	} else {
		__set_current_state(TASK_RUNNING);
		if (clear_code)
			me->exit_code = 0;
		read_unlock(&tasklist_lock);
	}
	try_to_freeze();

	spin_lock_irq(&me->sighand->siglock);
	me->last_siginfo = nullptr;
	// Only ever sets the flag: a signal queued while we slept must not be missed.
	recalc_sigpending_tsk(me);
}

void ptrace_notify(int exit_code)
{
	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	siginfo_t info;
	memset(&info, 0, sizeof(info));
	info.si_signo = SIGTRAP;
	info.si_code = exit_code;
	info.si_pid = task_pid_vnr(current);
	info.si_uid = current->cred->uid;

	spin_lock_irq(&current->sighand->siglock);
	ptrace_stop(exit_code, 1, &info);
	spin_unlock_irq(&current->sighand->siglock);
}

}  // extern "C"
