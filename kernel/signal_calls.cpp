// The signal calls of the calling task: handlers, the blocked mask, the pending set, waiting
// for signals, the alternate stack and the restart of interrupted calls.
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>
#include <quorv/uaccess.h>

namespace {

// Whether the new action makes the signal ignored (it is then dropped from every queue).
bool handler_ignores(const k_sigaction *ka, int sig)
{
	return ka->sa.sa_handler == SIG_IGN || (ka->sa.sa_handler == SIG_DFL && sig_kernel_ignore(sig));
}

bool on_alt_stack(unsigned long sp)
{
	return sp > current->sas_ss_sp && sp - current->sas_ss_sp <= current->sas_ss_size;
}

}  // namespace

extern "C" {

int do_sigaction(int sig, k_sigaction *act, k_sigaction *oact)
{
	if (!valid_signal(sig) || sig < 1 || (act && sig_kernel_only(sig)))
		return -EINVAL;

	task_struct *t = current;
	sighand_struct *sighand = t->sighand;
	k_sigaction *k = &sighand->action[sig - 1];

	spin_lock_irq(&sighand->siglock);
	if (oact)
		*oact = *k;
	if (act) {
		sigdelsetmask(&act->sa.sa_mask, SIG_KERNEL_ONLY_MASK);
		*k = *act;
		if (handler_ignores(act, sig)) {
			// Pending instances go now, blocked or not, in every thread of the group.
			sigset_t mask;
			sigemptyset(&mask);
			sigaddset(&mask, sig);
			rm_from_queue_full(&mask, &t->signal->shared_pending);
			task_struct *th = t;
			do {
				BUG_ON(th->ve_task_info.owner_env != t->ve_task_info.owner_env);
				rm_from_queue_full(&mask, &th->pending);
				recalc_sigpending_tsk(th);
				th = next_thread(th);
			} while (th != t);
		}
	}
	spin_unlock_irq(&sighand->siglock);
	return 0;
}

int sigprocmask(int how, sigset_t *set, sigset_t *oldset)
{
	task_struct *t = current;
	int error = 0;
	spin_lock_irq(&t->sighand->siglock);
	if (oldset)
		*oldset = t->blocked;
	switch (how) {
	case SIG_BLOCK:
		sigorsets(&t->blocked, &t->blocked, set);
		break;
	case SIG_UNBLOCK:
		sigandnsets(&t->blocked, &t->blocked, set);
		break;
	case SIG_SETMASK:
		t->blocked = *set;
		break;
	default:
		error = -EINVAL;
	}
	recalc_sigpending();
	spin_unlock_irq(&t->sighand->siglock);
	return error;
}

long do_sigpending(void __user *set, unsigned long sigsetsize)
{
	if (sigsetsize > sizeof(sigset_t))
		return -EINVAL;
	sigset_t pending;
	spin_lock_irq(&current->sighand->siglock);
	sigorsets(&pending, &current->pending.signal, &current->signal->shared_pending.signal);
	spin_unlock_irq(&current->sighand->siglock);
	// Only what is both pending and blocked (anything else would have been delivered).
	pending.sig[0] &= current->blocked.sig[0];
	pending.sig[1] &= current->blocked.sig[1];
	return copy_to_user(set, &pending, sigsetsize) ? -EFAULT : 0;
}

int do_sigaltstack(const stack_t __user *uss, stack_t __user *uoss, unsigned long sp)
{
	task_struct *t = current;
	stack_t oss;
	oss.ss_sp = (void __user *)t->sas_ss_sp;
	oss.ss_size = t->sas_ss_size;
	oss.ss_flags = !t->sas_ss_size ? SS_DISABLE : on_alt_stack(sp) ? SS_ONSTACK : 0;

	if (uss) {
		stack_t ss;
		if (!access_ok(VERIFY_READ, uss, sizeof(ss)) || copy_from_user(&ss, uss, sizeof(ss)))
			return -EFAULT;
		if (on_alt_stack(sp))
			return -EPERM;
		if (ss.ss_flags != 0 && ss.ss_flags != SS_ONSTACK && ss.ss_flags != SS_DISABLE)
			return -EINVAL;
		if (ss.ss_flags == SS_DISABLE) {
			ss.ss_size = 0;
			ss.ss_sp = nullptr;
		} else if (ss.ss_size < MINSIGSTKSZ) {
			return -ENOMEM;
		}
		t->sas_ss_sp = (unsigned long)ss.ss_sp;
		t->sas_ss_size = ss.ss_size;
	}

	if (uoss) {
		if (!access_ok(VERIFY_WRITE, uoss, sizeof(oss)) || copy_to_user(uoss, &oss, sizeof(oss)))
			return -EFAULT;
	}
	return 0;
}

long do_no_restart_syscall(restart_block *param)
{
	(void)param;
	return -EINTR;
}

long sys_restart_syscall(void)
{
	restart_block *rb = &current_thread_info()->restart_block;
	// A task whose call was never interrupted has no restart function: the call ends with -EINTR.
	if (!rb->fn)
		return do_no_restart_syscall(rb);
	return rb->fn(rb);
}

long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	k_sigaction new_sa, old_sa;
	if (act && copy_from_user(&new_sa.sa, act, sizeof(new_sa.sa)))
		return -EFAULT;
	int ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (!ret && oact && copy_to_user(oact, &old_sa.sa, sizeof(old_sa.sa)))
		return -EFAULT;
	return ret;
}

long sys_signal(int sig, __sighandler_t handler)
{
	k_sigaction new_sa, old_sa;
	new_sa.sa.sa_handler = handler;
	new_sa.sa.sa_flags = SA_RESETHAND | SA_NODEFER;
	new_sa.sa.sa_restorer = nullptr;
	sigemptyset(&new_sa.sa.sa_mask);
	int ret = do_sigaction(sig, &new_sa, &old_sa);
	return ret ? ret : (long)(unsigned long)old_sa.sa.sa_handler;
}

long sys_rt_sigprocmask(int how, sigset_t __user *set, sigset_t __user *oset, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t old_set;
	if (set) {
		sigset_t new_set;
		if (copy_from_user(&new_set, set, sizeof(new_set)))
			return -EFAULT;
		sigdelsetmask(&new_set, SIG_KERNEL_ONLY_MASK);
		int error = sigprocmask(how, &new_set, &old_set);
		if (error)
			return error;
	} else if (oset) {
		spin_lock_irq(&current->sighand->siglock);
		old_set = current->blocked;
		spin_unlock_irq(&current->sighand->siglock);
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

long sys_sigprocmask(int how, old_sigset_t __user *set, old_sigset_t __user *oset)
{
	old_sigset_t old_set = current->blocked.sig[0];
	if (set) {
		old_sigset_t new_set;
		if (copy_from_user(&new_set, set, sizeof(new_set)))
			return -EFAULT;
		new_set &= ~SIG_KERNEL_ONLY_MASK;
		spin_lock_irq(&current->sighand->siglock);
		old_set = current->blocked.sig[0];
		int error = 0;
		switch (how) {
		case SIG_BLOCK:
			sigaddsetmask(&current->blocked, new_set);
			break;
		case SIG_UNBLOCK:
			sigdelsetmask(&current->blocked, new_set);
			break;
		case SIG_SETMASK:
			current->blocked.sig[0] = new_set;
			break;
		default:
			error = -EINVAL;
		}
		recalc_sigpending();
		spin_unlock_irq(&current->sighand->siglock);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

long sys_sgetmask(void) { return (long)current->blocked.sig[0]; }

long sys_ssetmask(int newmask)
{
	spin_lock_irq(&current->sighand->siglock);
	long old = (long)current->blocked.sig[0];
	siginitset(&current->blocked, (unsigned long)newmask & ~SIG_KERNEL_ONLY_MASK);
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
	return old;
}

long sys_rt_sigpending(sigset_t __user *set, size_t sigsetsize) { return do_sigpending(set, sigsetsize); }

long sys_sigpending(old_sigset_t __user *set) { return do_sigpending(set, sizeof(*set)); }

long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t newset;
	if (copy_from_user(&newset, unewset, sizeof(newset)))
		return -EFAULT;
	sigdelsetmask(&newset, SIG_KERNEL_ONLY_MASK);

	spin_lock_irq(&current->sighand->siglock);
	current->saved_sigmask = current->blocked;
	current->blocked = newset;
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);

	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	current_thread_info()->status |= THS_RESTORE_SIGMASK;
	set_tsk_sigpending(current);
	return -ERESTARTNOHAND;
}

long sys_pause(void)
{
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	return -ERESTARTNOHAND;
}

long sys_rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo, const struct timespec __user *uts,
			 size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t these;
	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	sigdelsetmask(&these, SIG_KERNEL_ONLY_MASK);
	// Everything but the awaited signals stays blocked for the dequeue.
	sigset_t wait_mask;
	wait_mask.sig[0] = ~these.sig[0];
	wait_mask.sig[1] = ~these.sig[1];

	timespec ts;
	if (uts) {
		if (copy_from_user(&ts, uts, sizeof(ts)))
			return -EFAULT;
		if (ts.tv_nsec >= 1000000000L || ts.tv_nsec < 0 || ts.tv_sec < 0)
			return -EINVAL;
	}

	task_struct *t = current;
	siginfo_t info;
	long timeout = MAX_SCHEDULE_TIMEOUT;
	spin_lock_irq(&t->sighand->siglock);
	int sig = dequeue_signal(t, &wait_mask, &info);
	if (!sig) {
		timeout = 0x7fffffffL;
		if (uts) {
			timeout = (long)timespec_to_jiffies(&ts);
			if (ts.tv_sec || ts.tv_nsec)
				timeout++;
		}
		if (timeout) {
			t->real_blocked = t->blocked;
			sigandnsets(&t->blocked, &t->blocked, &these);
			recalc_sigpending();
			spin_unlock_irq(&t->sighand->siglock);

			timeout = schedule_timeout_interruptible(timeout);

			spin_lock_irq(&t->sighand->siglock);
			sig = dequeue_signal(t, &wait_mask, &info);
			t->blocked = t->real_blocked;
			sigemptyset(&t->real_blocked);
			recalc_sigpending();
		}
	}
	spin_unlock_irq(&t->sighand->siglock);

	if (sig) {
		if (uinfo && copy_siginfo_to_user(uinfo, &info))
			return -EFAULT;
		return sig;
	}
	return timeout ? -EINTR : -EAGAIN;
}

}  // extern "C"
