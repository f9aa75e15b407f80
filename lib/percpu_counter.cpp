// Per-CPU counters. Updates touch only the CPU's own part until it reaches the batch; the
// lock is taken to fold a part, to sum, and to set.
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/percpu_counter.h>

namespace {

// Every counter, so that a dead CPU's parts can be folded.
LIST_HEAD(percpu_counters);
DEFINE_MUTEX(percpu_counters_lock);

// Twice the online CPUs but at least 32: 8 CPUs give 32, 24 give 48. The hot-plug callback reruns
// this for every action, before it filters for dead CPUs.
void compute_batch_value()
{
	int nr = (int)num_online_cpus();
	percpu_counter_batch = max(32, nr * 2);
}

int percpu_counter_hotcpu_callback(notifier_block *nb, unsigned long action, void *hcpu)
{
	compute_batch_value();
	if (action != CPU_DEAD && action != CPU_DEAD_FROZEN)
		return NOTIFY_OK;

	int cpu = (int)(unsigned long)hcpu;
	mutex_lock(&percpu_counters_lock);
	percpu_counter *fbc;
	// __percpu_counter_sum visits online CPUs only, so a part left on a dead CPU would drop out of
	// the total unless it moved into count here.
	list_for_each_entry(fbc, &percpu_counters, list) {
		spin_irqsave_guard guard(&fbc->lock);
		s32 *pcount = per_cpu_ptr(fbc->counters, cpu);
		fbc->count += *pcount;
		*pcount = 0;
	}
	mutex_unlock(&percpu_counters_lock);
	return NOTIFY_OK;
}

} // namespace

extern "C" {

int percpu_counter_batch = 32;

void percpu_counter_set(percpu_counter *fbc, s64 amount)
{
	spin_guard guard(&fbc->lock);
	int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(fbc->counters, cpu) = 0;
	fbc->count = amount;
}

void __percpu_counter_add(percpu_counter *fbc, s64 amount, s32 batch)
{
	// get_cpu keeps the task on this CPU until put_cpu, so the part stays the one being updated.
	// With batch 32, a part of 30 plus 5 reaches 35, which goes to count and leaves 0; 30 plus 1
	// just stores 31.
	s32 *pcount = per_cpu_ptr(fbc->counters, get_cpu());
	s64 count = *pcount + amount;
	if (count >= batch || count <= -batch) {
		spin_guard guard(&fbc->lock);
		fbc->count += count;
		*pcount = 0;
	} else {
		*pcount = (s32)count;
	}
	put_cpu();
}

s64 __percpu_counter_sum(percpu_counter *fbc)
{
	spin_guard guard(&fbc->lock);
	s64 ret = fbc->count;
	int cpu;
	for_each_online_cpu(cpu)
		ret += *per_cpu_ptr(fbc->counters, cpu);
	return ret;
}

int __percpu_counter_init(percpu_counter *fbc, s64 amount, lock_class_key *key)
{
	spin_lock_init(&fbc->lock);
	fbc->count = amount;
	fbc->counters = alloc_percpu(s32);
	if (!fbc->counters)
		return -ENOMEM;
	mutex_lock(&percpu_counters_lock);
	list_add(&fbc->list, &percpu_counters);
	mutex_unlock(&percpu_counters_lock);
	return 0;
}

// A counter whose allocation failed was never listed, hence the early return. Unlinking comes
// before freeing because the hot-plug callback dereferences the parts of every listed counter.
void percpu_counter_destroy(percpu_counter *fbc)
{
	if (!fbc->counters)
		return;
	mutex_lock(&percpu_counters_lock);
	list_del(&fbc->list);
	mutex_unlock(&percpu_counters_lock);
	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}

// Registers for CPU hot-plug; run once at start-up.
int __init percpu_counter_startup(void)
{
	compute_batch_value();
	hotcpu_notifier(percpu_counter_hotcpu_callback, 0);
	return 0;
}
}
device_initcall(percpu_counter_startup);
