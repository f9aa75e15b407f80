// The thread group's CPU totals and its running group timer, and the process clocks'
// interval timers and CPU-time limit as setitimer and setrlimit arm them. Apart from the
// timers themselves so that these callers do not pull in the timer code.
#include <quorv/bug.h>
#include <quorv/jiffies.h>
#include <quorv/posix-timers.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
void thread_group_cputime(task_struct *tsk, task_cputime *times)
{
	signal_struct *sig = tsk->signal;
	*times = {};
	// A reaped group has no threads to sum.
	if (!tsk->sighand || !sig)
		return;
	times->utime = sig->utime;
	times->stime = sig->stime;
	times->sum_exec_runtime = sig->sum_sched_runtime;
	rcu_read_lock();
	const task_struct *t = tsk;
	do {
		times->utime += t->utime;
		times->stime += t->stime;
		times->sum_exec_runtime += t->se.sum_exec_runtime;
		t = next_thread(t);
	} while (t != tsk);
	rcu_read_unlock();
}

void thread_group_cputimer(task_struct *tsk, task_cputime *times)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	if (!__atomic_load_n(&cputimer->running, __ATOMIC_ACQUIRE)) {
		// Sum without the timer's lock (the sum takes the thread list), then take the larger
		// of each total, so that nothing counted meanwhile is lost.
		task_cputime sum;
		thread_group_cputime(tsk, &sum);
		unsigned long flags;
		spin_lock_irqsave(&cputimer->lock, flags);
		cputimer->running = 1;
		if (sum.utime > cputimer->cputime.utime)
			cputimer->cputime.utime = sum.utime;
		if (sum.stime > cputimer->cputime.stime)
			cputimer->cputime.stime = sum.stime;
		if (sum.sum_exec_runtime > cputimer->cputime.sum_exec_runtime)
			cputimer->cputime.sum_exec_runtime = sum.sum_exec_runtime;
		spin_unlock_irqrestore(&cputimer->lock, flags);
	}
	unsigned long flags;
	spin_lock_irqsave(&cputimer->lock, flags);
	*times = cputimer->cputime;
	spin_unlock_irqrestore(&cputimer->lock, flags);
}

void set_process_cpu_timer(task_struct *tsk, unsigned int clock_idx, cputime_t *newval, cputime_t *oldval)
{
	BUG_ON(clock_idx == CPUCLOCK_SCHED);
	task_cputime cputime;
	thread_group_cputimer(tsk, &cputime);
	const unsigned long long now =
		clock_idx == CPUCLOCK_PROF ? (unsigned long long)cputime.utime + cputime.stime : cputime.utime;

	if (oldval) {
		if (*oldval) {
			// Due but not yet fired: one jiffy left.
			*oldval = *oldval <= now ? 1 : (cputime_t)(*oldval - now);
		}
		if (!*newval)
			return;
		*newval = (cputime_t)(*newval + now);
		// The CPU-time limit comes first: its check runs every tick anyway.
		if (tsk->signal->rlim[RLIMIT_CPU].rlim_cur < *newval / HZ)
			return;
	}

	list_head *head = &tsk->signal->cpu_timers[clock_idx];
	if (list_empty(head) || list_first_entry(head, cpu_timer_list, entry)->expires >= *newval) {
		if (clock_idx == CPUCLOCK_PROF)
			tsk->signal->cputime_expires.stime = *newval;
		else
			tsk->signal->cputime_expires.utime = *newval;
	}
}

void update_rlimit_cpu(unsigned long rlim_new)
{
	unsigned long long ct = (unsigned long long)rlim_new * HZ;
	cputime_t cputime = ct > ~0UL ? ~0UL : (cputime_t)ct;
	spin_lock_irq(&current->sighand->siglock);
	cputime_t prof = current->signal->it[CPUCLOCK_PROF].expires;
	if (!prof || prof > cputime)
		set_process_cpu_timer(current, CPUCLOCK_PROF, &cputime, nullptr);
	spin_unlock_irq(&current->sighand->siglock);
}

}
