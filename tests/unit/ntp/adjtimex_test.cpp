// adjtimex: the privilege and argument checks, the frequency and time-constant limits, the
// status bits the caller may not set, the phase-locked loop's offset and the adjtime slew.
#include "../time/time_fixture.h"

#include "capable_host.h"

#include <quorv/errno.h>
#include <quorv/timex.h>

namespace {

class Adjtimex : public TimeTest {
protected:
	void SetUp() override
	{
		TimeTest::SetUp();
		boot(1000000);
		ntp_clear();
	}
	void TearDown() override
	{
		hrtimer_cancel(&leap_timer);
		TimeTest::TearDown();
	}

	int adj(unsigned modes, timex *tx)
	{
		tx->modes = modes;
		return do_adjtimex(tx);
	}
};

TEST_F(Adjtimex, ChangesNeedTheTimeCapabilityAndValidArguments)
{
	struct {
		const char *what;
		unsigned modes;
		long tick;
		bool privileged;
		int result;
	} const cases[] = {
		{"reading needs nothing", 0, 0, false, TIME_ERROR},
		{"adjtime read-only needs nothing", 0xa001, 0, false, TIME_ERROR},
		{"any change needs the capability", ADJ_FREQUENCY, 0, false, -EPERM},
		{"adjtime needs it too", 0x8001, 0, false, -EPERM},
		{"adjtime without its offset bit", 0x8000, 0, true, -EINVAL},
		{"tick below 9000", ADJ_TICK, 8999, true, -EINVAL},
		{"tick above 11000", ADJ_TICK, 11001, true, -EINVAL},
		{"tick at the limit", ADJ_TICK, 11000, true, TIME_ERROR},
	};
	for (const auto &c : cases) {
		host_set_capable(c.privileged);
		timex tx = {};
		tx.tick = c.tick;
		tx.freq = 100 * 65536;
		EXPECT_EQ(adj(c.modes, &tx), c.result) << c.what;
	}
	// Nothing refused changed anything.
	EXPECT_EQ(time_freq, 0);
	EXPECT_EQ(tick_usec, 11000);
}

TEST_F(Adjtimex, FrequencyIsClampedTo500PpmAndReadBackScaled)
{
	timex tx = {};
	tx.freq = 600 * 65536;
	adj(ADJ_FREQUENCY, &tx);
	EXPECT_EQ(time_freq, MAXFREQ_SCALED);
	EXPECT_EQ(tx.freq, 500 * 65536);
	EXPECT_EQ(tx.tolerance, 32768000);
	EXPECT_EQ(tx.precision, 1);

	tx = {};
	tx.freq = -250 * 65536;
	adj(ADJ_FREQUENCY, &tx);
	EXPECT_EQ(tx.freq, -250 * 65536);
}

TEST_F(Adjtimex, TimeConstantGainsFourInMicrosecondModeAndStaysInRange)
{
	struct {
		long constant;
		bool nano;
		long stored;
	} const cases[] = {{2, false, 6}, {2, true, 2}, {9, false, 10}, {-3, true, 0}};
	for (const auto &c : cases) {
		timex tx = {};
		adj(c.nano ? ADJ_NANO : ADJ_MICRO, &tx);
		tx = {};
		tx.constant = c.constant;
		adj(ADJ_TIMECONST, &tx);
		EXPECT_EQ(tx.constant, c.stored) << c.constant << (c.nano ? " ns" : " us");
	}
}

TEST_F(Adjtimex, ReadOnlyStatusBitsKeepTheirValue)
{
	timex tx = {};
	tx.status = STA_PLL | STA_NANO | STA_CLOCKERR;
	adj(ADJ_STATUS, &tx);
	// Not settable through the status: nanosecond mode comes by its own mode bit.
	EXPECT_EQ(tx.status & (STA_NANO | STA_CLOCKERR), 0);
	EXPECT_TRUE(tx.status & STA_PLL);
	EXPECT_EQ(time_reftime, xtime.tv_sec);

	// Switching the loop off resets the leap state; the status is then what was given.
	time_state = TIME_WAIT;
	tx = {};
	tx.status = STA_FLL;
	EXPECT_EQ(adj(ADJ_STATUS, &tx), TIME_OK);
	EXPECT_EQ(time_status, STA_FLL);
	EXPECT_EQ(time_state, TIME_OK);
}

TEST_F(Adjtimex, LeapSecondInsertionIsScheduledForMidnight)
{
	timex tx = {};
	tx.status = STA_INS;
	// The status replaces the unsynchronised bit too: the result is the leap state.
	EXPECT_EQ(adj(ADJ_STATUS, &tx), TIME_INS);
	EXPECT_EQ(time_state, TIME_INS);
	EXPECT_TRUE(hrtimer_active(&leap_timer));
	EXPECT_EQ(hrtimer_get_expires(&leap_timer), ktime_set(1036800, 0));  // next multiple of a day

	tx = {};
	tx.status = 0;
	adj(ADJ_STATUS, &tx);
	EXPECT_EQ(time_state, TIME_OK);
}

TEST_F(Adjtimex, PllOffsetIsAppliedInHalvesAndReportedInTheCallersUnit)
{
	timex tx = {};
	tx.status = STA_PLL;
	adj(ADJ_STATUS, &tx);
	tx = {};
	tx.offset = 1000;  // microseconds
	adj(ADJ_OFFSET, &tx);
	EXPECT_EQ(time_offset, (s64)1000000 << 31);
	EXPECT_EQ(tx.offset, 1000);

	// An offset far beyond the limit is clamped to half a second.
	tx = {};
	tx.offset = 2000000000;
	adj(ADJ_OFFSET | ADJ_NANO, &tx);
	EXPECT_EQ(time_offset, (s64)MAXPHASE << 31);
	EXPECT_EQ(tx.offset, MAXPHASE);
}

TEST_F(Adjtimex, FrequencyFromALongGapSaturatesInsteadOfOverflowing)
{
	timex tx = {};
	tx.status = STA_PLL;
	adj(ADJ_STATUS, &tx);
	// The last update lies decades back.
	time_reftime = -2000000000L;
	tx = {};
	tx.offset = 500000;
	adj(ADJ_OFFSET, &tx);
	EXPECT_EQ(time_freq, MAXFREQ_SCALED);
	EXPECT_TRUE(time_status & STA_MODE);
}

TEST_F(Adjtimex, PllChangeIsAddedToTheOldFrequencyBeforeTheLimit)
{
	timex tx = {};
	tx.status = STA_PLL;
	tx.freq = -400 * 65536;
	tx.constant = -4;  // time constant 0 in microsecond mode
	adj(ADJ_STATUS | ADJ_FREQUENCY | ADJ_TIMECONST, &tx);
	ASSERT_EQ(time_constant, 0);
	time_reftime -= 1;
	// Half a second off after one second: far more than 500 ppm the other way.
	tx = {};
	tx.offset = 500000;
	adj(ADJ_OFFSET, &tx);
	EXPECT_EQ(time_freq, MAXFREQ_SCALED);
	EXPECT_EQ(tx.freq, 500 * 65536);
}

TEST_F(Adjtimex, AdjtimeSlewsAtMost500MicrosecondsASecond)
{
	timex tx = {};
	tx.offset = 2000;
	EXPECT_GE(adj(0x8001, &tx), 0);
	EXPECT_EQ(tx.offset, 0);  // the previous slew
	EXPECT_EQ(time_adjust, 2000);
	for (int s = 0; s < 3; s++) {
		second_overflow(0);
		EXPECT_EQ(time_adjust, 2000 - 500 * (s + 1));
	}
	second_overflow(0);
	EXPECT_EQ(time_adjust, 0);
	tx = {};
	adj(0xa001, &tx);
	EXPECT_EQ(tx.offset, 0);
}
}  // namespace
