// The idle load balancer: the first CPU to stop its tick balances for every tickless one,
// hands the role on when it is busy again, and nobody holds it when every CPU is idle.
#include "balance_fixture.h"

namespace {

int stop_tick_on(int cpu, int stop)
{
	host_set_cpu(cpu);
	int ret = select_nohz_load_balancer(stop);
	host_set_cpu(0);
	return ret;
}

}  // namespace

TEST_F(Balance, IdleBalancerIsTheFirstTicklessCpuUntilEveryCpuIsTickless)
{
	struct {
		int cpu, stop;
		int keeps_tick;  // what the call answers
		int balancer;
	} steps[] = {
		{1, 1, 1, 1},  // the first to stop its tick takes the role and keeps ticking
		{2, 1, 0, 1},
		{1, 1, 1, 1},  // asked again: it stays
		{1, 0, 0, -1},  // busy again: the role lapses
		{2, 1, 1, 2},
		{0, 1, 0, 2},
		{3, 1, 0, 2},
		{4, 1, 0, 2},
		{5, 1, 0, 2},
		{6, 1, 0, 2},
		{7, 1, 0, 2},
		{1, 1, 0, 2},  // all tickless: the last one does not take it...
		{2, 1, 0, -1},  // ...and the holder gives it up
		{2, 0, 0, -1},
		{2, 1, 0, -1},  // tickless again with all the others: still nobody
		{3, 0, 0, -1},
		{2, 0, 0, -1},
		{2, 1, 1, 2},  // one CPU busy: the role is back
	};
	for (auto &s : steps) {
		SCOPED_TRACE("cpu" + std::to_string(s.cpu) + (s.stop ? " stops" : " restarts"));
		EXPECT_EQ(stop_tick_on(s.cpu, s.stop), s.keeps_tick);
		EXPECT_EQ(get_nohz_load_balancer(), s.balancer);
	}
}

TEST_F(Balance, CpuGoingOfflineGivesTheRoleBack)
{
	EXPECT_EQ(stop_tick_on(3, 1), 1);
	set_cpu_active(3, false);
	EXPECT_EQ(stop_tick_on(3, 1), 0);
	EXPECT_EQ(get_nohz_load_balancer(), -1);
	EXPECT_EQ(stop_tick_on(4, 1), 1);
	EXPECT_EQ(stop_tick_on(3, 1), 0) << "an inactive CPU never takes it";
	EXPECT_EQ(get_nohz_load_balancer(), 4);
}

TEST_F(Balance, BusyTickOfTheBalancerHandsTheRoleToATicklessCpu)
{
	topology(8, 1, 1);
	build_domains();
	ASSERT_EQ(stop_tick_on(1, 1), 1);
	ASSERT_EQ(stop_tick_on(2, 1), 0);
	task_on(0, 1);
	schedule_on(1);
	clear_tsk_need_resched(idle_task(2));
	tick({1});
	EXPECT_EQ(get_nohz_load_balancer(), -1);
	EXPECT_FALSE(cpu_rq(1)->in_nohz_recently);
	EXPECT_TRUE(test_tsk_need_resched(idle_task(2))) << "woken to take the role";
}

TEST_F(Balance, BalancerPullsWorkForATicklessCpu)
{
	topology(8, 1, 1);
	cpumask zero_or_two = {{0x5}};
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(set_cpus_allowed_ptr(task_on(i, 0), &zero_or_two), 0);
	build_domains();
	for (int cpu = 1; cpu < NCPU; cpu++)
		stop_tick_on(cpu, 1);
	ASSERT_EQ(get_nohz_load_balancer(), 1);
	clear_tsk_need_resched(idle_task(1));
	clear_tsk_need_resched(idle_task(2));
	pass_jiffies(1);
	tick({0, 1});
	EXPECT_TRUE(run_sched_softirq(1));
	EXPECT_EQ(cpu_rq(1)->nr_running, 0u) << "nothing it may take";
	EXPECT_EQ(cpu_rq(2)->nr_running, 1u);
	EXPECT_TRUE(test_tsk_need_resched(idle_task(2)));
	EXPECT_EQ(cpu_rq(0)->nr_running, 2u);
}

TEST_F(Balance, WithPowerSavingsTheRoleGoesToAHalfIdlePackage)
{
	topology(2, 4, 1);
	task_on(0, 4);
	struct {
		unsigned int mc_power_savings;
		int new_ilb;
	} cases[] = {
		{0, 0},  // the first tickless CPU
		{1, 5},  // the idle part of package 1, so package 0 can sleep whole
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.mc_power_savings);
		sched_mc_power_savings = c.mc_power_savings;
		build_domains();
		for (int cpu = 0; cpu < NCPU; cpu++)
			if (cpu != 4)
				stop_tick_on(cpu, 1);
		EXPECT_EQ(get_nohz_load_balancer(), 0);
		EXPECT_EQ(find_new_ilb(0), c.new_ilb);
		clear_tsk_need_resched(idle_task(5));
		// Asked again, the holder keeps it or hands it over.
		EXPECT_EQ(stop_tick_on(0, 1), c.new_ilb == 0);
		EXPECT_EQ(get_nohz_load_balancer(), c.new_ilb == 0 ? 0 : -1);
		EXPECT_EQ(test_tsk_need_resched(idle_task(5)), c.new_ilb == 5);
		for (int cpu = 0; cpu < NCPU; cpu++)
			stop_tick_on(cpu, 0);
	}
}
