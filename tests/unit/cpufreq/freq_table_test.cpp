// A driver's frequency table: the hardware limits it gives, limits verified against its steps
// (a gap with no step raises the maximum to the next one), and the step chosen for a target
// under each relation, skipped entries and equal frequencies included.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/cpufreq.h>
#include <quorv/errno.h>

namespace {

cpufreq_frequency_table table[] = {
	{0, 800000}, {1, 1200000}, {2, CPUFREQ_ENTRY_INVALID}, {3, 1600000},
	{4, 1600000}, {5, 2000000}, {6, CPUFREQ_TABLE_END},
};

cpufreq_policy policy_with(unsigned int min, unsigned int max)
{
	cpufreq_policy p = {};
	p.cpu = 0;
	p.cpuinfo.min_freq = 800000;
	p.cpuinfo.max_freq = 2000000;
	p.min = min;
	p.max = max;
	return p;
}

TEST(FreqTable, CpuinfoFromTheValidSteps)
{
	cpufreq_policy p = {};
	ASSERT_EQ(cpufreq_frequency_table_cpuinfo(&p, table), 0);
	EXPECT_EQ(p.cpuinfo.min_freq, 800000u);
	EXPECT_EQ(p.cpuinfo.max_freq, 2000000u);
	EXPECT_EQ(p.min, 800000u);
	EXPECT_EQ(p.max, 2000000u);
	cpufreq_frequency_table none[] = {{0, CPUFREQ_ENTRY_INVALID}, {0, CPUFREQ_TABLE_END}};
	EXPECT_EQ(cpufreq_frequency_table_cpuinfo(&p, none), -EINVAL);
}

TEST(FreqTable, VerifyClampsAndRaisesIntoAStep)
{
	struct Case {
		unsigned int min, max, want_min, want_max;
	} cases[] = {
		{700000, 2500000, 800000, 2000000},   // into the hardware range
		{1300000, 1500000, 1300000, 1600000}, // no step between: the next one above
		{1000000, 1300000, 1000000, 1300000}, // 1200000 lies within
		{2100000, 2200000, 2000000, 2000000},
	};
	for (const Case &c : cases) {
		cpufreq_policy p = policy_with(c.min, c.max);
		EXPECT_EQ(cpufreq_frequency_table_verify(&p, table), 0);
		EXPECT_EQ(p.min, c.want_min) << c.min << "-" << c.max;
		EXPECT_EQ(p.max, c.want_max) << c.min << "-" << c.max;
	}
}

TEST(FreqTable, TargetByRelation)
{
	struct Case {
		unsigned int min, max, target, relation, want_index;
	} cases[] = {
		{800000, 2000000, 1300000, CPUFREQ_RELATION_H, 1},  // highest at or below
		{800000, 2000000, 1300000, CPUFREQ_RELATION_L, 4},  // lowest at or above; the later of two equal
		{800000, 2000000, 700000, CPUFREQ_RELATION_H, 0},   // none below: the smallest allowed
		{800000, 2000000, 2500000, CPUFREQ_RELATION_L, 5},  // none above: the largest allowed
		{1200000, 1600000, 2000000, CPUFREQ_RELATION_H, 4},
		{1200000, 1600000, 0, CPUFREQ_RELATION_L, 1},
	};
	for (const Case &c : cases) {
		cpufreq_policy p = policy_with(c.min, c.max);
		unsigned int index = 99;
		EXPECT_EQ(cpufreq_frequency_table_target(&p, table, c.target, c.relation, &index), 0);
		EXPECT_EQ(index, c.want_index) << c.target << " relation " << c.relation;
	}
	cpufreq_policy p = policy_with(1300000, 1500000);
	unsigned int index;
	EXPECT_EQ(cpufreq_frequency_table_target(&p, table, 1400000, CPUFREQ_RELATION_H, &index), -EINVAL);
}

}  // namespace
