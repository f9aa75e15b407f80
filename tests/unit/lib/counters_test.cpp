// Per-CPU counters (batch folding, sums over online CPUs, a dying CPU's part) and the
// floating proportions built on them.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/percpu.h>
#include <quorv/percpu_counter.h>
#include <quorv/proportions.h>

namespace {

// Four online CPUs, the hot-plug callback registered once.
class percpu_counter_test : public ::testing::Test {
protected:
	static constexpr int cpus = 4;
	percpu_counter fbc;
	void SetUp() override
	{
		static bool started = (percpu_counter_startup(), true);
		(void)started;
		for (int cpu = 1; cpu < cpus; cpu++) {
			set_cpu_possible(cpu, true);
			set_cpu_online(cpu, true);
		}
		ASSERT_EQ(percpu_counter_init(&fbc, 0), 0);
	}
	void TearDown() override
	{
		percpu_counter_destroy(&fbc);
		for (int cpu = 1; cpu < NR_CPUS; cpu++) {
			set_cpu_online(cpu, false);
			set_cpu_possible(cpu, false);
		}
		host_set_cpu(0);
		percpu_counter_batch = 32;
	}
	void add_on(int cpu, s64 amount)
	{
		host_set_cpu(cpu);
		percpu_counter_add(&fbc, amount);
		host_set_cpu(0);
	}
	s32 part(int cpu) { return *per_cpu_ptr(fbc.counters, cpu); }
};

TEST_F(percpu_counter_test, PartsFoldAtTheBatch)
{
	add_on(1, 31);
	EXPECT_EQ(percpu_counter_read(&fbc), 0);
	EXPECT_EQ(percpu_counter_sum(&fbc), 31);
	add_on(1, 1);
	EXPECT_EQ(percpu_counter_read(&fbc), 32);
	EXPECT_EQ(part(1), 0);
	add_on(2, -40);  // beyond -batch in one step
	EXPECT_EQ(percpu_counter_read(&fbc), -8);
	EXPECT_EQ(percpu_counter_read_positive(&fbc), 1);
	EXPECT_EQ(percpu_counter_sum_positive(&fbc), 0);
	add_on(3, 5);
	percpu_counter_set(&fbc, 100);
	EXPECT_EQ(part(3), 0);
	EXPECT_EQ(percpu_counter_sum(&fbc), 100);
}

TEST_F(percpu_counter_test, DeadCpuPartIsFoldedIntoTheTotal)
{
	for (int cpu = 0; cpu < cpus; cpu++)
		add_on(cpu, 5);
	EXPECT_EQ(percpu_counter_sum(&fbc), 20);
	set_cpu_online(3, false);
	EXPECT_EQ(percpu_counter_sum(&fbc), 15);  // an offline CPU's part is not summed
	raw_notifier_call_chain(&cpu_chain, CPU_DEAD, (void *)3);
	EXPECT_EQ(percpu_counter_read(&fbc), 5);
	EXPECT_EQ(percpu_counter_sum(&fbc), 20);
	EXPECT_EQ(part(3), 0);
}

TEST_F(percpu_counter_test, BatchFollowsOnlineCpus)
{
	for (int cpu = 0; cpu < 20; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_online(cpu, true);
	}
	raw_notifier_call_chain(&cpu_chain, CPU_ONLINE, (void *)19);
	EXPECT_EQ(percpu_counter_batch, 40);
	set_cpu_online(19, false);
	raw_notifier_call_chain(&cpu_chain, CPU_DEAD, (void *)19);
	EXPECT_EQ(percpu_counter_batch, 38);
}

TEST(percpu_counter, InitWithoutMemoryFails)
{
	percpu_counter fbc;
	host_kmalloc_fail_after(0);
	EXPECT_EQ(percpu_counter_init(&fbc, 7), -ENOMEM);
	host_kmalloc_fail_after(-1);
}

// Global reads exact (batch 1), so that period boundaries are where the events put them.
class proportions_test : public ::testing::Test {
protected:
	prop_descriptor pd;
	prop_local_single a, b;
	void SetUp() override
	{
		percpu_counter_batch = 1;
		ASSERT_EQ(prop_descriptor_init(&pd, 4), 0);  // half period: 8 events
		prop_local_init_single(&a);
		prop_local_init_single(&b);
	}
	void TearDown() override
	{
		percpu_counter_destroy(&pd.pg[0].events);
		percpu_counter_destroy(&pd.pg[1].events);
		percpu_counter_batch = 32;
	}
	void inc(prop_local_single *pl, int n)
	{
		while (n--)
			__prop_inc_single(&pd, pl);
	}
	std::pair<long, long> fraction(prop_local_single *pl)
	{
		long num, den;
		prop_fraction_single(&pd, pl, &num, &den);
		return {num, den};
	}
};

TEST_F(proportions_test, SharesHalveEachPeriod)
{
	inc(&a, 4);
	inc(&b, 2);
	EXPECT_EQ(fraction(&a), std::make_pair(4L, 8L + 6));
	inc(&b, 2);  // the period ends: both halve when they next look
	EXPECT_EQ(fraction(&a), std::make_pair(2L, 8L));
	EXPECT_EQ(fraction(&b), std::make_pair(2L, 8L));
	inc(&a, 8);
	EXPECT_EQ(fraction(&a), std::make_pair(5L, 8L));
	EXPECT_EQ(fraction(&b), std::make_pair(1L, 8L));
	inc(&a, 100);  // twelve periods: b's share is gone
	EXPECT_EQ(fraction(&b).first, 0);
}

TEST_F(proportions_test, ShiftChangeKeepsSharesAndRescalesTheCount)
{
	inc(&a, 12);
	inc(&b, 4);  // global 16: two periods of 8
	auto before = fraction(&a);
	prop_change_shift(&pd, 5);  // half period: 16 events, global count doubled to 32
	EXPECT_EQ(pd.pg[pd.index].shift, 5);
	EXPECT_EQ(percpu_counter_sum(&pd.pg[pd.index].events), 32);
	EXPECT_EQ(fraction(&a), std::make_pair(before.first, 16L));
	prop_change_shift(&pd, 40);  // limited
	EXPECT_EQ(pd.pg[pd.index].shift, PROP_MAX_SHIFT);
}

TEST_F(proportions_test, PerCpuParticipantAndItsCap)
{
	prop_local_percpu p, q;
	ASSERT_EQ(prop_local_init_percpu(&p), 0);
	ASSERT_EQ(prop_local_init_percpu(&q), 0);
	prop_change_shift(&pd, 11);  // half period: 1024 events
	for (int i = 0; i < 1024; i++)
		__prop_inc_percpu(&pd, &q);
	// Capped at a quarter of the recent events; the per-CPU reads lag by one batch.
	int accepted = 0;
	for (int i = 0; i < 1000; i++) {
		long before = percpu_counter_sum(&pd.pg[pd.index].events);
		__prop_inc_percpu_max(&pd, &p, PROP_FRAC_BASE / 4);
		accepted += percpu_counter_sum(&pd.pg[pd.index].events) != before;
	}
	EXPECT_GT(accepted, 250);
	EXPECT_LT(accepted, 450);
	long num, den;
	prop_fraction_percpu(&pd, &q, &num, &den);
	EXPECT_EQ(den, 1024 + accepted);
	EXPECT_EQ(num, 512);  // halved once when the first period ended
	for (int i = 0; i < 100; i++)
		__prop_inc_percpu_max(&pd, &p, PROP_FRAC_BASE);  // no cap
	EXPECT_EQ(percpu_counter_sum(&p.events), accepted + 100);
	prop_local_destroy_percpu(&p);
	prop_local_destroy_percpu(&q);
}

} // namespace
