// Host twin of kernel/pending_exit.cpp: the task-list lock, the record releases, the capability
// test and the one-CPU scheduler answers that exit and signals call.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
DEFINE_RWLOCK(tasklist_lock);
int nr_threads;

int capable(int cap)
{
	const struct cred *c = current->cred;
	if (!c || cap < 0 || cap >= 64)
		return 0;
	return (c->cap_effective.cap[cap / 32] >> (cap % 32)) & 1;
}

// One CPU: only the current task runs, and it sees its own flags.
int task_curr(const task_struct *p) { return p == current; }
void kick_process(task_struct *) {}

// Nothing allocates these records yet; their creator keeps the memory.
void __cleanup_sighand(sighand_struct *sighand)
{
	__atomic_sub_fetch(&sighand->count.counter, 1, __ATOMIC_SEQ_CST);
}
void __cleanup_signal(signal_struct *) {}
}
