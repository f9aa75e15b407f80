// POSIX CPU-time clocks: the thread group's CPU totals and its running group timer. The CPU
// clocks and timers themselves are not built yet: their calls refuse with -EINVAL and none can
// expire; the interval timers on CPU time are stored but do not fire until the tick samples.
#include <quorv/errno.h>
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

int posix_cpu_clock_getres(const clockid_t, timespec *) { return -EINVAL; }
int posix_cpu_clock_get(const clockid_t, timespec *) { return -EINVAL; }
int posix_cpu_clock_set(const clockid_t, const timespec *) { return -EINVAL; }
int posix_cpu_timer_create(k_itimer *) { return -EINVAL; }
int posix_cpu_nsleep(const clockid_t, int, timespec *, timespec __user *) { return -EINVAL; }
long posix_cpu_nsleep_restart(restart_block *) { return -EINVAL; }
int posix_cpu_timer_set(k_itimer *, int, itimerspec *, itimerspec *) { return -EINVAL; }
int posix_cpu_timer_del(k_itimer *) { return 0; }
void posix_cpu_timer_get(k_itimer *, itimerspec *itp) { *itp = {}; }
void posix_cpu_timer_schedule(k_itimer *) {}

void set_process_cpu_timer(task_struct *tsk, unsigned int clock_idx, cputime_t *newval, cputime_t *oldval)
{
	task_cputime times;
	thread_group_cputimer(tsk, &times);
	cputime_t now = clock_idx == CPUCLOCK_PROF ? times.utime + times.stime : times.utime;
	if (oldval && *oldval) {
		// Due but not yet fired: one jiffy left.
		*oldval = *oldval > now ? *oldval - now : 1;
	}
	if (*newval)
		*newval += now;
}
}
