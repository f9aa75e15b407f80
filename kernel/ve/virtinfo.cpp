// The virtinfo chains. A call walks the list without a lock and counts itself in and out on
// per-CPU counters; removal unlinks the block and then waits until every CPU's calls balance.
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/percpu.h>
#include <quorv/task_state.h>
#include <quorv/virtinfo.h>

extern "C" {
vnotifier_block *virtinfo_chain[VIRT_TYPES];
semaphore virtinfo_sem = __SEMAPHORE_INITIALIZER(virtinfo_sem, 1);
EXPORT_SYMBOL(virtinfo_sem);
DEFINE_PER_CPU(virtinfo_cnt_struct, virtcnt);
}

namespace {

bool bad_type(int type) { return WARN_ON(type < 0 || type >= VIRT_TYPES); }

// One writer per counter, so a plain read-and-store suffices; the relaxed accesses only keep
// the compiler from tearing or caching what the waiting CPU reads.
void bump(u32 *cnt) { __atomic_store_n(cnt, __atomic_load_n(cnt, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED); }

// True while a call started on cpu has not finished.
bool calls_running(int cpu)
{
	virtinfo_cnt_struct *c = &per_cpu(virtcnt, cpu);
	u32 done = 0;
	// Slots of CPUs that never finished a call hold 0, so every slot can be summed.
	for (int j = 0; j < VIRTINFO_MAX_CPUS; j++)
		done += __atomic_load_n(&c->exit[j], __ATOMIC_RELAXED);
	return done != __atomic_load_n(&c->entry, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" {
void __virtinfo_notifier_register(int type, vnotifier_block *nb)
{
	if (bad_type(type))
		return;
	vnotifier_block **p = &virtinfo_chain[type];
	while (*p && (*p)->priority > nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	// A lock-free walker must see the block's own link before the block.
	__atomic_store_n(p, nb, __ATOMIC_RELEASE);
}
EXPORT_SYMBOL(__virtinfo_notifier_register);

void virtinfo_notifier_register(int type, vnotifier_block *nb)
{
	down(&virtinfo_sem);
	__virtinfo_notifier_register(type, nb);
	up(&virtinfo_sem);
}
EXPORT_SYMBOL(virtinfo_notifier_register);

void virtinfo_notifier_unregister(int type, vnotifier_block *nb)
{
	if (bad_type(type))
		return;
	down(&virtinfo_sem);
	vnotifier_block **p = &virtinfo_chain[type];
	while (*p && *p != nb)
		p = &(*p)->next;
	// Removing a block that is not on the list is the caller's bug; the list stays as it is.
	if (WARN_ON(!*p)) {
		up(&virtinfo_sem);
		return;
	}
	__atomic_store_n(p, nb->next, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	int cpu;
	for_each_possible_cpu(cpu) {
		while (calls_running(cpu))
			schedule_timeout_uninterruptible(2);
	}
	up(&virtinfo_sem);
}
EXPORT_SYMBOL(virtinfo_notifier_unregister);

int virtinfo_notifier_call(int type, unsigned long event, void *data)
{
	if (bad_type(type))
		return 0;
	int start = smp_processor_id();
	virtinfo_cnt_struct *c = &per_cpu(virtcnt, start);
	bump(&c->entry);
	// The entry count must be visible before the list is read, or a remover could miss us.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	int ret = 0;
	vnotifier_block *nb = __atomic_load_n(&virtinfo_chain[type], __ATOMIC_ACQUIRE);
	while (nb) {
		ret = nb->notifier_call(nb, event, data, ret);
		if (ret & NOTIFY_STOP_MASK) {
			ret &= ~NOTIFY_STOP_MASK;
			break;
		}
		nb = __atomic_load_n(&nb->next, __ATOMIC_ACQUIRE);
	}

	// The handlers' work must be done before the exit count says so.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	bump(&c->exit[smp_processor_id()]);
	return ret;
}
EXPORT_SYMBOL(virtinfo_notifier_call);
}
