// Sleepable RCU: readers count themselves in one of two counters, a writer flips the
// counter and waits for the old one to drain, giving the CPU away while readers sleep.
#include <quorv/sched.h>
#include <quorv/srcu.h>

extern "C" {

int init_srcu_struct(srcu_struct *sp)
{
	sp->completed = 0;
	sp->nr_readers[0] = sp->nr_readers[1] = 0;
	return 0;
}

void cleanup_srcu_struct(srcu_struct *sp) {}

int srcu_read_lock(srcu_struct *sp)
{
	int idx = __atomic_load_n(&sp->completed, __ATOMIC_SEQ_CST) & 1;
	__atomic_add_fetch(&sp->nr_readers[idx], 1, __ATOMIC_SEQ_CST);
	return idx;
}

void srcu_read_unlock(srcu_struct *sp, int idx)
{
	__atomic_sub_fetch(&sp->nr_readers[idx], 1, __ATOMIC_SEQ_CST);
}

void synchronize_srcu(srcu_struct *sp)
{
	int idx = __atomic_fetch_add(&sp->completed, 1, __ATOMIC_SEQ_CST) & 1;
	while (__atomic_load_n(&sp->nr_readers[idx], __ATOMIC_SEQ_CST))
		yield();
}
}
