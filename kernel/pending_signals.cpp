// Group CPU times until CPU-time accounting sums them: the dead threads' times kept in the
// group's record plus every live thread's precise times.
#include <quorv/sched.h>
#include <quorv/signal.h>

extern "C" void thread_group_times(task_struct *p, cputime_t *ut, cputime_t *st)
{
	signal_struct *sig = p->signal;
	cputime_t u = sig->utime, s = sig->stime;
	task_struct *t = p;
	do {
		u += task_utime(t);
		s += task_stime(t);
		t = next_thread(t);
	} while (t != p);
	*ut = u;
	*st = s;
}
