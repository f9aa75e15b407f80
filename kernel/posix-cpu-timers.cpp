// POSIX CPU-time clocks: the thread group's CPU totals and its running group timer. The timers
// themselves are not built yet: none can expire.
#include <quorv/posix-timers.h>
#include <quorv/rcupdate.h>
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

// No timers exist to fire; the tick samples nothing until they do.
void run_posix_cpu_timers(task_struct *) {}
}
