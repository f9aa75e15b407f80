// The CPU notifier chain: registration under the hot-plug lock, and sending an event to
// the callbacks in priority order, counting them so that a refusal can be rolled back
// for exactly those that saw the event.
#include <asm/smp.h>
#include <quorv/cpu.h>
#include <quorv/export.h>
#include <quorv/mutex.h>

namespace {
DEFINE_MUTEX(cpu_add_remove_lock);
}

extern "C" {

raw_notifier_head cpu_chain = {nullptr};
cpumask frozen_cpus;

void cpu_maps_update_begin(void) { mutex_lock(&cpu_add_remove_lock); }
void cpu_maps_update_done(void) { mutex_unlock(&cpu_add_remove_lock); }

int register_cpu_notifier(notifier_block *nb)
{
	cpu_maps_update_begin();
	int ret = raw_notifier_chain_register(&cpu_chain, nb);
	cpu_maps_update_done();
	return ret;
}
EXPORT_SYMBOL(register_cpu_notifier);

void unregister_cpu_notifier(notifier_block *nb)
{
	cpu_maps_update_begin();
	raw_notifier_chain_unregister(&cpu_chain, nb);
	cpu_maps_update_done();
}
EXPORT_SYMBOL(unregister_cpu_notifier);

int __cpu_notify(unsigned long val, void *v, int nr_to_call, int *nr_calls)
{
	return __raw_notifier_call_chain(&cpu_chain, val, v, nr_to_call, nr_calls);
}

int cpu_notify(unsigned long val, void *v)
{
	return __cpu_notify(val, v, -1, nullptr);
}

void notify_cpu_starting(unsigned int cpu)
{
	unsigned long val = CPU_STARTING;
	if (cpumask_test_cpu(cpu, &frozen_cpus))
		val = CPU_STARTING | CPU_TASKS_FROZEN;
	cpu_notify(val, (void *)(long)cpu);
}
}
