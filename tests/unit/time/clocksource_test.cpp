// Clock sources: rating order, selection, the "clocksource=" override and the watchdog's
// bookkeeping.
#include <cstring>
#include <string>

#include "kthread_host.h"
#include "time_fixture.h"

#include <quorv/list.h>
#include <quorv/sched.h>
#include <quorv/workqueue.h>

namespace {

// Fixture with CPU 0 booted and the jiffies source registered, so jiffies shows up in each
// expected list and is there to fall back on. Nothing is selected until a test calls
// clocksource_done_booting().
class ClockSource : public TimeTest {
protected:
	void SetUp() override
	{
		TimeTest::SetUp();
		boot(0);
		init_jiffies_clocksource();
	}

	// Returns the names from best to worst rating. Each name is followed by a space, so the
	// expected strings end in one too.
	std::string list_order()
	{
		std::string s;
		for (clocksource *cs : list_entries(&clocksource_list, &clocksource::list))
			s += std::string(cs->name) + " ";
		return s;
	}

	void make_tick_device_oneshot()
	{
		// Changes only the recorded mode and programs no device; that is enough for the selection
		// code to see the CPU as running one-shot.
		tick_get_device(0)->mode = TICKDEV_MODE_ONESHOT;
	}
};

TEST_F(ClockSource, ListIsSortedByRatingWithNewcomersAfterEquals)
{
	test_clock a, b, c;
	test_clock_init(&a, "a", 250, 0);
	test_clock_init(&b, "b", 300, 0);
	test_clock_init(&c, "c", 250, 0);
	clocksource_register(&a.cs);
	clocksource_register(&b.cs);
	clocksource_register(&c.cs);
	EXPECT_EQ(list_order(), "b a c jiffies ");

	// A rating change moves the source to its new place: at 100 it falls behind both sources rated
	// 250 but stays ahead of jiffies.
	clocksource_change_rating(&b.cs, 100);
	EXPECT_EQ(list_order(), "a c b jiffies ");
}

TEST_F(ClockSource, NothingIsChosenBeforeLateBootThenTheBestRated)
{
	test_clock hpet, pit;
	test_clock_init(&hpet, "hpet", 250, CLOCK_SOURCE_IS_CONTINUOUS);
	test_clock_init(&pit, "pit", 110, 0);
	// The lower-rated source is registered first, so the later choice cannot be explained by
	// registration order.
	clocksource_register(&pit.cs);
	clocksource_register(&hpet.cs);
	EXPECT_EQ(curr_clocksource, nullptr);
	EXPECT_EQ(timekeeper.clock, &clocksource_jiffies);
	EXPECT_EQ(host_log().find("Switching"), std::string::npos);

	clocksource_done_booting();
	EXPECT_EQ(curr_clocksource, &hpet.cs);
	EXPECT_EQ(timekeeper.clock, &hpet.cs);
	EXPECT_NE(host_log().find("<6>Switching to clocksource hpet\n"), std::string::npos) << host_log();
}

TEST_F(ClockSource, OverrideTable)
{
	// What "clocksource=" holds, and which source is then selected among tsc (300, fit for
	// high resolution), hpet (250), pit (110) and jiffies.
	const std::string long_name(200, 'x');
	// The name must match exactly, including case and a trailing space. A name that matches
	// nothing is kept, and the best-rated source is chosen. At most 31 characters are kept: "hpet"
	// followed by 40 more is cut to 4 + 27.
	struct {
		std::string option;
		const char *selected;
		std::string kept;
	} cases[] = {
		{"hpet", "hpet", "hpet"},
		{"pit", "pit", "pit"},
		{"jiffies", "jiffies", "jiffies"},
		{"", "tsc", ""},
		{"nosuch", "tsc", "nosuch"},
		{"HPET", "tsc", "HPET"},
		{"hpet ", "tsc", "hpet "},
		{long_name, "tsc", std::string(31, 'x')},
		{"hpet" + std::string(40, 'y'), "tsc", "hpet" + std::string(27, 'y')},
	};
	for (const auto &c : cases) {
		time_world_reset();
		boot(0);
		init_jiffies_clocksource();
		test_clock tsc, hpet, pit;
		test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS);
		test_clock_init(&hpet, "hpet", 250, CLOCK_SOURCE_IS_CONTINUOUS);
		test_clock_init(&pit, "pit", 110, 0);

		// A copy, because the option parser takes a writable buffer and the table row is const.
		std::string opt = c.option;
		EXPECT_EQ(boot_override_clocksource(opt.data()), 1);
		clocksource_register(&tsc.cs);
		clocksource_register(&hpet.cs);
		clocksource_register(&pit.cs);
		clocksource_done_booting();

		EXPECT_STREQ(curr_clocksource->name, c.selected) << c.option;
		EXPECT_EQ(std::string(override_name), c.kept) << c.option;
		EXPECT_EQ(timekeeper.clock, curr_clocksource);
	}
}

TEST_F(ClockSource, OverrideOfASourceRegisteredLaterTakesEffectThen)
{
	boot_override_clocksource((char *)"acpi_pm");
	clocksource_done_booting();
	// The named source does not exist yet, so jiffies is used meanwhile, but the name stays in
	// force for later registrations.
	EXPECT_EQ(curr_clocksource, &clocksource_jiffies);

	test_clock pm, tsc;
	test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS);
	clocksource_register(&tsc.cs);
	EXPECT_EQ(curr_clocksource, &tsc.cs);
	test_clock_init(&pm, "acpi_pm", 200, CLOCK_SOURCE_IS_CONTINUOUS);
	clocksource_register(&pm.cs);
	// Rated 200 against 300, it wins only because its name matches the override.
	EXPECT_EQ(curr_clocksource, &pm.cs);

	// Clearing the override returns to the best.
	boot_override_clocksource((char *)"");
	// Storing an override does not select anything by itself. Setting the rating to the value it
	// already has serves to run the selection again.
	clocksource_change_rating(&pm.cs, 200);
	EXPECT_EQ(curr_clocksource, &tsc.cs);
}

TEST_F(ClockSource, OverrideUnfitForOneShotModeIsDroppedWithAWarning)
{
	test_clock tsc, pit;
	test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS);
	test_clock_init(&pit, "pit", 110, 0);  // never fit for high resolution
	clocksource_register(&tsc.cs);
	clocksource_register(&pit.cs);
	clocksource_done_booting();
	ASSERT_EQ(curr_clocksource, &tsc.cs);
	make_tick_device_oneshot();
	host_log_clear();

	boot_override_clocksource((char *)"pit");
	clocksource_change_rating(&pit.cs, 110);  // reselects

	EXPECT_EQ(curr_clocksource, &tsc.cs);
	// The refused name is erased, so later selections go by rating and do not meet it again.
	EXPECT_EQ(override_name[0], 0);
	EXPECT_NE(host_log().find("<4>Override clocksource pit is not HRT compatible. Cannot switch "
				  "while in HRT/NOHZ mode\n"), std::string::npos) << host_log();

	// A fit source can still be named while in one-shot mode.
	test_clock hpet;
	test_clock_init(&hpet, "hpet", 250, CLOCK_SOURCE_IS_CONTINUOUS);
	clocksource_register(&hpet.cs);
	boot_override_clocksource((char *)"hpet");
	clocksource_change_rating(&hpet.cs, 250);
	EXPECT_EQ(curr_clocksource, &hpet.cs);
}

TEST_F(ClockSource, DeprecatedClockOptionWarnsAndMapsPmtmr)
{
	// This old name is translated to the one the source is registered under; other names, such as
	// the next one, are stored unchanged with a general warning.
	EXPECT_EQ(boot_override_clock((char *)"pmtmr"), 1);
	EXPECT_STREQ(override_name, "acpi_pm");
	EXPECT_NE(host_log().find("Warning: clock=pmtmr is deprecated. Use clocksource=acpi_pm.\n"),
		  std::string::npos);
	EXPECT_EQ(boot_override_clock((char *)"hpet"), 1);
	EXPECT_STREQ(override_name, "hpet");
	EXPECT_NE(host_log().find("Warning! clock= boot option is deprecated. Use clocksource=xyz\n"),
		  std::string::npos);
}

TEST_F(ClockSource, CraftedOverrideNamesNeverOverrunOrCrash)
{
	// Pseudo-random option bytes of every length up to 300, selected against the list.
	test_clock tsc;
	test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS);
	clocksource_register(&tsc.cs);
	clocksource_done_booting();
	// A fixed seed gives the same bytes on each run, so a failure can be repeated.
	unsigned seed = 12345;
	char buf[301];
	for (int len = 0; len <= 300; len++) {
		for (int i = 0; i < len; i++) {
			seed = seed * 1103515245 + 12345;
			// The value lies between 1 and 255, never 0, so the string is exactly len bytes long
			// and the comparison below can rely on that.
			buf[i] = (char)(1 + (seed >> 16) % 255);
		}
		buf[len] = 0;
		EXPECT_EQ(boot_override_clocksource(buf), 1);
		EXPECT_LT(strnlen(override_name, sizeof(override_name)), sizeof(override_name));
		// Up to 31 bytes are kept as they are and longer input is cut: length 30 keeps 30 bytes,
		// length 300 keeps 31.
		EXPECT_EQ(std::string(override_name), std::string(buf, len < 31 ? len : 31));
		clocksource_change_rating(&tsc.cs, 300);
		EXPECT_EQ(curr_clocksource, &tsc.cs);
	}
	// A missing option value is also reported as handled.
	EXPECT_EQ(boot_override_clocksource(nullptr), 1);
}

TEST_F(ClockSource, JiffiesSourceMaxIdleTime)
{
	// The longest measurable span is 0xffffffff cycles of 4000250 ns each. One thirty-second is
	// then taken off as a margin, which is what the shift by 5 does.
	u64 max_ns = 0xffffffffull * 4000250ull;
	EXPECT_EQ(clocksource_jiffies.max_idle_ns, max_ns - (max_ns >> 5));
	EXPECT_EQ(watchdog_running, 0);
	EXPECT_EQ(clocksource_jiffies.flags & CLOCK_SOURCE_VALID_FOR_HRES, 0u);
}

TEST_F(ClockSource, MaxIdleKeepsTheProductBelow2To63)
{
	test_clock big;
	test_clock_init(&big, "big", 10, 0);
	big.cs.mult = 0x80000000u;  // 2^31: at most 2^31 cycles
	big.cs.shift = 31;
	clocksource_register(&big.cs);
	// The multiplier needs 32 bits, which leaves 63 - 32 = 31 bits for the cycle count. 2^31
	// cycles times 2^31, shifted right by 31, is 2^31 ns, and the margin of 2^26 leaves
	// 2080374784.
	u64 max_ns = (1ull << 31);
	EXPECT_EQ(big.cs.max_idle_ns, max_ns - (max_ns >> 5));
}

TEST_F(ClockSource, TrustedContinuousSourceBecomesTheWatchdogAndIsFitAtOnce)
{
	test_clock tsc, hpet;
	test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY);
	test_clock_init(&hpet, "hpet", 250, CLOCK_SOURCE_IS_CONTINUOUS);
	clocksource_register(&tsc.cs);
	clocksource_register(&hpet.cs);

	// The source that must be verified cannot be the reference, although it is rated higher, so
	// the one rated 250 becomes the watchdog and the other goes on its list.
	EXPECT_EQ(watchdog, &hpet.cs);
	EXPECT_TRUE(hpet.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_FALSE(tsc.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_EQ(watchdog_list.next, &tsc.cs.wd_list);
	EXPECT_EQ(watchdog_running, 1);
	EXPECT_TRUE(timer_pending(&watchdog_timer));
	// At 4 ms per jiffy, 125 jiffies are 500 ms.
	EXPECT_EQ(watchdog_timer.expires, jiffies + 125) << "half a second";

	clocksource_done_booting();
	EXPECT_EQ(curr_clocksource, &tsc.cs) << "selection is by rating alone";

	clocksource_unregister(&hpet.cs);
	EXPECT_EQ(watchdog, &clocksource_jiffies) << "the best other trusted source";
	// This was the last source being watched, so the timer is stopped along with it.
	clocksource_unregister(&tsc.cs);
	EXPECT_TRUE(list_empty(&watchdog_list));
	EXPECT_EQ(watchdog_running, 0);
	EXPECT_FALSE(timer_pending(&watchdog_timer));
	EXPECT_EQ(curr_clocksource, &clocksource_jiffies);
}

TEST_F(ClockSource, UnstableSourceIsRatedZeroAndDeselectedAtLateBoot)
{
	test_clock tsc, hpet;
	test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS);
	test_clock_init(&hpet, "hpet", 250, CLOCK_SOURCE_IS_CONTINUOUS);
	clocksource_register(&tsc.cs);
	clocksource_register(&hpet.cs);
	// Before late boot this only changes flags; the rating drops to 0 when
	// clocksource_done_booting() runs, ahead of the selection.
	clocksource_mark_unstable(&tsc.cs);
	EXPECT_TRUE(tsc.cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_FALSE(tsc.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);

	clocksource_done_booting();
	EXPECT_EQ(tsc.cs.rating, 0);
	EXPECT_EQ(curr_clocksource, &hpet.cs);
	EXPECT_EQ(list_order(), "hpet jiffies tsc ");
	EXPECT_EQ(host_log().find("Switching to clocksource tsc"), std::string::npos);
}

}  // namespace

namespace {

// Adds a watched source and the reference it is checked against, and runs the checks by hand. Both
// clocks count nanoseconds, so the deviation is simply the difference between the two advances.
class Watchdog : public ClockSource {
protected:
	void SetUp() override
	{
		ClockSource::SetUp();
		test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY);
		test_clock_init(&hpet, "hpet", 250, CLOCK_SOURCE_IS_CONTINUOUS);
		clocksource_register(&tsc.cs);
		clocksource_register(&hpet.cs);
	}

	// The reference moves by exactly 500000000 ns and the watched source by tsc_ns, so an argument
	// of 570000000 is a deviation of 70000000. The check is called directly, without waiting for
	// the timer.
	void half_second(cycle_t tsc_ns)
	{
		hpet.now += 500000000;
		tsc.now += tsc_ns;
		del_timer(&watchdog_timer);  // a timer is off the wheel when its function runs
		clocksource_watchdog(0);
	}

	test_clock tsc, hpet;
};

TEST_F(Watchdog, MustVerifySourceIsFitOnlyAfterItsSecondCleanCheck)
{
	tick_get_tick_sched(0)->check_clocks = 0;
	half_second(500000000);
	EXPECT_TRUE(tsc.cs.flags & CLOCK_SOURCE_WATCHDOG);
	EXPECT_FALSE(tsc.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES) << "first check only reads";

	unsigned long armed = watchdog_timer.expires;
	// The limit is 1000000000 / 16 = 62500000 ns, so a deviation of 60000000 still passes.
	half_second(500000000 + 60000000);  // within 1/16 s
	EXPECT_EQ(watchdog_timer.expires, armed + 125) << "re-armed half a second on";
	EXPECT_TRUE(timer_pending(&watchdog_timer));
	EXPECT_TRUE(tsc.cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_TRUE(test_bit(0, &tick_get_tick_sched(0)->check_clocks)) << "tick code told";
	EXPECT_FALSE(tsc.cs.flags & CLOCK_SOURCE_UNSTABLE);
}

TEST_F(Watchdog, DeviationOverASixteenthOfASecondMarksTheSourceUnstable)
{
	half_second(500000000);
	// 70000000 ns is above the limit of 62500000. The first check was needed only to take the
	// readings this one is compared with.
	half_second(500000000 + 70000000);

	EXPECT_TRUE(tsc.cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_FALSE(tsc.cs.flags & (CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_WATCHDOG));
	EXPECT_NE(host_log().find("<4>Clocksource tsc unstable (delta = 70000000 ns)\n"),
		  std::string::npos) << host_log();

	clocksource_done_booting();
	EXPECT_EQ(tsc.cs.rating, 0);
	EXPECT_EQ(curr_clocksource, &hpet.cs);
}

TEST_F(Watchdog, TouchingTheWatchdogRestartsTheReferenceReadings)
{
	half_second(500000000);
	clocksource_touch_watchdog();
	// A long stop: the next check only takes new readings.
	tsc.now += 90000000000ull;
	half_second(500000000);
	// Compared with the old readings, the jump of 90 s would have been far over the limit.
	EXPECT_FALSE(tsc.cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_TRUE(tsc.cs.flags & CLOCK_SOURCE_WATCHDOG);
}

TEST_F(Watchdog, AfterBootAnUnstableSourceIsDemotedByItsOwnThread)
{
	clocksource_done_booting();
	ASSERT_EQ(curr_clocksource, &tsc.cs);
	// The first demotion thread cannot start: the source stays unstable and selected, and
	// the next check asks again.
	host_kthread_fail_next(1);
	half_second(500000000);
	half_second(500000000 + 70000000);
	// The check itself only queues work; flushing it makes the attempt to start the demotion
	// thread happen now, and here it fails.
	flush_scheduled_work();
	EXPECT_TRUE(tsc.cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_EQ(curr_clocksource, &tsc.cs);
	EXPECT_EQ(host_kthreads_live(), 0);

	// The source agrees with the reference this time, but it is already marked unstable, and that
	// alone makes the check ask for a demotion again.
	half_second(500000000);
	flush_scheduled_work();
	ASSERT_EQ(host_kthreads_live(), 1);
	EXPECT_STREQ(host_kthread_newest()->comm, "kwatchdog");
	// The thread runs on its own, so the rating and the selection may be read only after it has
	// returned.
	host_kthread_wait_returned(host_kthread_newest());
	host_kthreads_reap();
	EXPECT_EQ(tsc.cs.rating, 0);
	EXPECT_EQ(curr_clocksource, &hpet.cs);
	EXPECT_TRUE(list_empty(&tsc.cs.wd_list)) << "off the watchdog's list";
}

}  // namespace
