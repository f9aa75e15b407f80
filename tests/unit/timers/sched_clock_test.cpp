// The per-CPU scheduler clock over a raw counter the test moves: monotonic per CPU, clamped to
// one tick past the last tick's global time unless global time is further on (a late tick), and
// coupled between CPUs on remote reads.
#include <gtest/gtest.h>

#include "clock_host.h"
#include "host_kernel.h"

#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <quorv/cpumask.h>
#include <quorv/jiffies.h>
#include <quorv/sched_clock.h>

namespace {

u64 raw_ns;
unsigned long long __regparm3 raw_clock() { return raw_ns; }

class SchedClock : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved = pv_time_ops.sched_clock;
		pv_time_ops.sched_clock = raw_clock;
		set_cpu_possible(1, true);
		host_set_cpu(0);
		raw_ns = 5000;
		host_clock_set(1000000);
		sched_clock_stable = 0;
		sched_clock_init();
		local_irq_disable();
	}
	void TearDown() override
	{
		local_irq_enable();
		pv_time_ops.sched_clock = saved;
		set_cpu_possible(1, false);
		host_set_cpu(0);
	}
	// A tick on the given CPU at raw counter raw and global time gtod.
	static void tick(int cpu, u64 raw, ktime_t gtod)
	{
		host_set_cpu(cpu);
		raw_ns = raw;
		host_clock_set(gtod);
		sched_clock_tick();
	}
	decltype(pv_time_ops.sched_clock) saved = nullptr;
};

TEST_F(SchedClock, NeverGoesBackwardsOnOneCpu)
{
	tick(0, 5000, 1000000);
	raw_ns = 105000;
	u64 a = sched_clock_cpu(0);
	EXPECT_EQ(a, 1000000u + 100000);
	raw_ns = 2000;  // the raw counter jumps back
	u64 b = sched_clock_cpu(0);
	EXPECT_GE(b, a);
	tick(0, 1000, 1000000);  // a tick whose global time lags behind
	EXPECT_GE(sched_clock_cpu(0), a);
}

TEST_F(SchedClock, StopsOneTickAfterTheLastTicksGlobalTime)
{
	tick(0, 0, 1000000);
	raw_ns = 50000000;  // 50 ms of raw counter without a tick
	EXPECT_EQ(sched_clock_cpu(0), 1000000u + TICK_NSEC);
	raw_ns = 90000000;
	EXPECT_EQ(sched_clock_cpu(0), 1000000u + TICK_NSEC);
	tick(0, 90000000, 9000000);
	EXPECT_EQ(sched_clock_cpu(0), 9000000u);
}

// A late tick: global time went on with the raw counter, and the clock follows both, up to
// global time when the raw counter runs further.
TEST_F(SchedClock, LateTickDoesNotStopTheClock)
{
	tick(0, 0, 1000000);
	raw_ns = 9000000;
	host_clock_set(10000000);
	EXPECT_EQ(sched_clock_cpu(0), 10000000u);
	raw_ns = 30000000;
	host_clock_set(12000000);
	EXPECT_EQ(sched_clock_cpu(0), 12000000u);
}

TEST_F(SchedClock, RemoteReadCouplesBothCpusToTheLarger)
{
	tick(0, 0, 1000000);
	tick(1, 0, 3000000);
	host_set_cpu(0);
	raw_ns = 10;
	u64 theirs = sched_clock_cpu(1);
	EXPECT_EQ(theirs, 3000000u);
	host_set_cpu(0);
	EXPECT_GE(sched_clock_cpu(0), 3000000u) << "this CPU moved up to the remote one";
	// The other way round: the remote clock is pulled up to ours.
	tick(0, 0, 8000000);
	host_set_cpu(0);
	EXPECT_GE(sched_clock_cpu(1), 8000000u);
	host_set_cpu(1);
	raw_ns = 0;
	EXPECT_GE(sched_clock_cpu(1), 8000000u);
}

TEST_F(SchedClock, ZeroBeforeStartUnlessStable)
{
	sched_clock_running = 0;
	raw_ns = 777;
	EXPECT_EQ(sched_clock_cpu(0), 0u);
	EXPECT_EQ(cpu_clock(0), 0u);
	sched_clock_stable = 1;
	EXPECT_EQ(sched_clock_cpu(0), 777u);
	sched_clock_stable = 0;
	sched_clock_running = 1;
}
}
