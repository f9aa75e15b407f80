// Empty CPU-timer lists for a new thread or process, apart from the timers so that fork does
// not pull in the tick's timer code.
#include <quorv/jiffies.h>
#include <quorv/posix-timers.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

extern "C" {
void posix_cpu_timers_init(task_struct *tsk)
{
	tsk->cputime_expires = {};
	for (list_head &l : tsk->cpu_timers)
		INIT_LIST_HEAD(&l);
}

void posix_cpu_timers_init_group(signal_struct *sig)
{
	// The group timer starts when a process timer or limit first needs it.
	sig->cputimer.cputime = {};
	sig->cputimer.running = 0;
	spin_lock_init(&sig->cputimer.lock);
	sig->cputime_expires = {};
	for (list_head &l : sig->cpu_timers)
		INIT_LIST_HEAD(&l);
	// A soft CPU-time limit inherited through fork is checked from the start.
	unsigned long cpu_limit = sig->rlim[RLIMIT_CPU].rlim_cur;
	if (cpu_limit != RLIM_INFINITY)
		sig->cputime_expires.stime = cpu_limit < ~0UL / HZ ? cpu_limit * HZ : ~0UL;
}
}
