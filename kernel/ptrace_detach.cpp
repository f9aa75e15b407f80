// Undoing the tracer-tracee links: detaching, the tracer's exit and the reaping of a tracee.
#include <quorv/exit.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {

// The killable stop a tracee goes back to when its group is stopped.
constexpr long STOPPED_STATE = __TASK_STOPPED | TASK_WAKEKILL;

// A stopped tracee leaves the traced state: back to the group stop it belongs to, or running.
void ptrace_untrace(task_struct *child)
{
	spin_lock(&child->sighand->siglock);
	if (child->state & __TASK_TRACED) {
		signal_struct *sig = child->signal;
		if ((sig->flags & SIGGRP_STOPPED) || sig->group_stop_count)
			child->state = STOPPED_STATE;
		else
			signal_wake_up(child, 1);
	}
	spin_unlock(&child->sighand->siglock);
}

bool ignoring_children(sighand_struct *sighand)
{
	spin_lock(&sighand->siglock);
	k_sigaction *ka = &sighand->action[SIGCHLD - 1];
	bool ignore = ka->sa.sa_handler == SIG_IGN || (ka->sa.sa_flags & SA_NOCLDWAIT);
	spin_unlock(&sighand->siglock);
	return ignore;
}

}  // namespace

extern "C" {

void __ptrace_unlink(task_struct *child)
{
	BUG_ON(!child->ptrace);
	child->ptrace = 0;
	child->parent = child->real_parent;
	list_del_init(&child->ptrace_entry);
	if (child->state & __TASK_TRACED)
		ptrace_untrace(child);
}

// Called with tasklist_lock held for writing; true when the caller must release the child.
bool __ptrace_detach(task_struct *tracer, task_struct *p)
{
	__ptrace_unlink(p);
	if (p->exit_state != EXIT_ZOMBIE)
		return false;
	if (!task_detached(p) && thread_group_empty(p)) {
		if (!same_thread_group(p->real_parent, tracer)) {
			do_notify_parent(p, p->exit_signal);
		} else if (ignoring_children(tracer->sighand)) {
			__wake_up_parent(p, tracer);
			p->exit_signal = -1;
		}
	}
	if (task_detached(p)) {
		p->exit_state = EXIT_DEAD;
		return true;
	}
	return false;
}

void exit_ptrace(task_struct *tracer)
{
	LIST_HEAD(ptrace_dead);
	write_lock_irq(&tasklist_lock);
	while (!list_empty(&tracer->ptraced)) {
		task_struct *p = container_of(tracer->ptraced.next, task_struct, ptrace_entry);
		if (__ptrace_detach(tracer, p))
			list_add(&p->ptrace_entry, &ptrace_dead);
	}
	write_unlock_irq(&tasklist_lock);
	BUG_ON(!list_empty(&tracer->ptraced));
	while (!list_empty(&ptrace_dead)) {
		task_struct *p = container_of(ptrace_dead.next, task_struct, ptrace_entry);
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

}  // extern "C"
