// The frequency core's state that clocks and /proc read without the rest of the core: the
// registered driver, each CPU's policy, and the two notifier chains.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>

#include "cpufreq_internal.h"

namespace {
bool init_cpufreq_transition_notifier_list_called;
}  // namespace

extern "C" {

int __init init_cpufreq_transition_notifier_list(void)
{
	srcu_init_notifier_head(&cpufreq_transition_notifier_list);
	init_cpufreq_transition_notifier_list_called = true;
	return 0;
}
pure_initcall(init_cpufreq_transition_notifier_list);

struct cpufreq_driver *cpufreq_driver;  // the variable hides the type's name from here on
DEFINE_SPINLOCK(cpufreq_driver_lock);
DEFINE_PER_CPU(cpufreq_policy *, cpufreq_cpu_data);
srcu_notifier_head cpufreq_transition_notifier_list;
BLOCKING_NOTIFIER_HEAD(cpufreq_policy_notifier_list);

int cpufreq_register_notifier(notifier_block *nb, unsigned int list)
{
	WARN_ON(!init_cpufreq_transition_notifier_list_called);
	switch (list) {
	case CPUFREQ_TRANSITION_NOTIFIER:
		return srcu_notifier_chain_register(&cpufreq_transition_notifier_list, nb);
	case CPUFREQ_POLICY_NOTIFIER:
		return blocking_notifier_chain_register(&cpufreq_policy_notifier_list, nb);
	default:
		return -EINVAL;
	}
}

int cpufreq_unregister_notifier(notifier_block *nb, unsigned int list)
{
	switch (list) {
	case CPUFREQ_TRANSITION_NOTIFIER:
		return srcu_notifier_chain_unregister(&cpufreq_transition_notifier_list, nb);
	case CPUFREQ_POLICY_NOTIFIER:
		return blocking_notifier_chain_unregister(&cpufreq_policy_notifier_list, nb);
	default:
		return -EINVAL;
	}
}

unsigned int cpufreq_quick_get(unsigned int cpu)
{
	unsigned long flags;
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	cpufreq_policy *policy = cpu < nr_cpu_ids ? per_cpu(cpufreq_cpu_data, cpu) : nullptr;
	unsigned int cur = policy ? policy->cur : 0;
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
	return cur;
}

}  // extern "C"
