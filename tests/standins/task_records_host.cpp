// The records of task creation that exit and signals use, for tests that do not link fork:
// the task-list lock, the thread and process counts and the release of the signal records, whose memory
// their creator (the test) keeps.
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
DEFINE_RWLOCK(tasklist_lock);
int nr_threads;
DEFINE_PER_CPU(unsigned long, process_counts);

void __cleanup_sighand(sighand_struct *sighand)
{
	__atomic_sub_fetch(&sighand->count.counter, 1, __ATOMIC_SEQ_CST);
}
void __cleanup_signal(signal_struct *) {}
}
