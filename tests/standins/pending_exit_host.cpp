// Services of task creation and the scheduler that exit and signals call, for tests that
// link neither: the task-list lock, the record releases, the release of an address space
// (which only wakes a vfork parent), the one-CPU scheduler answers and the sampled CPU times
// that resource usage reports.
#include <quorv/completion.h>
#include <quorv/mm.h>
#include <quorv/cred.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
// Weak, as every record of task creation here: a test that links fork gets the real ones.
__attribute__((weak)) DEFINE_RWLOCK(tasklist_lock);
__attribute__((weak)) int nr_threads;

// One CPU: only the current task runs, and it sees its own flags.
int task_curr(const task_struct *p) { return p == current; }
void kick_process(task_struct *) {}

// Nothing allocates these records yet; their creator keeps the memory.
__attribute__((weak)) void __cleanup_sighand(sighand_struct *sighand)
{
	__atomic_sub_fetch(&sighand->count.counter, 1, __ATOMIC_SEQ_CST);
}
__attribute__((weak)) void __cleanup_signal(signal_struct *) {}

// Weak: a test that links the address-space code gets its real release.
__attribute__((weak)) void mm_release(task_struct *tsk, mm_struct *)
{
	if (completion *vfork_done = tsk->vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
}

// No test task has an address space to measure.
__attribute__((weak)) mm_struct *get_task_mm(task_struct *) { return nullptr; }
__attribute__((weak)) void mmput(mm_struct *) {}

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
