// Frequency tables: a driver's discrete steps, the limits they allow, the step a target
// frequency maps to, and the "scaling_available_frequencies" file.
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/percpu.h>
#include <quorv/sprintf.h>

#include "cpufreq_internal.h"

namespace {

// Answers questions about a driver's list of discrete frequencies: its range, whether a policy's
// limits contain a step, and which step fits a target. Scans run up to the CPUFREQ_TABLE_END entry
// and skip entries marked invalid, and the entries need not be sorted. The sysfs file and
// cpufreq_frequency_get_table go through a per-CPU pointer that has to be set first; the other
// functions get the table as an argument.
DEFINE_PER_CPU(cpufreq_frequency_table *, show_table);

bool valid(const cpufreq_frequency_table &e) { return e.frequency != CPUFREQ_ENTRY_INVALID; }

ssize_t show_available_freqs(cpufreq_policy *policy, char *buf)
{
	cpufreq_frequency_table *table = per_cpu(show_table, policy->cpu);
	if (!table)
		return -ENODEV;
	ssize_t count = 0;
	for (unsigned int i = 0; table[i].frequency != CPUFREQ_TABLE_END; i++)
		if (valid(table[i]))
			count += sprintf(&buf[count], "%d ", table[i].frequency);
	count += sprintf(&buf[count], "\n");
	return count;
}

}  // namespace

extern "C" {

freq_attr cpufreq_freq_attr_scaling_available_freqs = {
	{"scaling_available_frequencies", nullptr, 0444}, show_available_freqs, nullptr};
EXPORT_SYMBOL(cpufreq_freq_attr_scaling_available_freqs);

int cpufreq_frequency_table_cpuinfo(cpufreq_policy *policy, cpufreq_frequency_table *table)
{
	unsigned int min_freq = ~0u, max_freq = 0;
	for (unsigned int i = 0; table[i].frequency != CPUFREQ_TABLE_END; i++) {
		if (!valid(table[i]))
			continue;
		min_freq = min(min_freq, table[i].frequency);
		max_freq = max(max_freq, table[i].frequency);
	}
	policy->min = policy->cpuinfo.min_freq = min_freq;
	policy->max = policy->cpuinfo.max_freq = max_freq;
	// Without a valid entry the minimum is still ~0u and the call fails, though the policy's
	// limits have been overwritten by then.
	return policy->min == ~0u ? -EINVAL : 0;
}
EXPORT_SYMBOL(cpufreq_frequency_table_cpuinfo);

int cpufreq_frequency_table_verify(cpufreq_policy *policy, cpufreq_frequency_table *table)
{
	if (!cpu_online(policy->cpu))
		return -EINVAL;
	cpufreq_verify_within_limits(policy, policy->cpuinfo.min_freq, policy->cpuinfo.max_freq);
	// Example: steps 800, 1200 and 1600 with limits 900 to 1100 contain no step, so the maximum
	// becomes 1200.
	unsigned int next_larger = ~0u;
	bool within = false;
	for (unsigned int i = 0; table[i].frequency != CPUFREQ_TABLE_END; i++) {
		if (!valid(table[i]))
			continue;
		unsigned int freq = table[i].frequency;
		if (freq >= policy->min && freq <= policy->max)
			within = true;
		else if (freq > policy->max && freq < next_larger)
			next_larger = freq;
	}
	// No step within the limits: the maximum rises to the next step above it.
	if (!within && next_larger != ~0u)
		policy->max = next_larger;
	cpufreq_verify_within_limits(policy, policy->cpuinfo.min_freq, policy->cpuinfo.max_freq);
	return 0;
}
EXPORT_SYMBOL(cpufreq_frequency_table_verify);

// CPUFREQ_RELATION_H wants the highest step at or below the target, other relations the lowest at
// or above it. With steps 800, 1200 and 1600, a target of 1000 gives 800 or 1200; a target of 700
// under CPUFREQ_RELATION_H finds nothing below and takes 800.
int cpufreq_frequency_table_target(cpufreq_policy *policy, cpufreq_frequency_table *table,
				   unsigned int target_freq, unsigned int relation, unsigned int *index)
{
	if (!cpu_online(policy->cpu))
		return -EINVAL;
	// The best step on the asked side of the target, and the closest one on the other side.
	unsigned int optimal_i = ~0u, optimal_f = relation == CPUFREQ_RELATION_H ? 0 : ~0u;
	unsigned int suboptimal_i = ~0u, suboptimal_f = relation == CPUFREQ_RELATION_H ? ~0u : 0;
	for (unsigned int i = 0; table[i].frequency != CPUFREQ_TABLE_END; i++) {
		unsigned int freq = table[i].frequency;
		if (!valid(table[i]) || freq < policy->min || freq > policy->max)
			continue;
		if (relation == CPUFREQ_RELATION_H) {
			if (freq <= target_freq) {
				// Equal frequencies pass this test, so the later of two duplicates wins.
				if (freq >= optimal_f) {
					optimal_f = freq;
					optimal_i = i;
				}
			} else if (freq <= suboptimal_f) {
				suboptimal_f = freq;
				suboptimal_i = i;
			}
		} else {
			if (freq >= target_freq) {
				if (freq <= optimal_f) {
					optimal_f = freq;
					optimal_i = i;
				}
			} else if (freq >= suboptimal_f) {
				suboptimal_f = freq;
				suboptimal_i = i;
			}
		}
	}
	// No valid step lies within the policy's limits; *index stays as the caller left it.
	if (optimal_i == ~0u && suboptimal_i == ~0u)
		return -EINVAL;
	*index = optimal_i != ~0u ? optimal_i : suboptimal_i;  // the entry's place in the table
	return 0;
}
EXPORT_SYMBOL(cpufreq_frequency_table_target);

// Stores the pointer, not a copy, so the table must stay in place until
// cpufreq_frequency_table_put_attr.
void cpufreq_frequency_table_get_attr(cpufreq_frequency_table *table, unsigned int cpu)
{
	per_cpu(show_table, cpu) = table;
}
EXPORT_SYMBOL(cpufreq_frequency_table_get_attr);

void cpufreq_frequency_table_put_attr(unsigned int cpu) { per_cpu(show_table, cpu) = nullptr; }
EXPORT_SYMBOL(cpufreq_frequency_table_put_attr);

// Null until a table is registered for the CPU, and again after it is withdrawn.
cpufreq_frequency_table *cpufreq_frequency_get_table(unsigned int cpu) { return per_cpu(show_table, cpu); }

}  // extern "C"
