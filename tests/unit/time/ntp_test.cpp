// The NTP interval length and the once-a-second discipline.
#include "time_fixture.h"

#include <string>

namespace {

// Sets the NTP globals by hand, runs ntp_clear, second_overflow or ntp_leap_second, and reads back
// the tick length, the pending corrections and the clock state. Lengths are scaled nanoseconds per
// NTP interval, and two intervals make a second, so a per-second amount appears halved. ntp_clear
// derives the lengths from tick_usec and the boot correction, so those two must be set before it.
constexpr s64 scaled(s64 ns) { return ns << NTP_SCALE_SHIFT; }

class Ntp : public TimeTest {
protected:
	void SetUp() override
	{
		TimeTest::SetUp();
		// The world reset leaves both tick lengths at zero; ntp_clear has to follow it to derive
		// them from the default tick_usec.
		ntp_clear();
	}
};

TEST_F(Ntp, ClearGivesHalfASecondPerIntervalAndFourMillisecondTicks)
{
	EXPECT_EQ(tick_length, scaled(500000000));
	EXPECT_EQ(tick_length_base, scaled(500000000));
	EXPECT_EQ(tick_nsec, 4000000);
	EXPECT_TRUE(time_status & STA_UNSYNC);
	EXPECT_EQ(time_maxerror, NTP_PHASE_LIMIT);
}

TEST_F(Ntp, BootCorrectionAndUserTickSetTheIntervalLength)
{
	// An interval is 50 user ticks: 9000 us * 50 = 450000000 ns. The option is in nanoseconds per
	// second, so 250 adds 125 per interval; text that is no number counts as zero.
	struct {
		const char *option;
		long tick_usec;
		s64 base;  // nanoseconds per interval, scaled
	} cases[] = {
		{"-100", 10000, scaled(500000000) - scaled(50)},
		{"0x10", 10000, scaled(500000000) + scaled(8)},
		{"250", 9000, scaled(450000000) + scaled(125)},
		{"junk", 11000, scaled(550000000)},
	};
	for (const auto &c : cases) {
		time_world_reset();
		tick_usec = c.tick_usec;
		EXPECT_EQ(ntp_tick_adj_setup((char *)c.option), 1);
		ntp_clear();
		EXPECT_EQ(tick_length_base, c.base) << c.option;
		EXPECT_EQ(tick_length, c.base) << c.option;
	}
}

TEST_F(Ntp, MaximumErrorGrowsUntilTheClockIsUnsynchronised)
{
	time_status &= ~STA_UNSYNC;
	// A second adds 500, so the second call lands exactly on the limit and the clock still counts
	// as synchronised. The third would pass it: the error is clamped and STA_UNSYNC set.
	time_maxerror = NTP_PHASE_LIMIT - 1000;

	second_overflow(1);
	EXPECT_EQ(time_maxerror, NTP_PHASE_LIMIT - 500);
	EXPECT_FALSE(time_status & STA_UNSYNC);
	second_overflow(2);
	EXPECT_FALSE(time_status & STA_UNSYNC);
	second_overflow(3);
	EXPECT_EQ(time_maxerror, NTP_PHASE_LIMIT);
	EXPECT_TRUE(time_status & STA_UNSYNC);
}

TEST_F(Ntp, AdjtimeSlewsAtMostFiveHundredMicrosecondsPerSecond)
{
	struct {
		long adjust;
		s64 per_second[4];  // correction of tick_length in each second, scaled ns
		long left;
	} cases[] = {
		{2000, {scaled(250000), scaled(250000), scaled(250000), scaled(250000)}, 0},
		{700, {scaled(250000), scaled(100000), 0, 0}, 0},
		{-1200, {-scaled(250000), -scaled(250000), -scaled(100000), 0}, 0},
		{500, {scaled(250000), 0, 0, 0}, 0},
		{3000, {scaled(250000), scaled(250000), scaled(250000), scaled(250000)}, 1000},
	};
	// 700 us goes as 500 and then 200, which is 250000 and 100000 ns per interval. From 3000 us,
	// four seconds take 2000 and leave 1000.
	for (const auto &c : cases) {
		time_world_reset();
		ntp_clear();
		time_adjust = c.adjust;
		for (int s = 0; s < 4; s++) {
			second_overflow(s);
			EXPECT_EQ(tick_length - tick_length_base, c.per_second[s])
				<< "adjust " << c.adjust << " second " << s;
		}
		EXPECT_EQ(time_adjust, c.left) << c.adjust;
	}
}

TEST_F(Ntp, PhaseCorrectionIsSpreadAndRoundsTowardZero)
{
	const s64 offsets[] = {scaled(1000), -scaled(1000), 5, -5, 0};
	for (s64 off : offsets) {
		for (long constant = 0; constant <= 2; constant++) {
			time_world_reset();
			ntp_clear();
			time_offset = off;
			time_constant = constant;
			s64 mag = off < 0 ? -off : off;
			// The sign is put back after the shift because shifting a negative number rounds down:
			// -5 >> 3 is -1, but -(5 >> 3) is 0.
			s64 delta = (mag >> (SHIFT_PLL + constant)) * (off < 0 ? -1 : 1);

			second_overflow(1);
			EXPECT_EQ(tick_length, tick_length_base + delta) << off << "/" << constant;
			EXPECT_EQ(time_offset, off - delta);
		}
	}
}

TEST_F(Ntp, LeapSecondStateMachine)
{
	// An insertion steps the wall clock back at once, but TAI grows only when TIME_OOP ends a
	// second later; a deletion changes both in one call. A leap flag that is still set holds the
	// state in TIME_WAIT.
	struct {
		int state, status;
		int next_state;
		long tai_change, wall_change;
		hrtimer_restart restart;
		const char *message;
	} cases[] = {
		{TIME_INS, STA_INS, TIME_OOP, 0, -1, HRTIMER_RESTART,
		 "<5>Clock: inserting leap second 23:59:60 UTC"},
		{TIME_DEL, STA_DEL, TIME_WAIT, -1, 1, HRTIMER_NORESTART,
		 "<5>Clock: deleting leap second 23:59:59 UTC"},
		{TIME_OOP, STA_INS, TIME_WAIT, 1, 0, HRTIMER_NORESTART, nullptr},
		{TIME_OOP, 0, TIME_OK, 1, 0, HRTIMER_NORESTART, nullptr},
		{TIME_WAIT, STA_DEL, TIME_WAIT, 0, 0, HRTIMER_NORESTART, nullptr},
		{TIME_WAIT, 0, TIME_OK, 0, 0, HRTIMER_NORESTART, nullptr},
		{TIME_OK, 0, TIME_OK, 0, 0, HRTIMER_NORESTART, nullptr},
	};
	for (const auto &c : cases) {
		time_world_reset();
		host_log_clear();
		boot(86400 * 10);
		ktime_t mono = ktime_get();
		time_state = c.state;
		time_status = c.status;
		time_tai = 34;
		hrtimer_set_expires(&leap_timer, 86400ll * 10 * NSEC_PER_SEC);

		EXPECT_EQ(ntp_leap_second(&leap_timer), c.restart) << c.state;
		EXPECT_EQ(time_state, c.next_state) << c.state;
		EXPECT_EQ(time_tai, 34 + c.tai_change) << c.state;
		EXPECT_EQ(xtime.tv_sec, 86400 * 10 + c.wall_change) << c.state;
		EXPECT_EQ(ktime_get(), mono) << "monotonic time never steps";
		if (c.restart == HRTIMER_RESTART) {
			EXPECT_EQ(hrtimer_get_expires(&leap_timer), (86400ll * 10 + 1) * NSEC_PER_SEC);
		}
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
		} else {
			EXPECT_EQ(host_log().find("Clock:"), std::string::npos) << host_log();
		}
	}
}

TEST_F(Ntp, InitArmsTheLeapTimerFunction)
{
	// The world reset does not touch leap_timer, so the pointer is cleared here to show that
	// ntp_init sets it.
	leap_timer.function = nullptr;
	ntp_init();
	EXPECT_EQ(leap_timer.function, ntp_leap_second);
	EXPECT_EQ(tick_length, scaled(500000000));
}

}  // namespace
