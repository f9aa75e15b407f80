// Timekeeping: folding clock cycles into wall, monotonic and raw time.
#include "time_fixture.h"

#include <quorv/errno.h>

namespace {

// Checks how timekeeping turns clock cycles into wall, monotonic and raw time. A test boots at a
// chosen wall time, usually moves onto a hand-driven 1 ns clock, advances the counter and calls
// update_wall_time, which folds only whole NTP intervals; the readers add the cycles not yet
// folded. Monotonic time is the wall time plus wall_to_monotonic, so a step of the wall clock
// needs the opposite step there. boot must come before switch_to, since it puts timekeeping on the
// jiffies clock.
class Timekeeping : public TimeTest {};

TEST_F(Timekeeping, BootStartsMonotonicAtZeroFromThePersistentClock)
{
	boot(1000);

	EXPECT_EQ(timekeeper.clock, &clocksource_jiffies);
	EXPECT_EQ(xtime.tv_sec, 1000);
	EXPECT_EQ(wall_to_monotonic.tv_sec, -1000);
	EXPECT_EQ(wall_to_monotonic.tv_nsec, 0);
	EXPECT_EQ(ktime_get(), 0);
	EXPECT_EQ(get_seconds(), 1000u);
	timespec boot_time;
	getboottime(&boot_time);
	EXPECT_EQ(boot_time.tv_sec, 1000);
	EXPECT_EQ(boot_time.tv_nsec, 0);
}

TEST_F(Timekeeping, JiffiesClockFoldsInStepsOf125Cycles)
{
	boot(0);
	// A jiffy is 4000250 ns, so 125 is the whole number of them nearest to the 500000000 ns
	// interval. The raw interval is in plain nanoseconds, while xtime_interval keeps the clock's
	// shift: 4000250 * 256 = 1024064000.
	EXPECT_EQ(timekeeper.cycle_interval, 125u);
	EXPECT_EQ(timekeeper.raw_interval, 125u * 4000250u);
	EXPECT_EQ(timekeeper.xtime_interval, 125ull * 1024064000u);

	// 124 jiffies are not a whole interval: only the rounding moves the wall clock.
	jiffies = 124;
	update_wall_time();
	EXPECT_EQ(xtime.tv_sec, 0);
	EXPECT_EQ(xtime.tv_nsec, 1);
	EXPECT_EQ(raw_time.tv_nsec, 0);
	EXPECT_EQ(clocksource_jiffies.cycle_last, 0u);

	jiffies = 125;
	update_wall_time();
	EXPECT_EQ(clocksource_jiffies.cycle_last, 125u);
	EXPECT_EQ(raw_time.tv_nsec, 500031250);
}

TEST_F(Timekeeping, SteeringMakesTheJiffiesClockFollowTheNtpTickLength)
{
	boot(0);

	// 2000 intervals of 125 jiffies: 1000.0625 s at the raw rate, 1000 s of NTP time.
	for (int i = 0; i < 2000 * 125; i++) {
		jiffies = jiffies + 1;
		update_wall_time();
	}
	EXPECT_EQ(raw_time.tv_sec, 1000);
	EXPECT_EQ(raw_time.tv_nsec, 62500000);
	s64 wall = timespec_to_ns(&xtime);
	// Without steering the wall clock would be 62.5 ms ahead by now, far outside the 2 ms allowed.
	EXPECT_NEAR((double)wall, 1000e9, 2e6) << "wall clock not steered to the NTP rate";
	// Only the timekeeper's copy of the multiplier is steered; the clock source keeps its own,
	// which is why raw time above runs at the unsteered rate.
	EXPECT_LT(timekeeper.mult, clocksource_jiffies.mult);
}

TEST_F(Timekeeping, FoldAfterTenLostIntervalsAdvancesByExactlyTenIntervals)
{
	test_clock c;
	test_clock_init(&c, "test", 100, CLOCK_SOURCE_IS_CONTINUOUS);
	boot(100);
	switch_to(&c);
	ASSERT_EQ(timekeeper.cycle_interval, interval);

	c.now += 10 * interval + 7;
	update_wall_time();

	EXPECT_EQ(xtime.tv_sec, 105);
	EXPECT_EQ(xtime.tv_nsec, 1);  // rounded up by one nanosecond
	EXPECT_EQ(raw_time.tv_sec, 5);
	EXPECT_EQ(raw_time.tv_nsec, 0);
	// Moves by whole intervals only, so the 7 cycles left over are counted in a later fold.
	EXPECT_EQ(c.cs.cycle_last, 10 * interval);
	// The unfolded 7 cycles are in the coarse time and in every reader.
	EXPECT_EQ(xtime_cache.tv_nsec, 8);
	timespec ts;
	getnstimeofday(&ts);
	EXPECT_EQ(ts.tv_sec, 105);
	EXPECT_EQ(ts.tv_nsec, 8);
	EXPECT_EQ(ktime_get(), 5ll * NSEC_PER_SEC + 8);
	getrawmonotonic(&ts);
	EXPECT_EQ(ts.tv_sec, 5);
	// Raw time has no rounding nanosecond, hence 7 here against 8 above.
	EXPECT_EQ(ts.tv_nsec, 7);
}

TEST_F(Timekeeping, RoundingUpAtTheEndOfASecondCarriesIntoTheSeconds)
{
	test_clock c;
	test_clock_init(&c, "test", 100, CLOCK_SOURCE_IS_CONTINUOUS);
	boot(100);
	switch_to(&c);
	// No cycles have passed, so the rounding nanosecond alone makes 1000000000 and forces the
	// carry.
	xtime.tv_nsec = 999999999;

	update_wall_time();

	EXPECT_EQ(xtime.tv_sec, 101);
	EXPECT_EQ(xtime.tv_nsec, 0);
	EXPECT_EQ(time_maxerror, NTP_PHASE_LIMIT);  // second_overflow ran for the new second
}

TEST_F(Timekeeping, SettingTheWallClockBackAnHourKeepsMonotonicTime)
{
	test_clock c;
	test_clock_init(&c, "test", 100, CLOCK_SOURCE_IS_CONTINUOUS);
	boot(10000);
	switch_to(&c);
	// The 123 cycles beyond the last whole interval are not folded yet; setting the time has to
	// account for them or monotonic time would jump.
	c.now += 3 * interval + 123;
	ktime_t mono_before = ktime_get();
	// Cleared so that the check below can see it being set again.
	time_status &= ~STA_UNSYNC;

	timespec ts = {10000 - 3600, 250};
	ASSERT_EQ(do_settimeofday(&ts), 0);

	EXPECT_EQ(ktime_get(), mono_before);
	timespec now;
	getnstimeofday(&now);
	EXPECT_EQ(now.tv_sec, 10000 - 3600);
	EXPECT_EQ(now.tv_nsec, 250);
	EXPECT_EQ(get_seconds(), 10000u - 3600u);
	EXPECT_TRUE(time_status & STA_UNSYNC) << "setting the time resets the discipline";
	EXPECT_EQ(host_clock_was_set_calls(), 1);
}

TEST_F(Timekeeping, SettingOutOfRangeNanosecondsIsRefused)
{
	boot(500);
	// The valid range is 0 to NSEC_PER_SEC - 1; a refused call must leave xtime alone and announce
	// no clock change.
	const long bad[] = {NSEC_PER_SEC, NSEC_PER_SEC + 1, -1, 0x7fffffff};
	for (long nsec : bad) {
		timespec ts = {1, nsec};
		EXPECT_EQ(do_settimeofday(&ts), -EINVAL) << nsec;
		EXPECT_EQ(xtime.tv_sec, 500);
	}
	EXPECT_EQ(host_clock_was_set_calls(), 0);
}

TEST_F(Timekeeping, SuspendOfSixtySecondsAdvancesBootBasedTimeOnly)
{
	test_clock c;
	test_clock_init(&c, "test", 100, CLOCK_SOURCE_IS_CONTINUOUS);
	boot(1000);
	switch_to(&c);
	c.now += 2 * interval;
	update_wall_time();
	ktime_t mono = ktime_get();
	timespec boot_before;
	getboottime(&boot_before);

	// The persistent clock is the only measure of the sleep, as the test counter stands still:
	// 1061 - 1001 = 60 s. They go into total_sleep_time, which monotonic_to_bootbased adds to the
	// unchanged monotonic time.
	host_set_persistent_clock({1001, 0});
	ASSERT_EQ(timekeeping_suspend(), 0);
	EXPECT_EQ(timekeeping_suspended, 1);
	host_set_persistent_clock({1061, 0});
	ASSERT_EQ(timekeeping_resume(), 0);

	EXPECT_EQ(timekeeping_suspended, 0);
	EXPECT_EQ(ktime_get(), mono);
	timespec boot_after;
	getboottime(&boot_after);
	EXPECT_EQ(boot_after.tv_sec, boot_before.tv_sec);
	EXPECT_EQ(boot_after.tv_nsec, boot_before.tv_nsec);
	timespec ts;
	ktime_get_ts(&ts);
	monotonic_to_bootbased(&ts);
	EXPECT_EQ(timespec_to_ns(&ts), mono + 60ll * NSEC_PER_SEC);
	EXPECT_EQ(total_sleep_time.tv_sec, 60);
}

TEST_F(Timekeeping, PersistentClockGoingBackwardsAcrossSuspendChangesNothing)
{
	boot(1000);
	host_set_persistent_clock({1100, 0});
	timekeeping_suspend();
	// The difference is -50 s; a negative sleep is dropped, not added.
	host_set_persistent_clock({1050, 0});
	timekeeping_resume();

	EXPECT_EQ(total_sleep_time.tv_sec, 0);
	EXPECT_EQ(xtime.tv_sec, 1000);
	EXPECT_EQ(ktime_get(), 0);
}

TEST_F(Timekeeping, NewClockSourceTakesOverWithoutAJumpUnlessItsEnableFails)
{
	test_clock good, bad;
	test_clock_init(&good, "good", 100, CLOCK_SOURCE_IS_CONTINUOUS);
	test_clock_init(&bad, "bad", 200, CLOCK_SOURCE_IS_CONTINUOUS);
	bad.enable_result = -1;
	boot(100);
	jiffies = 50;  // 50 jiffies elapsed on the old source

	// switch_to hands the clock straight to timekeeping, so ratings play no part. The elapsed time
	// is folded in before the enable is tried, which is why the 50 jiffies count although the
	// switch fails.
	switch_to(&bad);
	EXPECT_EQ(timekeeper.clock, &clocksource_jiffies);
	EXPECT_EQ(bad.enables, 1);
	ktime_t t = ktime_get();
	EXPECT_EQ(t, 50 * 4000250);  // forwarded, and the jiffies source stays

	switch_to(&good);
	EXPECT_EQ(timekeeper.clock, &good.cs);
	EXPECT_EQ(ktime_get(), t);
	good.now += 1000;
	EXPECT_EQ(ktime_get(), t + 1000);
	EXPECT_EQ(timekeeping_valid_for_hres(), 0);  // the flag comes from the clock source layer
}

TEST_F(Timekeeping, LeapInsertStepsWallClockButNotMonotonicTime)
{
	boot(86399);
	ktime_t mono = ktime_get();
	// Takes the seconds to add to the wall clock, so -1 repeats a second.
	timekeeping_leap_insert(-1);
	EXPECT_EQ(xtime.tv_sec, 86398);
	EXPECT_EQ(ktime_get(), mono);
}

TEST_F(Timekeeping, DoTimerAdvancesJiffiesAndFoldsWallTime)
{
	boot(0);
	// Starts 128 ticks before the 32-bit wrap, so the 250 ticks cross it. cycle_last has to start
	// at the same value, or the first fold would see a huge jump.
	jiffies_64 = 0xffffff80ull;
	jiffies = 0xffffff80ul;
	clocksource_jiffies.cycle_last = jiffies;

	// do_timer expects its caller to hold xtime_lock for writing.
	write_seqlock(&xtime_lock);
	for (int i = 0; i < 250; i++)
		do_timer(1);
	write_sequnlock(&xtime_lock);

	EXPECT_EQ(jiffies_64, 0xffffff80ull + 250);
	EXPECT_EQ(jiffies, (unsigned long)(0xffffff80ull + 250));
	// Two folds of 125 jiffies across the 32-bit wrap of the counter.
	EXPECT_EQ((jiffies - clocksource_jiffies.cycle_last) & clocksource_jiffies.mask, 0u);
	EXPECT_EQ(raw_time.tv_sec, 1);
	EXPECT_EQ(raw_time.tv_nsec, 62500);
}

}  // namespace
