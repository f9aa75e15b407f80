// The "performance" governor: a policy always runs at its maximum.
#include <quorv/init.h>

#include "cpufreq_internal.h"

namespace {

// Asks for policy->max when the governor starts and whenever the limits change, and holds no state
// of its own, so other events, stopping included, have nothing to undo and return 0.
int cpufreq_governor_performance(cpufreq_policy *policy, unsigned int event)
{
	if (event == CPUFREQ_GOV_START || event == CPUFREQ_GOV_LIMITS)
		__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
	return 0;
}

}  // namespace

extern "C" {
int __init cpufreq_gov_performance_init(void) { return cpufreq_register_governor(&cpufreq_gov_performance); }
fs_initcall(cpufreq_gov_performance_init);

cpufreq_governor cpufreq_gov_performance = {
	.name = "performance",
	.governor = cpufreq_governor_performance,
	.show_setspeed = nullptr,
	.store_setspeed = nullptr,
	.max_transition_latency = 0,
	.governor_list = {},
	.owner = nullptr,
};
}
