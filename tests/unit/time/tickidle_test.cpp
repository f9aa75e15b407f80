// Tickless idle: an idle CPU stops its tick until its next wheel timer, an interrupt in the
// sleep catches jiffies up without restarting the tick, and leaving idle accounts the slept
// jiffies and puts the tick back on its grid.
#include "time_fixture.h"

#include <quorv/kernel_stat.h>
#include <quorv/timer.h>

namespace {

constexpr ktime_t period = 4000000;

void no_op_timer(unsigned long) {}

class TickIdle : public TimeTest {
protected:
	void SetUp() override
	{
		TimeTest::SetUp();
		boot(0);
		test_clock_init(&clock, "test", 100, CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES);
		// What registration would allow a 64-bit counter: far more than any sleep here.
		clock.cs.max_idle_ns = 1000 * period;
		switch_to(&clock);
		clock.now = 1000000000;
		test_ced_init(&lapic, "lapic", CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT, 100, cpumask_of(0));
		clockevents_register_device(&lapic.dev);
		setup_timer(&wheel_timer, no_op_timer, 0);
	}

	void TearDown() override
	{
		del_timer(&wheel_timer);
		TimeTest::TearDown();
	}

	test_clock clock;
	test_ced lapic;
	timer_list wheel_timer;
};

TEST_F(TickIdle, StopsUntilTheNextTimerAndAccountsTheSleepOnRestart)
{
	ASSERT_EQ(tick_check_oneshot_change(1), 0);
	tick_sched *ts = tick_get_tick_sched(0);
	ASSERT_EQ(ts->nohz_mode, NOHZ_MODE_LOWRES);
	mod_timer(&wheel_timer, jiffies + 100);
	u64 idle_before = kstat_cpu(0).cpustat.idle;

	tick_nohz_stop_sched_tick(1);
	EXPECT_EQ(ts->tick_stopped, 1);
	EXPECT_EQ(tick_do_timer_cpu, TICK_DO_TIMER_NONE) << "the duty goes to whoever ticks next";
	EXPECT_TRUE(cpumask_test_cpu(0, &nohz_cpu_mask));
	EXPECT_EQ(lapic.dev.next_event, last_jiffies_update + 100 * period);
	EXPECT_EQ(tick_nohz_get_sleep_length(), 100 * period);

	// An interrupt in the sleep, entry and exit: jiffies catch up, the tick stays stopped and
	// the device keeps its expiry.
	clock.now += 60 * period;
	tick_check_idle(0);
	EXPECT_EQ(jiffies_64, 60u);
	EXPECT_EQ(ts->tick_stopped, 1);
	EXPECT_FALSE(cpumask_test_cpu(0, &nohz_cpu_mask));
	int programs = lapic.programs;
	tick_nohz_stop_sched_tick(0);
	EXPECT_EQ(ts->tick_stopped, 1);
	EXPECT_EQ(lapic.programs, programs);
	EXPECT_EQ(lapic.dev.next_event, last_jiffies_update + 40 * period);

	clock.now += 40 * period;
	tick_nohz_restart_sched_tick();
	EXPECT_EQ(jiffies_64, 100u);
	EXPECT_EQ(ts->tick_stopped, 0);
	EXPECT_EQ(kstat_cpu(0).cpustat.idle - idle_before, 100u) << "the slept jiffies, all at the restart";
	EXPECT_EQ(lapic.dev.next_event, clock.now + period) << "back on the tick grid";
	u64 at;
	EXPECT_EQ(get_cpu_idle_time_us(0, &at), 100 * period / 1000);
}

// The tick stays when it is needed at the next jiffy; an idle CPU with nothing on the wheel
// sleeps until an interrupt, its emulated tick cancelled.
TEST_F(TickIdle, KeepsTheTickForTheNextJiffyAndCancelsItWithoutAnyEvent)
{
	tick_setup_sched_timer();
	tick_sched *ts = tick_get_tick_sched(0);
	ASSERT_EQ(ts->nohz_mode, NOHZ_MODE_HIGHRES);

	mod_timer(&wheel_timer, jiffies + 1);
	tick_nohz_stop_sched_tick(1);
	EXPECT_EQ(ts->tick_stopped, 0);
	EXPECT_TRUE(hrtimer_active(&ts->sched_timer));
	tick_nohz_restart_sched_tick();

	del_timer(&wheel_timer);
	tick_nohz_stop_sched_tick(1);
	EXPECT_EQ(ts->tick_stopped, 1);
	EXPECT_EQ(ts->idle_expires, KTIME_MAX);
	EXPECT_FALSE(hrtimer_active(&ts->sched_timer));

	clock.now += 10 * period;
	tick_nohz_restart_sched_tick();
	EXPECT_TRUE(hrtimer_active(&ts->sched_timer));
	EXPECT_EQ(ts->tick_stopped, 0);
}

}  // namespace
