// The delivery side of signals: the loop the return-to-user path runs before it builds a signal
// frame, with the group stop, the default actions and the reports to the parent on the way.
#include <asm/ptrace.h>
#include <quorv/bug.h>
#include <quorv/coredump.h>
#include <quorv/cred.h>
#include <quorv/exit.h>
#include <quorv/freezer.h>
#include <quorv/printk.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>

namespace {
void print_fatal_signal(pt_regs *regs, int signr)
{
	printk("%s/%d: potentially unexpected fatal signal %d.\n", current->comm, current->pid, signr);
	if (regs) {
		printk("code at %08lx: ", regs->ip);
		for (int i = 0; i < 16; i++) {
			unsigned char insn;
			if (copy_from_user(&insn, (const unsigned char __user *)regs->ip + i, 1))
				break;
			printk("%02x ", insn);
		}
		printk("\n");
		show_regs(regs);
	}
}

// Reports a pending stop or continue of the group to the leader's parent; siglock is dropped.
void report_group_change(signal_struct *signal, sighand_struct *sighand)
{
	int why = (signal->flags & SIGGRP_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
	signal->flags &= ~(SIGGRP_REPORT_STOPPED | SIGGRP_REPORT_CONTINUED);
	spin_unlock_irq(&sighand->siglock);
	read_lock(&tasklist_lock);
	do_notify_parent_cldstop(current->group_leader, why);
	read_unlock(&tasklist_lock);
}
}  // namespace

extern "C" {
int do_signal_stop(int signr)
{
	task_struct *me = current;
	signal_struct *sig = me->signal;

	if (!sig->group_stop_count) {
		// A SIGCONT or SIGKILL since the dequeue cancelled the stop; an exiting group stops never.
		if (!(sig->flags & SIGGRP_STOP_DEQUEUED) || (sig->flags & SIGGRP_EXITING) || sig->group_exit_task)
			return 0;
		sig->group_exit_code = signr;
		sig->group_stop_count = 1;
		for (task_struct *t = next_thread(me); t != me; t = next_thread(t)) {
			BUG_ON(t->ve_task_info.owner_env != me->ve_task_info.owner_env);
			if (!(t->flags & TASKF_EXITING) && !task_is_stopped_or_traced(t)) {
				sig->group_stop_count++;
				signal_wake_up(t, 0);
			}
		}
	}

	int notify = (sig->group_stop_count == 1 || me->ptrace) ? CLD_STOPPED : 0;
	if (sig->group_stop_count) {
		if (!--sig->group_stop_count)
			sig->flags = SIGGRP_STOPPED;
		me->exit_code = sig->group_exit_code;
		__set_current_state(__TASK_STOPPED | TASK_WAKEKILL);
	}
	spin_unlock_irq(&me->sighand->siglock);

	if (notify) {
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(me, notify);
		read_unlock(&tasklist_lock);
	}

	me->stopped_state = 1;
	schedule();
	me->stopped_state = 0;
	// Continued while the system freezes: park before going on.
	try_to_freeze();

	me->exit_code = 0;
	return 1;
}

// A traced task stops for its tracer with the signal; the tracer's choice comes back in
// exit_code: 0 cancels it, another number replaces it. siglock is held throughout.
int ptrace_signal(int signr, siginfo_t *info)
{
	task_struct *me = current;
	ptrace_stop(signr, 0, info);
	signr = me->exit_code;
	if (!signr)
		return 0;
	me->exit_code = 0;
	if (signr != info->si_signo) {
		task_struct *tracer = me->parent;
		info->si_signo = signr;
		info->si_errno = 0;
		info->si_code = SI_USER;
		rcu_read_lock();
		info->si_pid = task_pid_vnr(tracer);
		info->si_uid = tracer->real_cred ? tracer->real_cred->uid : 0;
		rcu_read_unlock();
	}
	// A signal the task now blocks waits in its private queue.
	if (sigismember(&me->blocked, signr)) {
		send_signal(signr, info, me, 0);
		return 0;
	}
	return signr;
}

int get_signal_to_deliver(siginfo_t *info, k_sigaction *return_ka, pt_regs *regs, void *cookie)
{
	(void)cookie;  // the architecture's restart data; nothing here needs it
	task_struct *me = current;
	sighand_struct *sighand = me->sighand;
	signal_struct *signal = me->signal;
	int signr;

relock:
	// Parking here, outside the lock, lets a stop or a kill that came meanwhile be seen after.
	try_to_freeze();
	spin_lock_irq(&sighand->siglock);
	if (signal->flags & (SIGGRP_REPORT_STOPPED | SIGGRP_REPORT_CONTINUED)) {
		report_group_change(signal, sighand);
		goto relock;
	}

	for (;;) {
		if (signal->group_stop_count > 0 && do_signal_stop(0))
			goto relock;

		signr = dequeue_signal(me, &me->blocked, info);
		if (!signr)
			break;
		if (me->ptrace && signr != SIGKILL) {
			signr = ptrace_signal(signr, info);
			if (!signr)
				continue;
		}

		k_sigaction *ka = &sighand->action[signr - 1];
		if (ka->sa.sa_handler == SIG_IGN)
			continue;
		if (ka->sa.sa_handler != SIG_DFL) {
			*return_ka = *ka;
			if (ka->sa.sa_flags & SA_RESETHAND)
				ka->sa.sa_handler = SIG_DFL;
			break;
		}

		if (sig_kernel_ignore(signr))
			continue;
		// A namespace init ignores what it does not handle, apart from the two it cannot.
		if ((signal->flags & SIGGRP_INIT_PROTECTED) && !sig_kernel_only(signr))
			continue;

		if (sig_kernel_stop(signr)) {
			// Terminal stops do not stop an orphaned process group: nobody could continue it.
			if (signr != SIGSTOP) {
				spin_unlock_irq(&sighand->siglock);
				if (is_current_pgrp_orphaned())
					goto relock;
				spin_lock_irq(&sighand->siglock);
			}
			if (do_signal_stop(info->si_signo))
				goto relock;
			continue;
		}

		spin_unlock_irq(&sighand->siglock);
		me->flags |= TASKF_KILLED_BY_SIGNAL;
		if (sig_kernel_coredump(signr)) {
			if (print_fatal_signals)
				print_fatal_signal(regs, signr);
			do_coredump(signr, signr, regs);
		}
		do_group_exit(signr);
	}
	spin_unlock_irq(&sighand->siglock);
	return signr;
}
}
