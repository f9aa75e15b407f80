// The tick once the device runs one-shot: catching jiffies up, the switch to the emulated
// tick, and the emulated tick itself.
#include <string>

#include "hrtimer_host.h"
#include "time_fixture.h"

#include <asm/irq_regs.h>
#include <asm/ptrace.h>

namespace {

// Runs the one-shot tick by hand: a test moves the clock counter, calls the device handler or the
// tick timer function itself, and checks jiffies, the next expiry and the accounting. SetUp puts
// timekeeping on a 1 ns test clock, and most tests then register a device, which starts the
// periodic tick that the one-shot modes take over from. The duty of counting jiffies, the last
// update time and the tick grid are globals shared by the CPUs.
class TickSched : public TimeTest {
protected:
	void SetUp() override
	{
		TimeTest::SetUp();
		boot(0);
		test_clock_init(&clock, "test", 100,
				CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES);
		switch_to(&clock);
		// Moved only after the switch, so the second counts as elapsed time: ktime_get() reads
		// 1000000000 while jiffies is still 0.
		clock.now = 1000000000;
	}

	void register_lapic(unsigned features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT)
	{
		// Clears the whole struct, links included, so call this at most once per test.
		test_ced_init(&lapic, "lapic", features, 100, cpumask_of(0));
		clockevents_register_device(&lapic.dev);
	}

	test_clock clock;
	test_ced lapic;
};

TEST_F(TickSched, JiffiesCatchUpCountsEveryWholePeriodOnce)
{
	// Registering a device would set the period; none is registered here. The steps build on each
	// other: at 16001000 the last update was 4000000, so three periods are counted and the odd
	// 1000 ns stay for later.
	tick_period = 4000000;
	struct {
		ktime_t now;
		u64 jiffies;
		ktime_t last_update;
	} steps[] = {
		{3999999, 0, 0},
		{4000000, 1, 4000000},
		{4000000 + 3 * 4000000 + 1000, 4, 16000000},  // three more at once
		{16000000 + 3999999, 4, 16000000},
	};
	for (const auto &s : steps) {
		tick_do_update_jiffies64(s.now);
		EXPECT_EQ(jiffies_64, s.jiffies) << s.now;
		EXPECT_EQ(last_jiffies_update, s.last_update) << s.now;
	}
	EXPECT_EQ(tick_next_period, 16000000 + 4000000);
}

TEST_F(TickSched, InitJiffyUpdateStartsOnTheTickGrid)
{
	tick_next_period = 123 * 4000000;
	EXPECT_EQ(tick_init_jiffy_update(), 123 * 4000000);
	tick_next_period = 0;
	EXPECT_EQ(tick_init_jiffy_update(), 123 * 4000000) << "set once";
}

TEST_F(TickSched, ModeCheckNeedsTheFlagAFitClockAndAOneShotDevice)
{
	tick_sched *ts = tick_get_tick_sched(0);

	test_ced pit;
	test_ced_init(&pit, "pit", CLOCK_EVT_FEAT_PERIODIC, 0, cpumask_of(0));
	clockevents_register_device(&pit.dev);
	// Setting up the clock and the device may already have raised the flag.
	ts->check_clocks = 0;
	EXPECT_EQ(tick_check_oneshot_change(0), 0) << "nothing changed";
	tick_clock_notify();
	EXPECT_EQ(tick_check_oneshot_change(0), 0) << "periodic-only device";
	EXPECT_EQ(ts->check_clocks, 0u) << "the flag is consumed";

	register_lapic();
	// No explicit notify is needed, as registering the better device raises the flag itself. With
	// argument 0 the check only reports that a switch is possible; with 1 it enters the
	// low-resolution tickless mode and returns 0.
	EXPECT_EQ(tick_check_oneshot_change(0), 1) << "high resolution may start";
	EXPECT_EQ(ts->nohz_mode, NOHZ_MODE_INACTIVE);

	clock.cs.flags &= ~CLOCK_SOURCE_VALID_FOR_HRES;
	tick_clock_notify();
	EXPECT_EQ(tick_check_oneshot_change(0), 0) << "coarse clock source";
}

TEST_F(TickSched, LowResolutionTicklessModeProgramsOneTickAtATime)
{
	register_lapic();
	tick_sched *ts = tick_get_tick_sched(0);
	ASSERT_EQ(lapic.dev.mode, CLOCK_EVT_MODE_PERIODIC);

	EXPECT_EQ(tick_check_oneshot_change(1), 0);
	EXPECT_EQ(ts->nohz_mode, NOHZ_MODE_LOWRES);
	EXPECT_EQ(lapic.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	EXPECT_EQ(lapic.dev.event_handler, tick_nohz_handler);
	EXPECT_NE(host_log().find("<6>Switched to NOHz mode on CPU #0\n"), std::string::npos);
	// The grid starts at the periodic tick's next period, already passed: one period on.
	EXPECT_EQ(hrtimer_get_expires(&ts->sched_timer), 1000000000 + 4000000);
	EXPECT_EQ(lapic.dev.next_event, 1000000000 + 4000000);

	// The handler counts the jiffy due at 1004000000 and programs the device for 1008000000, since
	// a one-shot device does not repeat by itself.
	clock.now += 4000000;
	lapic.dev.event_handler(&lapic.dev);
	EXPECT_EQ(jiffies_64, 1u);
	EXPECT_EQ(host_update_process_times_calls(), 1);
	EXPECT_EQ(lapic.dev.next_event, 1000000000 + 2 * 4000000);
	EXPECT_EQ(hrtimer_get_expires(&ts->sched_timer), 1000000000 + 2 * 4000000);
}

TEST_F(TickSched, TicklessModeStaysOffWhenDisabled)
{
	EXPECT_EQ(setup_tick_nohz((char *)"off"), 1);
	register_lapic();
	EXPECT_EQ(tick_check_oneshot_change(1), 0);
	EXPECT_EQ(tick_get_tick_sched(0)->nohz_mode, NOHZ_MODE_INACTIVE);
	EXPECT_EQ(lapic.dev.mode, CLOCK_EVT_MODE_PERIODIC);

	// An unknown word is refused with 0 and leaves the earlier setting in place.
	EXPECT_EQ(setup_tick_nohz((char *)"maybe"), 0);
	EXPECT_EQ(tick_nohz_enabled, 0);
	EXPECT_EQ(setup_tick_nohz((char *)"on"), 1);
	EXPECT_EQ(tick_nohz_enabled, 1);
}

TEST_F(TickSched, EmulatedTicksOfTwoCpusAreSpreadOverHalfAPeriod)
{
	register_lapic();
	// The offset is half a period divided by the possible CPUs, times the CPU number: 2000000 / 2
	// * 1 = 1000000. CPU 1 must therefore be possible before either timer is set up.
	set_cpu_possible(1, true);
	set_cpu_online(1, true);

	tick_setup_sched_timer();
	host_set_cpu(1);
	tick_setup_sched_timer();
	host_set_cpu(0);

	tick_sched *t0 = tick_get_tick_sched(0), *t1 = tick_get_tick_sched(1);
	EXPECT_TRUE(hrtimer_active(&t0->sched_timer));
	EXPECT_EQ(t0->nohz_mode, NOHZ_MODE_HIGHRES);
	EXPECT_GT(hrtimer_get_expires(&t0->sched_timer), ktime_get());
	ktime_t apart = hrtimer_get_expires(&t1->sched_timer) - hrtimer_get_expires(&t0->sched_timer);
	// Whole periods between the two expiries do not matter. Adding a period before the second
	// modulo keeps a negative difference in range: -3000000 becomes 1000000.
	EXPECT_EQ(((apart % 4000000) + 4000000) % 4000000, 1000000) << apart;
	tick_cancel_sched_timer(1);
	EXPECT_FALSE(hrtimer_active(&t1->sched_timer));
	EXPECT_EQ(t1->nohz_mode, NOHZ_MODE_INACTIVE);
}

TEST_F(TickSched, EmulatedTickKeepsTimeAndAccountsOnlyInterruptedCode)
{
	register_lapic();
	tick_setup_sched_timer();
	tick_sched *ts = tick_get_tick_sched(0);
	ktime_t first = hrtimer_get_expires(&ts->sched_timer);

	clock.now += 4000000;
	EXPECT_EQ(tick_sched_timer(&ts->sched_timer), HRTIMER_RESTART);
	EXPECT_EQ(jiffies_64, 1u);
	EXPECT_EQ(host_update_process_times_calls(), 0) << "no interrupt frame";
	EXPECT_EQ(hrtimer_get_expires(&ts->sched_timer), first + 4000000);

	pt_regs regs{};
	regs.cs = 0x60;
	set_irq_regs(&regs);
	clock.now += 4000000;
	tick_sched_timer(&ts->sched_timer);
	// regs is a local, so the pointer must not outlive this use.
	set_irq_regs(nullptr);
	EXPECT_EQ(jiffies_64, 2u);
	EXPECT_EQ(host_update_process_times_calls(), 1);
	EXPECT_EQ(host_update_process_times_last_user(), 0);

	// A CPU finding nobody on duty takes it.
	tick_do_timer_cpu = TICK_DO_TIMER_NONE;
	clock.now += 4000000;
	tick_sched_timer(&ts->sched_timer);
	// The duty is taken before jiffies are updated, so this same tick already counts.
	EXPECT_EQ(tick_do_timer_cpu, 0);
	EXPECT_EQ(jiffies_64, 3u);
}

}  // namespace
