// Services of the scheduler that exit and signals call, for tests that do not link it: the
// one-CPU scheduler answers and the sampled CPU times that resource usage reports. The records
// of task creation are the task_records stand-in's.
#include <quorv/mm.h>
#include <quorv/cred.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
// One CPU: only the current task runs, and it sees its own flags.
int task_curr(const task_struct *p) { return p == current; }
void kick_process(task_struct *) {}

// Run time as last accounted: no slice is in progress on the host.
unsigned long long task_delta_exec(task_struct *) { return 0; }
unsigned long long task_sched_runtime(task_struct *p) { return p->se.sum_exec_runtime; }
unsigned long long thread_group_sched_runtime(task_struct *p)
{
	task_cputime totals;
	thread_group_cputime(p, &totals);
	return totals.sum_exec_runtime;
}
int task_nice(const task_struct *p) { return p->static_prio - DEFAULT_PRIO; }

cputime_t task_utime(task_struct *p) { return p->utime; }
cputime_t task_stime(task_struct *p) { return p->stime; }
void thread_group_times(task_struct *p, cputime_t *ut, cputime_t *st)
{
	cputime_t u = p->signal->utime, s = p->signal->stime;
	task_struct *t = p;
	do {
		u += t->utime;
		s += t->stime;
		t = next_thread(t);
	} while (t != p);
	*ut = u;
	*st = s;
}
}
