// The idle governors' choices on one CPU's device: ladder steps one state deeper after four
// long enough stays and back after a short one, within the latency limit; menu predicts the
// idle time from the next timer, corrected by what the last stays measured, and takes the
// deepest state whose break-even time and weighed exit latency fit the prediction.
#include <gtest/gtest.h>

#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"
#include "tick_idle_off_host.h"

#include <quorv/cpuidle.h>
#include <quorv/pm_qos_params.h>
#include <quorv/string.h>

#include "cpuidle.h"

namespace {

struct StateSpec {
	unsigned int exit_latency, target_residency;
};

class Governor : public ::testing::Test {
protected:
	cpuidle_device dev{};
	bool limited = false;

	// Polling first, then the given states, each with a measured residency.
	void make_device(const std::vector<StateSpec> &states)
	{
		memset(&dev, 0, sizeof(dev));
		dev.state_count = (int)states.size() + 1;
		dev.states[0].flags = CPUIDLE_FLAG_POLL;
		for (size_t i = 0; i < states.size(); i++) {
			dev.states[i + 1].exit_latency = states[i].exit_latency;
			dev.states[i + 1].target_residency = states[i].target_residency;
			dev.states[i + 1].flags = CPUIDLE_FLAG_TIME_VALID;
		}
	}
	void latency_limit(s32 us)
	{
		if (limited)
			pm_qos_update_requirement(PM_QOS_CPU_DMA_LATENCY, "governor_test", us);
		else
			pm_qos_add_requirement(PM_QOS_CPU_DMA_LATENCY, "governor_test", us);
		limited = true;
	}
	void TearDown() override
	{
		if (limited)
			pm_qos_remove_requirement(PM_QOS_CPU_DMA_LATENCY, "governor_test");
	}
	// One pass of the idle call: select, then the stay the state was left after.
	int idle(cpuidle_governor &gov, int residency_us)
	{
		int next = gov.select(&dev);
		dev.last_state = &dev.states[next];
		dev.last_residency = residency_us;
		if (gov.reflect)
			gov.reflect(&dev);
		return next;
	}
};

const std::vector<StateSpec> FOUR = {{1, 2}, {20, 80}, {100, 400}};

TEST_F(Governor, LadderStepsDeeperAfterFourLongStaysAndBackAfterAShortOne)
{
	make_device(FOUR);
	ASSERT_EQ(ladder_governor.enable(&dev), 0);
	std::vector<int> chosen;
	for (int i = 0; i < 9; i++)
		chosen.push_back(idle(ladder_governor, 1000));
	// From state 1: four stays long enough for the next state, each step.
	EXPECT_EQ(chosen, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3}));
	// Each choice judges the stay before it. 150 µs in state 3 is 50 past its exit, under its
	// demotion time of 100: one state back.
	EXPECT_EQ(idle(ladder_governor, 150), 3);
	EXPECT_EQ(idle(ladder_governor, 1000), 2);
	// 10 µs in state 2 is shorter than its exit of 20: no stay at all, so one state back (not
	// a stay of nearly 2^32 µs that counts towards a promotion).
	EXPECT_EQ(idle(ladder_governor, 10), 2);
	EXPECT_EQ(idle(ladder_governor, 1000), 1);
}

TEST_F(Governor, LadderKeepsWithinTheLatencyLimit)
{
	make_device(FOUR);
	ASSERT_EQ(ladder_governor.enable(&dev), 0);
	for (int i = 0; i < 9; i++)
		idle(ladder_governor, 1000);
	struct Case {
		s32 limit;
		int state;
	};
	for (Case c : {Case{30, 2}, Case{10, 1}, Case{0, 0}}) {
		SCOPED_TRACE(c.limit);
		latency_limit(c.limit);
		EXPECT_EQ(idle(ladder_governor, 1000), c.state);
	}
	// Under a limit of 50 it climbs back from polling to state 2 and no further.
	latency_limit(50);
	std::vector<int> chosen;
	for (int i = 0; i < 10; i++)
		chosen.push_back(idle(ladder_governor, 1000));
	EXPECT_EQ(chosen, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2, 2, 2}));

	// Exits that do not grow with depth: the next state fits the limit and counts towards a
	// promotion, but the current one no longer fits, so it is left at once.
	make_device({{1, 2}, {100, 400}, {5, 10}});
	latency_limit(1000);
	ASSERT_EQ(ladder_governor.enable(&dev), 0);
	for (int i = 0; i < 5; i++)
		idle(ladder_governor, 1000);
	ASSERT_EQ(idle(ladder_governor, 1000), 2);
	latency_limit(50);
	EXPECT_EQ(idle(ladder_governor, 1000), 1);
}

TEST_F(Governor, MenuFitsThePredictionWeighedByLoadAndWaitingIo)
{
	struct Case {
		const char *what;
		ktime_t sleep_ns;
		unsigned long iowait, load;
		s32 limit;  // -1: none
		int state;
	};
	const std::vector<StateSpec> five = {{1, 2}, {20, 80}, {100, 400}, {500, 8000000}};
	for (const Case &c : {
		     Case{"a latency limit of 0 polls", 100000000, 0, 0, 0, 0},
		     Case{"1 µs: polling", 1000, 0, 0, -1, 0},
		     Case{"1.001 µs rounds up to 2", 1001, 0, 0, -1, 1},
		     Case{"1 ms", 1000000, 0, 0, -1, 3},
		     Case{"1 ms, a load of 3.0 weighs the exits 61 times", 1000000, 0, 3 << 11, -1, 1},
		     Case{"1 ms, a load of 0.5: 11 times", 1000000, 0, 1 << 10, -1, 2},
		     Case{"1 ms, a task waiting for I/O: 11 times", 1000000, 1, 0, -1, 2},
		     Case{"100 ms under a limit of 50 µs", 100000000, 0, 0, 50, 2},
		     Case{"9 s, past 32 bits of nanoseconds", 9000000000LL, 0, 0, -1, 4},
	     }) {
		SCOPED_TRACE(c.what);
		make_device(five);
		ASSERT_EQ(menu_governor.enable(&dev), 0);
		host_set_sleep_length(c.sleep_ns);
		host_set_cpu_load(c.iowait, c.load);
		if (c.limit >= 0)
			latency_limit(c.limit);
		EXPECT_EQ(menu_governor.select(&dev), c.state);
		if (limited) {
			pm_qos_remove_requirement(PM_QOS_CPU_DMA_LATENCY, "governor_test");
			limited = false;
		}
	}
}

TEST_F(Governor, MenuLearnsFromShortStays)
{
	make_device(FOUR);
	ASSERT_EQ(menu_governor.enable(&dev), 0);
	host_set_sleep_length(1000000);
	// Each stay of 0 takes a quarter off the correction: the prediction of 1000 µs falls to
	// 750, 562, 422 and then 316, below state 3's break-even time of 400.
	std::vector<int> chosen;
	for (int i = 0; i < 5; i++)
		chosen.push_back(idle(menu_governor, 0));
	EXPECT_EQ(chosen, (std::vector<int>{3, 3, 3, 3, 2}));
	// Stays as long as predicted bring it back.
	for (int i = 0; i < 8; i++)
		idle(menu_governor, 1000);
	EXPECT_EQ(idle(menu_governor, 1000), 3);
}

}  // namespace
