// Cross-CPU function calls: a call for this CPU runs here with interrupts off; a call for
// other online CPUs is queued (per-CPU single-call queues, one global list of multi-CPU
// requests) and an IPI makes them run it.
#include <asm/irqflags.h>
#include <asm/smp.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/list.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

extern "C" {
DEFINE_PER_CPU(call_single_queue, call_single_queue);
}

namespace {

struct call_function_data {
	call_single_data csd;
	int refs;  // CPUs that still have to run it
	cpumask cpumask_bits;
};

struct {
	list_head queue;
	spinlock_t lock;
} call_function = {LIST_HEAD_INIT(call_function.queue), __SPIN_LOCK_UNLOCKED(call_function.lock)};

DEFINE_PER_CPU(call_function_data, cfd_data);
DEFINE_PER_CPU(call_single_data, csd_data);

void csd_relax() { __asm__ __volatile__("rep; nop" ::: "memory"); }

// A record is in use from lock until the target ran it; a new request on it waits.
void csd_flag_wait(call_single_data *data)
{
	while (__atomic_load_n(&data->flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK)
		csd_relax();
}

void csd_lock(call_single_data *data)
{
	csd_flag_wait(data);
	data->flags = CSD_FLAG_LOCK;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void csd_unlock(call_single_data *data)
{
	WARN_ON(!(data->flags & CSD_FLAG_LOCK));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&data->flags, (u16)(data->flags & ~CSD_FLAG_LOCK), __ATOMIC_RELEASE);
}

void generic_exec_single(int cpu, call_single_data *data, int wait)
{
	call_single_queue *dst = &per_cpu(call_single_queue, cpu);
	unsigned long flags;
	spin_lock_irqsave(&dst->lock, flags);
	bool ipi = list_empty(&dst->list);
	list_add_tail(&data->list, &dst->list);
	spin_unlock_irqrestore(&dst->lock, flags);

	// Only the first request wakes the target: it empties the whole queue.
	if (ipi)
		arch_send_call_function_single_ipi(cpu);
	if (wait)
		csd_flag_wait(data);
}

// Waiting with interrupts off while online could deadlock against another CPU's call to
// this one; with no other CPU online (early boot runs with interrupts off) there is none.
bool irqs_disabled_deadlock_risk(int this_cpu)
{
	return cpu_online(this_cpu) && irqs_disabled() && !oops_in_progress && num_online_cpus() > 1;
}

void warn_irqs_disabled_wait(int this_cpu)
{
	WARN_ON_ONCE(irqs_disabled_deadlock_risk(this_cpu));
}

int call_function_init()
{
	int i;
	for_each_possible_cpu(i) {
		call_single_queue *q = &per_cpu(call_single_queue, i);
		spin_lock_init(&q->lock);
		INIT_LIST_HEAD(&q->list);
	}
	cpumask_clear(&per_cpu(cfd_data, smp_processor_id()).cpumask_bits);
	return 0;
}

int hotplug_cfd(notifier_block *, unsigned long action, void *hcpu)
{
	long cpu = (long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE_FROZEN:
		cpumask_clear(&per_cpu(cfd_data, cpu).cpumask_bits);
		break;
	}
	return NOTIFY_OK;
}

notifier_block hotplug_cfd_notifier = {hotplug_cfd, nullptr, 0};

}  // namespace

extern "C" {

void ipi_call_lock(void) { spin_lock(&call_function.lock); }
void ipi_call_unlock(void) { spin_unlock(&call_function.lock); }
void ipi_call_lock_irq(void)
{
	spin_lock_irq(&call_function.lock);
}
void ipi_call_unlock_irq(void)
{
	spin_unlock_irq(&call_function.lock);
}

int init_call_single_data(void)
{
	call_function_init();
	register_cpu_notifier(&hotplug_cfd_notifier);
	return 0;
}

void generic_smp_call_function_single_interrupt(void)
{
	call_single_queue *q = &__get_cpu_var(call_single_queue);
	list_head list;
	INIT_LIST_HEAD(&list);

	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	spin_lock(&q->lock);
	list_splice_init(&q->list, &list);
	spin_unlock(&q->lock);

	while (!list_empty(&list)) {
		call_single_data *data = list_entry(list.next, call_single_data, list);
		list_del(&data->list);
		// The record may be reused as soon as it is unlocked: its flags are read first.
		u16 data_flags = data->flags;
		data->func(data->info);
		if (data_flags & CSD_FLAG_LOCK)
			csd_unlock(data);
	}
}

void generic_smp_call_function_interrupt(void)
{
	int cpu = smp_processor_id();

	WARN_ON_ONCE(!cpu_online(cpu));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	list_head *pos, *next;
	for (pos = __atomic_load_n(&call_function.queue.next, __ATOMIC_ACQUIRE); pos != &call_function.queue;
	     pos = next) {
		next = __atomic_load_n(&pos->next, __ATOMIC_ACQUIRE);
		call_function_data *data = list_entry(pos, call_function_data, csd.list);
		if (!cpumask_test_and_clear_cpu(cpu, &data->cpumask_bits))
			continue;
		data->csd.func(data->csd.info);
		int refs = __atomic_sub_fetch(&data->refs, 1, __ATOMIC_SEQ_CST);
		WARN_ON(refs < 0);
		if (refs)
			continue;
		spin_lock(&call_function.lock);
		// Another CPU may stand on this record: its next pointer stays valid (records are
		// never freed), so a walker there goes on through the list, not into a poison.
		__list_del(data->csd.list.prev, data->csd.list.next);
		data->csd.list.prev = LIST_POISON2;
		spin_unlock(&call_function.lock);
		csd_unlock(&data->csd);
	}
}

int smp_call_function_single(int cpu, void (*func)(void *info), void *info, int wait)
{
	int this_cpu = smp_processor_id();

	warn_irqs_disabled_wait(this_cpu);
	if (cpu == this_cpu) {
		unsigned long flags = arch_local_irq_save();
		func(info);
		arch_local_irq_restore(flags);
		return 0;
	}
	if ((unsigned int)cpu >= (unsigned int)nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;

	call_single_data on_stack = {};
	call_single_data *data = wait ? &on_stack : &__get_cpu_var(csd_data);
	csd_lock(data);
	data->func = func;
	data->info = info;
	generic_exec_single(cpu, data, wait);
	return 0;
}
EXPORT_SYMBOL(smp_call_function_single);

void __smp_call_function_single(int cpu, call_single_data *data, int wait)
{
	WARN_ON_ONCE(wait && irqs_disabled_deadlock_risk(smp_processor_id()));
	csd_lock(data);
	generic_exec_single(cpu, data, wait);
}

void smp_call_function_many(const cpumask *mask, void (*func)(void *info), void *info, bool wait)
{
	int this_cpu = smp_processor_id();

	warn_irqs_disabled_wait(this_cpu);

	int cpu = cpumask_first_and(mask, cpu_online_mask);
	if (cpu == this_cpu)
		cpu = cpumask_next_and(cpu, mask, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return;
	int next_cpu = cpumask_next_and(cpu, mask, cpu_online_mask);
	if (next_cpu == this_cpu)
		next_cpu = cpumask_next_and(next_cpu, mask, cpu_online_mask);
	if (next_cpu >= nr_cpu_ids) {
		smp_call_function_single(cpu, func, info, wait);
		return;
	}

	call_function_data *data = &__get_cpu_var(cfd_data);
	csd_lock(&data->csd);
	data->csd.func = func;
	data->csd.info = info;
	cpumask targets;
	cpumask_and(&targets, mask, cpu_online_mask);
	cpumask_clear_cpu(this_cpu, &targets);
	// A walker still standing on this record acts on the first mask bit it sees: the call
	// and its count are in place before any bit is.
	__atomic_store_n(&data->refs, (int)cpumask_weight(&targets), __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	cpumask_copy(&data->cpumask_bits, &targets);

	unsigned long flags;
	spin_lock_irqsave(&call_function.lock, flags);
	// At the head: CPUs still walking the list see every later entry.
	list_add(&data->csd.list, &call_function.queue);
	spin_unlock_irqrestore(&call_function.lock, flags);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	// The record's mask empties as the targets run it, some maybe already: the IPI goes to
	// the targets as they were chosen.
	arch_send_call_function_ipi_mask(&targets);

	if (wait)
		csd_flag_wait(&data->csd);
}
EXPORT_SYMBOL(smp_call_function_many);

int smp_call_function(void (*func)(void *info), void *info, int wait)
{
	smp_call_function_many(cpu_online_mask, func, info, wait);
	return 0;
}
EXPORT_SYMBOL(smp_call_function);

int on_each_cpu(void (*func)(void *info), void *info, int wait)
{
	int ret = smp_call_function(func, info, wait);
	unsigned long flags = arch_local_irq_save();
	func(info);
	arch_local_irq_restore(flags);
	return ret;
}
EXPORT_SYMBOL(on_each_cpu);
}

early_initcall(init_call_single_data);
