// Test frequency driver (the tree carries none): four steps per CPU, each CPU its own clock;
// target records the step chosen and announces the change, get reads it back.
#include <quorv/cpufreq.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/percpu.h>

namespace {

// The cpufreq table helpers do the checking and choosing, while current_khz stands in for the
// hardware clock of each CPU. The framework calls init for a policy before target, and get returns
// what target last stored. Entry 2 is marked invalid in mid-table, so the helpers have to step
// over it; array position and index field agree throughout.
cpufreq_frequency_table freqtest_table[] = {
	{0, 800000}, {1, 1200000}, {2, CPUFREQ_ENTRY_INVALID}, {3, 1600000}, {4, 2000000}, {5, CPUFREQ_TABLE_END},
};
unsigned int current_khz[NR_CPUS];

int freqtest_verify(cpufreq_policy *policy) { return cpufreq_frequency_table_verify(policy, freqtest_table); }

int freqtest_target(cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	unsigned int index;
	// With CPUFREQ_RELATION_L, a target of 1300000 selects position 3, 1600000 kHz, the lowest
	// valid step at or above it.
	if (cpufreq_frequency_table_target(policy, freqtest_table, target_freq, relation, &index))
		return -EINVAL;
	cpufreq_freqs freqs = {policy->cpu, current_khz[policy->cpu], freqtest_table[index].frequency, 0};
	// An unchanged frequency succeeds without notifying anyone.
	if (freqs.old == freqs.new_)
		return 0;
	// The two notifications bracket the store, so listeners hear of the change before and after
	// it.
	cpufreq_notify_transition(&freqs, CPUFREQ_PRECHANGE);
	current_khz[policy->cpu] = freqs.new_;
	cpufreq_notify_transition(&freqs, CPUFREQ_POSTCHANGE);
	return 0;
}

unsigned int freqtest_get(unsigned int cpu) { return cpu < NR_CPUS ? current_khz[cpu] : 0; }

int freqtest_init(cpufreq_policy *policy)
{
	int ret = cpufreq_frequency_table_cpuinfo(policy, freqtest_table);
	if (ret)
		return ret;
	// Zero means never set, so the CPU starts at the top step. Exit does not clear the value, so a
	// later init finds the last clock again.
	if (!current_khz[policy->cpu])
		current_khz[policy->cpu] = 2000000;
	policy->cur = current_khz[policy->cpu];
	policy->cpuinfo.transition_latency = 100000;  // 100 µs
	// The policy covers this CPU alone, since no clock is shared.
	cpumask_copy(&policy->cpus, cpumask_of(policy->cpu));
	// Publishes the table behind the available-frequencies attribute; freqtest_exit withdraws it.
	cpufreq_frequency_table_get_attr(freqtest_table, policy->cpu);
	return 0;
}

int freqtest_exit(cpufreq_policy *policy)
{
	cpufreq_frequency_table_put_attr(policy->cpu);
	return 0;
}

freq_attr *freqtest_attr[] = {&cpufreq_freq_attr_scaling_available_freqs, nullptr};

cpufreq_driver freqtest_driver = {
	.owner = THIS_MODULE,
	.name = "freqtest",
	.flags = 0,
	.init = freqtest_init,
	.verify = freqtest_verify,
	.setpolicy = nullptr,
	.target = freqtest_target,
	.get = freqtest_get,
	.getavg = nullptr,
	.exit = freqtest_exit,
	.suspend = nullptr,
	.resume = nullptr,
	.attr = freqtest_attr,
};

int __init freqtest_module_init(void) { return cpufreq_register_driver(&freqtest_driver); }
void __exit freqtest_module_exit(void) { cpufreq_unregister_driver(&freqtest_driver); }

}  // namespace

module_init(freqtest_module_init);
module_exit(freqtest_module_exit);
MODULE_LICENSE("GPL");
