// Empty CPU-timer lists for a new thread or process, and their clean-up at exit; apart from
// the timers so that fork and exit do not pull in the timer code.
#include <quorv/jiffies.h>
#include <quorv/posix-timers.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {
// Unlinks every timer of the three lists, leaving what remained beyond the final sample.
void cleanup_timers(list_head *head, cputime_t utime, cputime_t stime, unsigned long long sum_exec_runtime)
{
	const unsigned long long now[CPUCLOCK_MAX] = {(unsigned long long)utime + stime, utime, sum_exec_runtime};
	for (int which = 0; which < CPUCLOCK_MAX; which++) {
		while (!list_empty(&head[which])) {
			cpu_timer_list *t = list_first_entry(&head[which], cpu_timer_list, entry);
			list_del_init(&t->entry);
			t->expires = t->expires > now[which] ? t->expires - now[which] : 0;
		}
	}
}
}  // namespace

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
void posix_cpu_timers_exit(task_struct *tsk)
{
	cleanup_timers(tsk->cpu_timers, tsk->utime, tsk->stime, tsk->se.sum_exec_runtime);
}

void posix_cpu_timers_exit_group(task_struct *tsk)
{
	signal_struct *const sig = tsk->signal;
	cleanup_timers(sig->cpu_timers, tsk->utime + sig->utime, tsk->stime + sig->stime,
		       tsk->se.sum_exec_runtime + sig->sum_sched_runtime);
}
}
