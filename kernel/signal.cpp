// Signals: the pending queues of a thread and of its group, sending with the job-control side
// effects, the choice of the thread that takes a group signal, dequeueing, and the death and
// stop notifications to the parent.
#include <quorv/audit.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/export.h>
#include <quorv/freezer.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/wait.h>
#include <trace/sched.h>

// The signal-sending tracepoint fired below.
DEFINE_TRACE(sched_signal_send)

extern "C" {
int print_fatal_signals;
}

namespace {
kmem_cache *sigqueue_cachep;

// "print-fatal-signals=": report core-dumping signals that kill a task.
int setup_print_fatal_signals(char *str)
{
	// Stores the number that follows the equals sign; the returned 1 tells the boot code that the
	// option was handled.
	get_option(&str, &print_fatal_signals);
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals);

// Signals count from 1 and the table from 0, so SIGHUP (1) is action[0]. Signal 0 must never get
// here.
__sighandler_t handler_of(task_struct *t, int sig) { return t->sighand->action[sig - 1].sa.sa_handler; }

bool sig_handler_ignored(__sighandler_t handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

// Decides at sending time whether a signal can be dropped. A protected init also drops signals
// left at their default, SIGKILL included, unless they come from an ancestor namespace.
bool sig_ignored(task_struct *t, int sig, bool from_ancestor_ns)
{
	// Blocked signals stay queued: the handler may change before they are unblocked.
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	__sighandler_t handler = handler_of(t, sig);
	bool ignored = sig_handler_ignored(handler, sig) ||
		       ((t->signal->flags & SIGGRP_INIT_PROTECTED) && handler == SIG_DFL && !from_ancestor_ns);
	// A tracer sees even ignored signals.
	return ignored && !t->ptrace;
}

// True when the default action would end the process: the signal is neither ignored nor a stop by
// default, and no handler is set.
bool sig_fatal(task_struct *t, int sig)
{
	return !sig_in_mask(sig, SIG_KERNEL_IGNORE_MASK | SIG_KERNEL_STOP_MASK) && handler_of(t, sig) == SIG_DFL;
}

// The lowest pending signal outside the mask, first word first; SIGKILL goes before all.
int next_signal_in(sigpending *pending, const sigset_t *mask)
{
	// Example: with SIGINT (2) and SIGTERM (15) pending and unblocked, w0 is 0x4002, the lowest
	// set bit is 1 and the result is 2.
	unsigned long w0 = pending->signal.sig[0] & ~mask->sig[0];
	if (w0 & sigmask(SIGKILL))
		return SIGKILL;
	if (w0)
		return __builtin_ctzl(w0) + 1;
	// Bit 0 of the second word is signal _NSIG_BPW + 1. A result of 0 is free to mean nothing
	// pending, as no signal has that number.
	unsigned long w1 = pending->signal.sig[1] & ~mask->sig[1];
	if (w1)
		return __builtin_ctzl(w1) + 1 + _NSIG_BPW;
	return 0;
}

bool has_pending_signals(const sigset_t *signal, const sigset_t *blocked)
{
	return (signal->sig[0] & ~blocked->sig[0]) | (signal->sig[1] & ~blocked->sig[1]);
}

// Running on a CPU right now: with one CPU, only the current task is.
bool task_running_now(task_struct *p) { return task_curr(p); }

// A queue entry for t, counted against the pending limit of t's user (unless overriding)
// and charged to t's beancounter; null when any of them refuses.
sigqueue *__sigqueue_alloc(task_struct *t, gfp_t flags, int override_rlimit)
{
	// Before signals_init has run there is no cache; callers see this as a failed allocation.
	if (!sigqueue_cachep)
		return nullptr;
	// This reference is kept in q->user and dropped by __sigqueue_free.
	user_struct *user = get_uid(t->real_cred->user);
	// Counts first and compares afterwards, so two senders at once cannot both take the last
	// place. With a limit of 5 the fifth entry sees 5 and passes; the sixth sees 6, fails and is
	// taken off again below.
	unsigned long pending = __atomic_add_fetch(&user->sigpending.counter, 1, __ATOMIC_SEQ_CST);
	sigqueue *q = nullptr;
	if (override_rlimit || pending <= task_rlimit(t, RLIMIT_SIGPENDING))
		q = static_cast<sigqueue *>(kmem_cache_alloc(sigqueue_cachep, flags));
	if (q) {
		q->sig_ub = nullptr;
		if (ub_siginfo_charge(q, t->task_bc.task_ub)) {
			kmem_cache_free(sigqueue_cachep, q);
			q = nullptr;
		}
	}
	// Limit, allocation and charge failures all end here, where the count and the user reference
	// are undone together.
	if (!q) {
		__atomic_sub_fetch(&user->sigpending.counter, 1, __ATOMIC_SEQ_CST);
		free_uid(user);
		return nullptr;
	}
	// An entry linked to itself means not queued; send_sigqueue and sigqueue_free test for exactly
	// that.
	INIT_LIST_HEAD(&q->list);
	q->flags = 0;
	q->user = user;
	return q;
}

void __sigqueue_free(sigqueue *q)
{
	// A preallocated entry belongs to whoever called sigqueue_alloc and outlives each delivery.
	// sigqueue_free clears the flag when the entry may really go.
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	__atomic_sub_fetch(&q->user->sigpending.counter, 1, __ATOMIC_SEQ_CST);
	free_uid(q->user);
	ub_siginfo_uncharge(q);
	kmem_cache_free(sigqueue_cachep, q);
}

// Removes the signals of a set from a queue and frees their entries; whether any was pending.
bool rm_from_queue_set(const sigset_t *mask, sigpending *s)
{
	// Only signals that are both pending and in the mask count; with none the list need not be
	// walked.
	sigset_t m;
	m.sig[0] = s->signal.sig[0] & mask->sig[0];
	m.sig[1] = s->signal.sig[1] & mask->sig[1];
	if (sigisemptyset(&m))
		return false;
	sigandnsets(&s->signal, &s->signal, mask);
	list_head *pos = s->list.next;
	while (pos != &s->list) {
		sigqueue *q = container_of(pos, sigqueue, list);
		// Step on before the entry is freed.
		pos = pos->next;
		if (sigismember(mask, q->info.si_signo)) {
			// list_del_init rather than list_del: a preallocated entry survives the free below and
			// must then read as not queued.
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	return true;
}

// Drops the POSIX-timer entries of a queue; a signal stays pending if it was pending without
// a timer entry or has another entry left.
void flush_itimer_queue(sigpending *pending)
{
	sigset_t timer_sigs, keep;
	sigemptyset(&timer_sigs);
	sigemptyset(&keep);
	for (sigqueue *q : list_entries(&pending->list, &sigqueue::list))
		sigaddset(&timer_sigs, q->info.si_signo);
	// Pending without any entry at all: no timer entry can account for it.
	sigandnsets(&keep, &pending->signal, &timer_sigs);
	list_head *pos = pending->list.next;
	while (pos != &pending->list) {
		sigqueue *q = container_of(pos, sigqueue, list);
		pos = pos->next;
		if (q->info.si_code == SI_TIMER) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		} else {
			// An entry from another source keeps its signal pending. SIGALRM queued by both a
			// timer and kill stays; with the timer's entry alone it goes.
			sigaddset(&keep, q->info.si_signo);
		}
	}
	// The whole set is replaced, so the caller must hold the lock that guards the queue, or a bit
	// set meanwhile would be lost.
	pending->signal = keep;
}

// Removes the signals of mask (standard signals only) from a queue; whether any was pending.
bool rm_from_queue(unsigned long mask, sigpending *s)
{
	if (!(s->signal.sig[0] & mask))
		return false;
	sigdelsetmask(&s->signal, mask);
	list_head *pos = s->list.next;
	while (pos != &s->list) {
		sigqueue *q = container_of(pos, sigqueue, list);
		pos = pos->next;
		// The range test comes first because mask covers standard signals; sigmask of a higher
		// number would not name a bit in it.
		if (q->info.si_signo < SIGRTMIN && (mask & sigmask(q->info.si_signo))) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	return true;
}

template <typename F>
void for_each_thread_of(task_struct *p, F fn)
{
	// The thread list is a ring, so p is visited first and the walk ends on returning to it. The
	// function must not unlink the thread it is given.
	task_struct *t = p;
	do {
		fn(t);
		t = next_thread(t);
	} while (t != p);
}

// Takes the first queued siginfo of sig; the signal stays pending if a second one is queued.
void collect_signal(int sig, sigpending *list, siginfo_t *info)
{
	sigqueue *first = nullptr;
	bool more = false;
	for (sigqueue *q : list_entries(&list->list, &sigqueue::list)) {
		if (q->info.si_signo == sig) {
			if (first) {
				more = true;
				break;
			}
			first = q;
		}
	}
	// With two SIGRTMIN entries queued the first call leaves the bit set, so the second is still
	// found; the last one clears it.
	if (!more)
		sigdelset(&list->signal, sig);
	if (first) {
		list_del_init(&first->list);
		// A negative si_code marks information made by a user program, which is copied whole.
		// Otherwise the first 32 bytes are copied and the rest of *info stays as it was.
		memcpy(info, &first->info, first->info.si_code < 0 ? sizeof(siginfo_t) : 32);
		__sigqueue_free(first);
	} else {
		// A signal may be pending with no entry, for example when the allocation failed or SIGKILL
		// was set directly. The receiver then gets its number and zeros.
		memset(info, 0, sizeof(*info));
		info->si_signo = sig;
	}
}

int __dequeue_signal(sigpending *pending, sigset_t *mask, siginfo_t *info)
{
	int sig = next_signal_in(pending, mask);
	if (!sig)
		return 0;
	// The notifier set by block_all_signals may veto the delivery by returning 0. The signal stays
	// queued and the caller is told there is none.
	if (current->notifier && sigismember(current->notifier_mask, sig)) {
		if (!current->notifier(current->notifier_data)) {
			clear_tsk_sigpending(current);
			return 0;
		}
	}
	collect_signal(sig, pending, info);
	return sig;
}

// The signal's side effects on job control; false when it is to be dropped.
bool prepare_signal(int sig, task_struct *p, bool from_ancestor_ns)
{
	signal_struct *signal = p->signal;
	// A group that is already dying gets no job-control effects.
	if (!(signal->flags & SIGGRP_EXITING)) {
		// A stop and a SIGCONT cancel each other in the shared queue and in every thread's own.
		// This happens before the test for ignoring, so even an ignored SIGCONT resumes a stopped
		// group.
		if (sig_kernel_stop(sig)) {
			rm_from_queue(sigmask(SIGCONT), &signal->shared_pending);
			for_each_thread_of(p, [](task_struct *t) { rm_from_queue(sigmask(SIGCONT), &t->pending); });
		} else if (sig == SIGCONT) {
			rm_from_queue(SIG_KERNEL_STOP_MASK, &signal->shared_pending);
			for_each_thread_of(p, [](task_struct *t) {
				rm_from_queue(SIG_KERNEL_STOP_MASK, &t->pending);
				unsigned state = __TASK_STOPPED;
				// A thread that handles SIGCONT and does not block it must also leave an
				// interruptible sleep to run its handler. The others are woken only if stopped.
				if (t->sighand->action[SIGCONT - 1].sa.sa_handler != SIG_IGN &&
				    t->sighand->action[SIGCONT - 1].sa.sa_handler != SIG_DFL &&
				    !sigismember(&t->blocked, SIGCONT)) {
					set_tsk_sigpending(t);
					state |= TASK_INTERRUPTIBLE;
				}
				wake_up_state(t, state);
			});
			// Records what the parent is still to be told: a finished stop reports the continue,
			// while a stop under way, with threads still to be counted, reports the stop.
			unsigned why = 0;
			if (signal->flags & SIGGRP_STOPPED)
				why = SIGGRP_CONTINUED | SIGGRP_REPORT_CONTINUED;
			else if (signal->group_stop_count)
				why = SIGGRP_CONTINUED | SIGGRP_REPORT_STOPPED;
			if (why) {
				signal->flags = why;
				signal->group_stop_count = 0;
				signal->group_exit_code = 0;
			} else {
				// Withdraws the mark dequeue_signal leaves for a stop signal already taken from
				// the queue, since SIGCONT came after it.
				signal->flags &= ~SIGGRP_STOP_DEQUEUED;
			}
		}
	}
	return !sig_ignored(p, sig, from_ancestor_ns);
}

bool wants_signal(int sig, task_struct *p)
{
	// The order matters: an exiting thread is refused even for SIGKILL, while SIGKILL is accepted
	// before the tests that turn away stopped and busy threads.
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & TASKF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (p->state & (__TASK_STOPPED | __TASK_TRACED))
		return false;
	// A thread with its flag already set and not on a CPU is passed over, so that a freer one can
	// take the signal.
	return task_running_now(p) || !test_tsk_sigpending(p);
}

void complete_signal(int sig, task_struct *p, int group)
{
	signal_struct *signal = p->signal;
	task_struct *t;
	// The thread the signal was sent to comes first, even for a group signal.
	if (wants_signal(sig, p)) {
		t = p;
	} else if (!group || thread_group_empty(p)) {
		return;  // the task sees it before it returns to user mode
	} else {
		// The search starts where the last one ended and goes round the ring once, which spreads
		// group signals over the threads.
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->curr_target)
				return;  // nobody wants it now; it waits in the group queue
		}
		signal->curr_target = t;
	}

	// The shortcut is for signals certain to kill. Excluded are protected or already dying groups,
	// signals in the target's real_blocked set, traced targets unless it is SIGKILL, and signals
	// that dump core, which take the normal delivery path.
	if (sig_fatal(p, sig) && !(signal->flags & (SIGGRP_INIT_PROTECTED | SIGGRP_EXITING)) &&
	    !sigismember(&t->real_blocked, sig) && (sig == SIGKILL || !t->ptrace) && !sig_kernel_coredump(sig)) {
		// The whole group dies at once.
		signal->flags = SIGGRP_EXITING;
		signal->group_exit_code = sig;
		signal->group_stop_count = 0;
		// Every thread gets a private SIGKILL without a queue entry, so this cannot fail for lack
		// of memory. The real cause is kept in group_exit_code.
		for_each_thread_of(p, [](task_struct *th) {
			sigaddset(&th->pending.signal, SIGKILL);
			signal_wake_up(th, 1);
		});
		return;
	}
	// For SIGKILL the wake-up also reaches stopped and killable sleepers.
	signal_wake_up(t, sig == SIGKILL);
}
}

namespace {
int __send_signal(int sig, siginfo_t *info, task_struct *t, int group, bool from_ancestor_ns)
{
	// Must be called with the target's siglock held. A result of 0 also covers signals that were
	// dropped as ignored or already pending.
	assert_spin_locked(&t->sighand->siglock);
	if (!prepare_signal(sig, t, from_ancestor_ns))
		return 0;
	sigpending *pending = group ? &t->signal->shared_pending : &t->pending;
	// Standard signals are not queued twice.
	if (sig < SIGRTMIN && sigismember(&pending->signal, sig))
		return 0;
	// SEND_SIG_FORCED skips the queue entry altogether and just sets the bit.
	if (info != SEND_SIG_FORCED) {
		// Standard signals from the kernel or from kill may exceed the user's limit. Real-time
		// signals, and those with a negative si_code, may not. The special values are tested first
		// because they are not pointers to read from.
		int override_rlimit = sig < SIGRTMIN ? (is_si_special(info) || info->si_code >= 0) : 0;
		sigqueue *q = __sigqueue_alloc(t, GFP_ATOMIC, override_rlimit);
		if (q) {
			list_add_tail(&q->list, &pending->list);
			if (info == SEND_SIG_NOINFO) {
				memset(&q->info, 0, sizeof(q->info));
				q->info.si_signo = sig;
				q->info.si_code = SI_USER;
				// The sender's process number as the receiver's namespace sees it.
				q->info.si_pid = task_tgid_nr_ns(current, task_active_pid_ns(t));
				q->info.si_uid = current->cred ? current->cred->uid : 0;
			} else if (info == SEND_SIG_PRIV) {
				memset(&q->info, 0, sizeof(q->info));
				q->info.si_signo = sig;
				q->info.si_code = SI_KERNEL;
			} else {
				// Cleared first, so the part beyond a 32-byte copy holds zeros and not old memory.
				memset(&q->info, 0, sizeof(q->info));
				memcpy(&q->info, info, info->si_code < 0 ? sizeof(siginfo_t) : 32);
				if (from_ancestor_ns)
					q->info.si_pid = 0;
			}
		} else if (sig >= SIGRTMIN && !is_si_special(info) && info->si_code != SI_USER) {
			// A real-time signal must not lose its siginfo.
			return -EAGAIN;
		}
	}
	// Skips the wake-up when nobody waits on a signalfd. The siglock is held until the bit below
	// is set, so a reader that takes it cannot look too early.
	if (__atomic_load_n(&t->sighand->signalfd_wqh.task_list.next, __ATOMIC_RELAXED) !=
	    &t->sighand->signalfd_wqh.task_list)
		wake_up(&t->sighand->signalfd_wqh);
	// The bit goes in before complete_signal wakes anyone, otherwise the woken thread could find
	// nothing pending.
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, group);
	return 0;
}

int check_kill_permission(int sig, siginfo_t *info, task_struct *t)
{
	// Signal 0 passes as valid: callers use it to test for existence and permission without
	// sending.
	if (!valid_signal(sig))
		return -EINVAL;
	// Signals raised by the kernel itself need no permission.
	if (!si_fromuser(info))
		return 0;
	// The audit layer sees signals to its daemon and, with signal rules, every signal.
	if ((audit_pid && t->tgid == audit_pid) || (audit_signals && audit_collecting())) {
		int err = __audit_signal_info(sig, t);
		if (err)
			return err;
	}
	if (same_thread_group(current, t))
		return 0;
	const cred *mine = current->cred, *theirs = t->real_cred;
	// The sender's effective or real uid must match the target's saved or real uid. The target's
	// effective uid is not compared, so a user can still signal a set-uid program he started: his
	// uid 1000 matches its real uid though its effective uid is 0.
	if (mine && theirs &&
	    (mine->euid == theirs->suid || mine->euid == theirs->uid || mine->uid == theirs->suid ||
	     mine->uid == theirs->uid))
		return 0;
	if (capable(CAP_KILL))
		return 0;
	// SIGCONT may go to any process of the same session, whoever owns it, so that a shell can
	// resume its jobs. A target with no session left is allowed too.
	if (sig == SIGCONT) {
		struct pid *sid = task_session(t);
		if (!sid || sid == task_session(current))
			return 0;
	}
	return -EPERM;
}

// A container's init hears from inside the container only the signals it handles itself (and
// never SIGKILL or SIGSTOP): true when sig is to be discarded. The host sends everything.
bool ve_init_protected(int sig, siginfo_t *info, task_struct *t)
{
	if (!si_fromuser(info) && info != SEND_SIG_PRIV)
		return false;
	// Applies when the sender runs inside a container; ve0 is the host.
	ve_struct *exec = get_exec_env();
	if (!exec || exec == &ve0)
		return false;
	ve_struct *owner = current->ve_task_info.owner_env;
	if (!owner || !owner->ve_ns || !owner->ve_ns->pid_ns || owner->ve_ns->pid_ns->child_reaper != t)
		return false;
	// Needs a real signal number, so callers rule out 0 first. They report a discarded signal as
	// success.
	__sighandler_t handler = handler_of(t, sig);
	if (handler == SIG_DFL || handler == SIG_IGN)
		return true;
	return sig < SIGRTMIN && sig_kernel_only(sig);
}

int put_user_bytes(void __user *to, const void *from, unsigned long n)
{
	// Turns the count of bytes left into 0 or -EFAULT, so that callers can OR several results
	// together.
	return copy_to_user(to, from, n) ? -EFAULT : 0;
}
}

extern "C" {
void signals_init(void)
{
	// SLAB_PANIC stops the boot when the cache cannot be made, so no failure is checked here.
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(sigqueue), 4, SLAB_PANIC | SLAB_UBC, nullptr);
}

int next_signal(sigpending *pending, sigset_t *mask) { return next_signal_in(pending, mask); }

int recalc_sigpending_tsk(task_struct *t)
{
	// A group stop in progress counts as pending work too, so that each thread comes in to take
	// part in it.
	if (t->signal->group_stop_count > 0 || has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		set_tsk_sigpending(t);
		return 1;
	}
	// Only the task itself clears its flag.
	return 0;
}

void recalc_sigpending(void)
{
	// A pending freeze request keeps the flag: the task must reach the freezer.
	if (!recalc_sigpending_tsk(current) && !freezing(current))
		clear_tsk_sigpending(current);
}

void recalc_sigpending_and_wake(task_struct *t)
{
	// For a task whose blocked set was changed by someone else: a signal no longer blocked must
	// get it out of its sleep.
	if (recalc_sigpending_tsk(t))
		signal_wake_up(t, 0);
}

void signal_wake_up(task_struct *t, int resume)
{
	// The flag is set before the wake-up, so a task just about to sleep can still notice the
	// signal.
	set_tsk_sigpending(t);
	unsigned mask = TASK_INTERRUPTIBLE;
	// With resume set, sleepers that only a kill may disturb are woken as well.
	if (resume)
		mask |= TASK_WAKEKILL;
	// Nobody was woken, so the task may be running; the kick makes it enter the kernel and see the
	// flag.
	if (!wake_up_state(t, mask))
		kick_process(t);
}

// On success the siglock is held with interrupts off, and the caller must release it with
// unlock_task_sighand. On null no lock is held and *flags was not set.
sighand_struct *lock_task_sighand(task_struct *tsk, unsigned long *flags)
{
	sighand_struct *sighand;
	for (;;) {
		rcu_read_lock();
		sighand = rcu_dereference(tsk->sighand);
		if (!sighand) {
			rcu_read_unlock();
			break;
		}
		spin_lock_irqsave(&sighand->siglock, *flags);
		// The task may change or drop its handler table between the read and the lock. RCU keeps
		// the old table's memory valid until then; if it is no longer the task's, try again.
		if (sighand == tsk->sighand) {
			rcu_read_unlock();
			break;
		}
		spin_unlock_irqrestore(&sighand->siglock, *flags);
		rcu_read_unlock();
	}
	return sighand;
}

int dequeue_signal(task_struct *tsk, sigset_t *mask, siginfo_t *info)
{
	// The thread's own signals are taken before those of the group. The siglock must be held.
	int signr = __dequeue_signal(&tsk->pending, mask, info);
	if (!signr) {
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info);
		// A periodic ITIMER_REAL is re-armed when its signal is taken.
		hrtimer *tmr = &tsk->signal->real_timer;
		// Re-arming here instead of at expiry means a short interval cannot flood a process that
		// is slow to take its signals. hrtimer_forward moves the expiry past the present in whole
		// intervals.
		if (signr == SIGALRM && !hrtimer_is_queued(tmr) && tsk->signal->it_real_incr != 0) {
			hrtimer_forward(tmr, hrtimer_cb_get_time(tmr), tsk->signal->it_real_incr);
			hrtimer_start_expires(tmr, HRTIMER_MODE_ABS);
		}
	}
	// Done even when nothing was taken. It works on current, whichever task tsk names.
	recalc_sigpending();
	if (!signr)
		return 0;
	if (sig_kernel_stop(signr))
		tsk->signal->flags |= SIGGRP_STOP_DEQUEUED;
	// A POSIX timer's signal re-arms its periodic timer.
	if (info->si_code == SI_TIMER && info->si_sys_private) {
		// The siglock is dropped while the timer is re-armed, with interrupts left off. Signal
		// state read by the caller before this call may have changed afterwards.
		spin_unlock(&tsk->sighand->siglock);
		do_schedule_next_timer(info);
		spin_lock(&tsk->sighand->siglock);
	}
	return signr;
}

void flush_sigqueue(sigpending *queue)
{
	// Clears the bits as well as the entries; preallocated entries are unlinked but not freed.
	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		sigqueue *q = container_of(queue->list.next, sigqueue, list);
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

void __flush_signals(task_struct *t)
{
	clear_tsk_sigpending(t);
	flush_sigqueue(&t->pending);
	// The shared queue goes too, so pending group signals are lost to the other threads as well.
	flush_sigqueue(&t->signal->shared_pending);
}

void flush_signals(task_struct *t)
{
	unsigned long flags;
	spin_lock_irqsave(&t->sighand->siglock, flags);
	__flush_signals(t);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

void ignore_signals(task_struct *t)
{
	// Handlers are set before the flush, so that a signal arriving in between is already ignored.
	for (int i = 0; i < _NSIG; ++i)
		t->sighand->action[i].sa.sa_handler = SIG_IGN;
	flush_signals(t);
}

void flush_signal_handlers(task_struct *t, int force_default)
{
	for (k_sigaction &ka : t->sighand->action) {
		// Without force_default an ignored signal stays ignored, while handlers go back to the
		// default. Flags and masks are reset in either case.
		if (force_default || ka.sa.sa_handler != SIG_IGN)
			ka.sa.sa_handler = SIG_DFL;
		ka.sa.sa_flags = 0;
		sigemptyset(&ka.sa.sa_mask);
	}
}
EXPORT_SYMBOL(flush_signal_handlers);

int unhandled_signal(task_struct *tsk, int sig)
{
	__sighandler_t handler = handler_of(tsk, sig);
	// For the first process of the initial namespace every signal counts as unhandled, even one
	// with a handler.
	if (task_pid_nr_ns(tsk, &init_pid_ns) == 1)
		return 1;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return 0;
	// A tracer gets to see the signal, so a traced task does not count as leaving it unhandled.
	return !tsk->ptrace;
}

void block_all_signals(int (*notifier)(void *priv), void *priv, sigset_t *mask)
{
	unsigned long flags;
	spin_lock_irqsave(&current->sighand->siglock, flags);
	// The mask is kept by pointer and read at each dequeue, so it must stay valid until
	// unblock_all_signals.
	current->notifier_mask = mask;
	current->notifier_data = priv;
	current->notifier = notifier;
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
}

void unblock_all_signals(void)
{
	unsigned long flags;
	spin_lock_irqsave(&current->sighand->siglock, flags);
	current->notifier = nullptr;
	current->notifier_data = nullptr;
	// A veto may have cleared the flag while signals stayed queued; this sets it again.
	recalc_sigpending();
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
}

int send_signal(int sig, siginfo_t *info, task_struct *t, int group)
{
	trace_sched_signal_send(sig, t);
	// A sender with no number in the target's namespace comes from outside it. That lets a host
	// process kill a container's init whose default actions are otherwise ignored.
	bool from_ancestor_ns = !is_si_special(info) && info->si_code <= 0 &&
				task_pid_nr_ns(current, task_active_pid_ns(t)) == 0;
	return __send_signal(sig, info, t, group, from_ancestor_ns);
}

int __group_send_sig_info(int sig, siginfo_t *info, task_struct *p) { return send_signal(sig, info, p, 1); }

int do_send_sig_info(int sig, siginfo_t *info, task_struct *p, int group)
{
	unsigned long flags;
	// Stays -ESRCH when the task has already given up its handler table.
	int ret = -ESRCH;
	if (lock_task_sighand(p, &flags)) {
		ret = send_signal(sig, info, p, group);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

int send_sig_info(int sig, siginfo_t *info, task_struct *p)
{
	if (!valid_signal(sig))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, 0);
}

int send_sig(int sig, task_struct *p, int priv)
{
	return send_sig_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, p);
}

int force_sig_info(int sig, siginfo_t *info, task_struct *t)
{
	unsigned long flags;
	spin_lock_irqsave(&t->sighand->siglock, flags);
	k_sigaction *action = &t->sighand->action[sig - 1];
	bool ignored = action->sa.sa_handler == SIG_IGN;
	bool blocked = sigismember(&t->blocked, sig);
	// A forced signal must not be held back, or the task would go on repeating the fault that
	// raised it. It falls back to the default action even if a handler was set but blocked.
	if (blocked || ignored) {
		action->sa.sa_handler = SIG_DFL;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			// Unblocking may make other instances of the signal deliverable, so the flag is worked
			// out again.
			recalc_sigpending_and_wake(t);
		}
	}
	// A forced fatal signal kills even a namespace init.
	if (action->sa.sa_handler == SIG_DFL)
		t->signal->flags &= ~SIGGRP_INIT_PROTECTED;
	int ret = send_signal(sig, info, t, 0);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

void force_sig(int sig, task_struct *p) { force_sig_info(sig, SEND_SIG_PRIV, p); }
EXPORT_SYMBOL(force_sig);
void force_sig_specific(int sig, task_struct *t) { force_sig_info(sig, SEND_SIG_FORCED, t); }

int force_sigsegv(int sig, task_struct *p)
{
	// A failure while delivering SIGSEGV itself must not run its handler again. The default action
	// is restored first, and the lock is released because force_sig takes it too.
	if (sig == SIGSEGV) {
		unsigned long flags;
		spin_lock_irqsave(&p->sighand->siglock, flags);
		p->sighand->action[sig - 1].sa.sa_handler = SIG_DFL;
		spin_unlock_irqrestore(&p->sighand->siglock, flags);
	}
	force_sig(SIGSEGV, p);
	return 0;
}

int group_send_sig_info(int sig, siginfo_t *info, task_struct *p)
{
	// Keeps the session looked up by the permission check from being freed.
	rcu_read_lock();
	int ret = check_kill_permission(sig, info, p);
	rcu_read_unlock();
	// Signal 0 stops here with the result of the permission check.
	if (!ret && sig) {
		if (ve_init_protected(sig, info, p))
			return 0;
		ret = do_send_sig_info(sig, info, p, 1);
	}
	return ret;
}

int __kill_pgrp_info(int sig, siginfo_t *info, struct pid *pgrp)
{
	if (!pgrp)
		return -ESRCH;
	bool success = false;
	int retval = -ESRCH;
	// The caller must hold tasklist_lock so that the group's list stays still.
	for (hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node);
		int err = group_send_sig_info(sig, info, p);
		success |= !err;
		retval = err;
	}
	// One delivery is enough for success: results of -EPERM, 0, -EPERM give 0. If all fail, the
	// last error is returned; an empty group gives -ESRCH.
	return success ? 0 : retval;
}

int kill_pid_info(int sig, siginfo_t *info, struct pid *pid)
{
	for (;;) {
		rcu_read_lock();
		task_struct *p = pid_task(pid, PIDTYPE_PID);
		int error = -ESRCH;
		if (p)
			error = group_send_sig_info(sig, info, p);
		rcu_read_unlock();
		// The task may have exec'd as another thread's leader: retry with the new one.
		if (!p || error != -ESRCH || pid_task(pid, PIDTYPE_PID) == p || !pid_task(pid, PIDTYPE_PID))
			return error;
	}
}

int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
}

int kill_proc_info(int sig, siginfo_t *info, pid_t pid)
{
	rcu_read_lock();
	// The lookup and the use of its result share one RCU section, so the pid cannot be freed in
	// between.
	int error = kill_pid_info(sig, info, find_vpid(pid));
	rcu_read_unlock();
	return error;
}

int kill_pgrp(struct pid *pid, int sig, int priv)
{
	read_lock(&tasklist_lock);
	int ret = __kill_pgrp_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
	read_unlock(&tasklist_lock);
	return ret;
}

int do_notify_parent(task_struct *tsk, int sig)
{
	// Callers must pass a real exit signal for a task that is not stopped; unless traced, it must
	// be a group leader with no other threads left.
	BUG_ON(sig == -1);
	BUG_ON(task_is_stopped_or_traced(tsk));
	BUG_ON(!tsk->ptrace && (tsk->group_leader != tsk || !thread_group_empty(tsk)));

	// A child in another container always reports with SIGCHLD.
	if (sig != SIGCHLD && tsk->parent->ve_task_info.owner_env != tsk->ve_task_info.owner_env)
		sig = SIGCHLD;

	siginfo_t info;
	memset(&info, 0, sizeof(info));
	info.si_signo = sig;
	info.si_errno = 0;
	rcu_read_lock();
	// The child's number as its parent sees it.
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(tsk->parent));
	rcu_read_unlock();
	info.si_uid = tsk->real_cred ? tsk->real_cred->uid : 0;
	// Adds the times already gathered in the group's signal_struct to the task's own.
	info.si_utime = jiffies_to_clock_t((long)(tsk->utime + tsk->signal->utime));
	info.si_stime = jiffies_to_clock_t((long)(tsk->stime + tsk->signal->stime));
	// The low seven bits hold the killing signal, 0x80 marks a core dump and the next byte holds
	// the exit status. 0x8b reads as signal 11 with a dump; exit(3) is stored as 0x300 and gives
	// 3.
	info.si_status = tsk->exit_code & 0x7f;
	if (tsk->exit_code & 0x80)
		info.si_code = CLD_DUMPED;
	else if (tsk->exit_code & 0x7f)
		info.si_code = CLD_KILLED;
	else {
		info.si_code = CLD_EXITED;
		info.si_status = tsk->exit_code >> 8;
	}

	sighand_struct *psig = tsk->parent->sighand;
	unsigned long flags;
	spin_lock_irqsave(&psig->siglock, flags);
	int ret = sig;
	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN ||
	     (psig->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDWAIT))) {
		// Nobody will wait for the child: it is reaped at once.
		tsk->exit_signal = -1;
		ret = -1;
		// SIG_IGN also suppresses the signal. With SA_NOCLDWAIT alone the child is reaped just the
		// same, but SIGCHLD is still sent.
		if (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN)
			sig = 0;
	}
	if (valid_signal(sig) && sig > 0)
		__group_send_sig_info(sig, &info, tsk->parent);
	// A parent sleeping in wait must look again even when no signal was sent.
	__wake_up_parent(tsk, tsk->parent);
	spin_unlock_irqrestore(&psig->siglock, flags);
	// -1 tells the caller that the child needs no wait; otherwise this is the signal chosen, after
	// any change to SIGCHLD.
	return ret;
}

void do_notify_parent_cldstop(task_struct *tsk, int why)
{
	task_struct *parent;
	// A traced thread reports for itself to its tracer; otherwise the group leader reports to the
	// real parent.
	if (tsk->ptrace) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}

	siginfo_t info;
	memset(&info, 0, sizeof(info));
	info.si_signo = SIGCHLD;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	rcu_read_unlock();
	info.si_uid = tsk->real_cred ? tsk->real_cred->uid : 0;
	info.si_utime = jiffies_to_clock_t((long)tsk->utime);
	info.si_stime = jiffies_to_clock_t((long)tsk->stime);
	info.si_code = why;
	// Only these three reasons are allowed; the status is the signal that continued, stopped or
	// trapped the task.
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}

	sighand_struct *sighand = parent->sighand;
	unsigned long flags;
	spin_lock_irqsave(&sighand->siglock, flags);
	if (sighand->action[SIGCHLD - 1].sa.sa_handler != SIG_IGN &&
	    !(sighand->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDSTOP))
		__group_send_sig_info(SIGCHLD, &info, parent);
	// Waiters are woken even when the parent asked for no SIGCHLD on stops.
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

void zap_other_threads(task_struct *p)
{
	// The other threads are about to die and will not be counted into a group stop.
	p->signal->group_stop_count = 0;
	for (task_struct *t = next_thread(p); t != p; t = next_thread(t)) {
		// Threads that are already exiting need no kill.
		if (t->exit_state)
			continue;
		// p itself is left alone. The siglock must be held, because the pending set is changed
		// directly.
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, 1);
	}
}

void exit_signals(task_struct *tsk)
{
	// With no other threads, or with the group already going down, there is nobody to hand signals
	// to, so no lock is taken.
	if (thread_group_empty(tsk) || (tsk->signal->flags & SIGGRP_EXITING) || tsk->signal->group_exit_task) {
		tsk->flags |= TASKF_EXITING;
		return;
	}
	int group_stop = 0;
	spin_lock_irq(&tsk->sighand->siglock);
	// From here on wants_signal refuses this thread. Set under the lock, so that a sender cannot
	// be choosing it at the same moment.
	tsk->flags |= TASKF_EXITING;
	if (test_tsk_sigpending(tsk)) {
		// A group signal chosen for this thread is taken by another.
		for (task_struct *t = next_thread(tsk); t != tsk; t = next_thread(t)) {
			if (!test_tsk_sigpending(t) && !(t->flags & TASKF_EXITING))
				recalc_sigpending_and_wake(t);
		}
	}
	// An exiting thread still owed to a group stop is counted as stopped. If it was the last, 1
	// drops to 0 and the stop is complete.
	if (tsk->signal->group_stop_count > 0 && !--tsk->signal->group_stop_count) {
		tsk->signal->flags = SIGGRP_STOPPED;
		group_stop = 1;
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	// The parent is told after the siglock is released, because the notice takes tasklist_lock and
	// then the parent's own siglock.
	if (group_stop) {
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(tsk, CLD_STOPPED);
		read_unlock(&tasklist_lock);
	}
}

int rm_from_queue_full(sigset_t *mask, sigpending *s) { return rm_from_queue_set(mask, s); }

void flush_itimer_signals(void)
{
	task_struct *tsk = current;
	unsigned long flags;
	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	// Both queues are cleaned under one hold of the lock, so no timer signal can arrive between
	// them.
	flush_itimer_queue(&tsk->pending);
	flush_itimer_queue(&tsk->signal->shared_pending);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

sigqueue *sigqueue_alloc(void)
{
	// May sleep, and is bound by the user's limit. Allocating in advance means send_sigqueue
	// cannot later fail for lack of memory.
	sigqueue *q = __sigqueue_alloc(current, GFP_KERNEL, 0);
	if (q)
		q->flags |= SIGQUEUE_PREALLOC;
	return q;
}

void sigqueue_free(sigqueue *q)
{
	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	// The lock of the caller's own group is taken, so the entry may be queued only on that group.
	spinlock_t *lock = &current->sighand->siglock;
	unsigned long flags;
	spin_lock_irqsave(lock, flags);
	// A queued entry is freed by whoever dequeues it.
	q->flags &= ~SIGQUEUE_PREALLOC;
	// Read in the same locked section that clears the flag, so exactly one side frees the entry:
	// this one if it is idle, the dequeuer if it is queued.
	bool queued = !list_empty(&q->list);
	spin_unlock_irqrestore(lock, flags);
	if (!queued)
		__sigqueue_free(q);
}

int send_sigqueue(sigqueue *q, task_struct *t, int group)
{
	int sig = q->info.si_signo;
	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	unsigned long flags;
	// Three outcomes: -1 when the task is gone, 1 when the signal is ignored, 0 when it was queued
	// or counted as an overrun.
	if (!lock_task_sighand(t, &flags))
		return -1;
	int ret = 1;  // ignored
	if (prepare_signal(sig, t, false)) {
		ret = 0;
		if (!list_empty(&q->list)) {
			// Still queued from an earlier expiry: only count the overrun.
			BUG_ON(q->info.si_code != SI_TIMER);
			// Three expiries before the signal is taken leave a single entry with si_overrun at 2.
			q->info.si_overrun++;
		} else {
			q->info.si_overrun = 0;
			if (!list_empty(&t->sighand->signalfd_wqh.task_list))
				wake_up(&t->sighand->signalfd_wqh);
			sigpending *pending = group ? &t->signal->shared_pending : &t->pending;
			list_add_tail(&q->list, &pending->list);
			sigaddset(&pending->signal, sig);
			complete_signal(sig, t, group);
		}
	}
	unlock_task_sighand(t, &flags);
	return ret;
}

int kill_pid_info_as_uid(int sig, siginfo_t *info, struct pid *pid, uid_t uid, uid_t euid, u32 secid)
{
	(void)secid;  // unused: no hook here reads a security label
	if (!valid_signal(sig))
		return -EINVAL;
	int ret = -ESRCH;
	read_lock(&tasklist_lock);
	task_struct *p = pid_task(pid, PIDTYPE_PID);
	if (!p)
		goto out_unlock;
	// The ids to check are the caller's arguments, not those of current, so the signal may be sent
	// on behalf of another task.
	if (si_fromuser(info)) {
		const cred *pcred = p->real_cred;
		if (euid != pcred->suid && euid != pcred->uid && uid != pcred->suid && uid != pcred->uid) {
			ret = -EPERM;
			goto out_unlock;
		}
	}
	ret = 0;
	// Signal 0 ends with the permission result. A task without a handler table is already exiting,
	// and skipping it counts as success.
	if (sig && p->sighand) {
		unsigned long flags;
		spin_lock_irqsave(&p->sighand->siglock, flags);
		ret = __send_signal(sig, info, p, 1, false);
		spin_unlock_irqrestore(&p->sighand->siglock, flags);
	}
out_unlock:
	read_unlock(&tasklist_lock);
	return ret;
}

int copy_siginfo_to_user(siginfo_t __user *to, siginfo_t *from)
{
	if (!access_ok(VERIFY_WRITE, to, sizeof(siginfo_t)))
		return -EFAULT;
	// Such information came from a user program in the first place, so it goes back whole.
	if (from->si_code < 0)
		return put_user_bytes(to, from, sizeof(siginfo_t));
	// Only the fields of the layout class leave the kernel; the class bits stay inside.
	int err = put_user_bytes(&to->si_signo, &from->si_signo, sizeof(int));
	err |= put_user_bytes(&to->si_errno, &from->si_errno, sizeof(int));
	// The cast keeps the low 16 bits with their sign, so a low half of 0xfffe reaches user space
	// as -2.
	int code = (short)from->si_code;
	err |= put_user_bytes(&to->si_code, &code, sizeof(int));
	// The class in the upper bits tells which fields of the union were filled in.
	switch ((unsigned)from->si_code & __SI_MASK) {
	case __SI_TIMER:
		err |= put_user_bytes(&to->si_tid, &from->si_tid, sizeof(int));
		err |= put_user_bytes(&to->si_overrun, &from->si_overrun, sizeof(int));
		err |= put_user_bytes(&to->si_value, &from->si_value, sizeof(sigval_t));
		break;
	case __SI_POLL:
		err |= put_user_bytes(&to->_sifields._sigpoll._band, &from->_sifields._sigpoll._band, sizeof(long));
		err |= put_user_bytes(&to->_sifields._sigpoll._fd, &from->_sifields._sigpoll._fd, sizeof(int));
		break;
	case __SI_FAULT:
		err |= put_user_bytes(&to->_sifields._sigfault._addr, &from->_sifields._sigfault._addr,
				      sizeof(void *));
		break;
	case __SI_CHLD:
		err |= put_user_bytes(&to->si_pid, &from->si_pid, sizeof(pid_t));
		err |= put_user_bytes(&to->si_uid, &from->si_uid, sizeof(uid_t));
		err |= put_user_bytes(&to->si_status, &from->si_status, sizeof(int));
		err |= put_user_bytes(&to->si_utime, &from->si_utime, sizeof(clock_t));
		err |= put_user_bytes(&to->si_stime, &from->si_stime, sizeof(clock_t));
		break;
	case __SI_RT:
	case __SI_MESGQ:
		err |= put_user_bytes(&to->si_pid, &from->si_pid, sizeof(pid_t));
		err |= put_user_bytes(&to->si_uid, &from->si_uid, sizeof(uid_t));
		err |= put_user_bytes(&to->si_value, &from->si_value, sizeof(sigval_t));
		break;
	default:  // kill class and anything unknown
		err |= put_user_bytes(&to->si_pid, &from->si_pid, sizeof(pid_t));
		err |= put_user_bytes(&to->si_uid, &from->si_uid, sizeof(uid_t));
		break;
	}
	// A fault in any copy fails the call, though fields written before it stay written.
	return err ? -EFAULT : 0;
}

// kill(-1): every process of the caller's container but init and the caller's own group.
namespace {
int kill_all(int sig, siginfo_t *info)
{
	int count = 0, retval = 0;
	auto one = [&](task_struct *p) {
		// Number 1 is init; 0 means the task has no number in the caller's namespace.
		if (task_pid_vnr(p) <= 1 || same_thread_group(p, current))
			return;
		int err = group_send_sig_info(sig, info, p);
		count++;
		// Processes the caller may not signal do not affect the result. It is that of the last
		// other attempt, or 0 if all were refused.
		if (err != -EPERM)
			retval = err;
	};
	ve_struct *ve = get_exec_env();
	task_struct *p;
	// The host walks the global task list, a container its own list alone. The caller holds
	// tasklist_lock for both.
	if (!ve || ve_is_super(ve)) {
		list_for_each_entry(p, &init_task.tasks, tasks)
			one(p);
	} else {
		list_for_each_entry(p, &ve->vetask_lh, ve_task_info.vetask_list) {
			BUG_ON(p->ve_task_info.owner_env != ve);
			one(p);
		}
	}
	return count ? retval : -ESRCH;
}

void fill_user_info(siginfo_t *info, int sig, int code)
{
	// Cleared in full, so no stack contents can travel to the receiver.
	memset(info, 0, sizeof(*info));
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = code;
	info->si_pid = task_tgid_vnr(current);
	info->si_uid = current->cred ? current->cred->uid : 0;
}
}  // namespace

long sys_kill(pid_t pid, int sig)
{
	siginfo_t info;
	fill_user_info(&info, sig, SI_USER);
	if (pid > 0)
		return kill_proc_info(sig, &info, pid);
	int ret;
	read_lock(&tasklist_lock);
	// -1 must be tested before other negative values. 0 means the caller's own group, and -42
	// means group 42.
	if (pid == -1)
		ret = kill_all(sig, &info);
	else
		ret = __kill_pgrp_info(sig, &info, pid ? find_vpid(-pid) : task_pgrp(current));
	read_unlock(&tasklist_lock);
	return ret;
}

int do_send_specific(pid_t tgid, pid_t pid, int sig, siginfo_t *info)
{
	int error = -ESRCH;
	rcu_read_lock();
	task_struct *p = find_task_by_vpid(pid);
	// A tgid of 0 or less skips the group test. Otherwise it guards against a thread number that
	// now belongs to another process.
	if (p && (tgid <= 0 || task_tgid_vnr(p) == tgid)) {
		error = check_kill_permission(sig, info, p);
		// A signal kept from a container's init ends with 0, as if it had been sent.
		if (!error && sig && !ve_init_protected(sig, info, p)) {
			error = do_send_sig_info(sig, info, p, 0);
			// A task released meanwhile has died: the signal made no difference.
			if (error == -ESRCH)
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

int do_tkill(pid_t tgid, pid_t pid, int sig)
{
	siginfo_t info;
	// SI_TKILL is negative, so the sender counts as a user and the queue limit applies.
	fill_user_info(&info, sig, SI_TKILL);
	return do_send_specific(tgid, pid, sig, &info);
}

long sys_tkill(pid_t pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

long sys_tgkill(pid_t tgid, pid_t pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

long sys_rt_sigqueueinfo(pid_t pid, int sig, siginfo_t __user *uinfo)
{
	siginfo_t info;
	// Copied in before any check, so the program cannot change the values after they were tested.
	if (copy_from_user(&info, uinfo, sizeof(info)))
		return -EFAULT;
	// User space may neither pretend to be the kernel nor to be kill.
	if (info.si_code >= 0)
		return -EPERM;
	// The argument overrides what the user wrote, so the queued entry always matches the pending
	// bit that collect_signal looks up.
	info.si_signo = sig;
	return kill_proc_info(sig, &info, pid);
}

long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, siginfo_t __user *uinfo)
{
	// Both numbers are required here, as do_send_specific would take a tgid of 0 as any group.
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	siginfo_t info;
	if (copy_from_user(&info, uinfo, sizeof(info)))
		return -EFAULT;
	if (info.si_code >= 0)
		return -EPERM;
	info.si_signo = sig;
	return do_send_specific(tgid, pid, sig, &info);
}
}
