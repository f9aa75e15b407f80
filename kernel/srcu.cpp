// Sleepable RCU: readers count themselves per CPU in the slot the domain's flip count picks; a
// writer flips the slot between scheduler grace periods and sleeps until the old one drains.
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/percpu.h>
#include <quorv/rcupdate.h>
#include <quorv/smp.h>
#include <quorv/srcu.h>
#include <quorv/task_state.h>

namespace {
// Readers inside through one slot, summed over every possible CPU.
int srcu_readers_active_idx(srcu_struct *sp, int idx)
{
	int sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += __atomic_load_n(&per_cpu_ptr(sp->per_cpu_ref, cpu)->c[idx], __ATOMIC_RELAXED);
	return sum;
}

int srcu_readers_active(srcu_struct *sp)
{
	return srcu_readers_active_idx(sp, 0) + srcu_readers_active_idx(sp, 1);
}
}  // namespace

extern "C" {

int init_srcu_struct(srcu_struct *sp)
{
	sp->completed = 0;
	mutex_init(&sp->mutex);
	sp->per_cpu_ref = alloc_percpu(srcu_struct_array);
	return sp->per_cpu_ref ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(init_srcu_struct);

void cleanup_srcu_struct(srcu_struct *sp)
{
	if (!sp->per_cpu_ref)
		return;
	// A reader still inside would touch freed counters: leak the domain instead.
	if (WARN_ON(srcu_readers_active(sp)))
		return;
	free_percpu(sp->per_cpu_ref);
	sp->per_cpu_ref = nullptr;
}
EXPORT_SYMBOL(cleanup_srcu_struct);

// The counter update is one locked instruction, so a reader that moves CPUs or shares its CPU
// with another (interrupt-free) reader cannot lose a count.
int srcu_read_lock(srcu_struct *sp)
{
	int idx = READ_ONCE(sp->completed) & 1;
	barrier();
	__atomic_add_fetch(&per_cpu_ptr(sp->per_cpu_ref, raw_smp_processor_id())->c[idx], 1, __ATOMIC_RELAXED);
	barrier();
	return idx;
}
EXPORT_SYMBOL(srcu_read_lock);

void srcu_read_unlock(srcu_struct *sp, int idx)
{
	barrier();
	__atomic_sub_fetch(&per_cpu_ptr(sp->per_cpu_ref, raw_smp_processor_id())->c[idx], 1, __ATOMIC_RELAXED);
}
EXPORT_SYMBOL(srcu_read_unlock);

void synchronize_srcu(srcu_struct *sp)
{
	int idx = READ_ONCE(sp->completed);
	mutex_lock(&sp->mutex);

	// Two whole flips while we waited for the mutex: our readers' increments happened before
	// the second one, so its writer already waited for them.
	if ((READ_ONCE(sp->completed) - idx) >= 2) {
		mutex_unlock(&sp->mutex);
		return;
	}

	// Every reader's counter update made before this point is visible after it.
	synchronize_sched();

	idx = sp->completed & 1;
	__atomic_store_n(&sp->completed, sp->completed + 1, __ATOMIC_SEQ_CST);

	// Readers that saw the old flip count have finished incrementing the old slot.
	synchronize_sched();

	while (srcu_readers_active_idx(sp, idx))
		schedule_timeout_interruptible(1);

	// The last reader's critical section is ordered before what the caller does next.
	synchronize_sched();
	mutex_unlock(&sp->mutex);
}
EXPORT_SYMBOL(synchronize_srcu);

long srcu_batches_completed(srcu_struct *sp) { return READ_ONCE(sp->completed); }
EXPORT_SYMBOL(srcu_batches_completed);
}
