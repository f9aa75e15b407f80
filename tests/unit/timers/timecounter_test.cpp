// Counter-to-nanosecond conversion over narrow wrapping counters, and the sampling estimator
// that relates a counter to a system clock.
#include <gtest/gtest.h>

#include <quorv/timecompare.h>
#include <quorv/timecounter.h>

namespace {

cycle_t counter_value;
cycle_t read_counter(const cyclecounter *) { return counter_value; }

// A 16-bit counter ticking once per 4 ns.
constexpr cyclecounter cc16 = {read_counter, 0xffff, 4 << 8, 8};

TEST(Timecounter, ReadAccumulatesAcrossTheCounterWrap)
{
	timecounter tc;
	counter_value = 0xfff0;
	timecounter_init(&tc, &cc16, 1000);
	EXPECT_EQ(timecounter_read(&tc), 1000u);
	counter_value = 0x0010;  // wrapped: 0x20 cycles later
	EXPECT_EQ(timecounter_read(&tc), 1000u + 0x20 * 4);
	EXPECT_EQ(tc.cycle_last, 0x10u);
}

TEST(Timecounter, StampsBeforeTheLastUpdateConvertToEarlierTimes)
{
	timecounter tc;
	counter_value = 0x0008;
	timecounter_init(&tc, &cc16, 1000000);
	struct {
		cycle_t stamp;
		u64 ns;
	} cases[] = {
		{0x0008, 1000000},
		{0x0010, 1000000 + 8 * 4},
		{0x0004, 1000000 - 4 * 4},
		{0xfff8, 1000000 - 0x10 * 4},  // before the wrap
		{0x8007, 1000000 + 0x7fff * 4},  // half the range ahead still counts as later
		{0x8008, 1000000 - 0x8000 * 4},
	};
	for (const auto &c : cases)
		EXPECT_EQ(timecounter_cyc2time(&tc, c.stamp), c.ns) << std::hex << c.stamp;
	EXPECT_EQ(tc.nsec, 1000000u) << "nothing stored";
}

// The target clock runs 1000 ns ahead of the counter's nanoseconds; every reading costs a
// window whose length varies sample by sample, and the samples with the longest windows
// carry a large error.
int sample_no;
const s64 windows[] = {10, 50, 20, 900, 30, 40, 800, 60};
s64 target_now;
bool reading_start = true;
ktime_t read_target()
{
	s64 w = windows[sample_no % 8];
	ktime_t t;
	if (reading_start) {
		t = target_now;
	} else {
		// The long windows report a time 10 us off.
		t = target_now + w + (w > 500 ? 10000 : 0);
		target_now += w + 100;
		counter_value = (target_now - 1000) / 4;
		sample_no++;
	}
	reading_start = !reading_start;
	return t;
}

TEST(Timecompare, UsesTheThreeQuartersWithTheShortestWindows)
{
	timecounter tc;
	static const cyclecounter cc = {read_counter, ~0ULL, 4 << 8, 8};
	target_now = 1000000;
	sample_no = 0;
	reading_start = true;
	counter_value = (target_now - 1000) / 4;
	timecounter_init(&tc, &cc, target_now - 1000);
	timecompare sync = {&tc, read_target, 8, 0, 0, 0};
	s64 offset = 0;
	u64 source = 0;
	// The counter is read in the middle of each window, so every short sample measures about
	// 1000 + window / 2 ns; the two long ones would pull the mean off by microseconds.
	EXPECT_EQ(timecompare_offset(&sync, &offset, &source), 6);
	EXPECT_GT(offset, 1000);
	EXPECT_LT(offset, 1200);
}

TEST(Timecompare, UpdateTracksOffsetAndSkew)
{
	timecounter tc;
	static const cyclecounter cc = {read_counter, ~0ULL, 4 << 8, 8};
	target_now = 1000000;
	sample_no = 0;
	reading_start = true;
	counter_value = 0;
	timecounter_init(&tc, &cc, 0);
	timecompare sync = {&tc, read_target, 4, 0, 0, 0};
	__timecompare_update(&sync, 0);
	EXPECT_NE(sync.last_update, 0u);
	EXPECT_EQ(sync.skew, 0);
	u64 src = sync.last_update;
	EXPECT_EQ(timecompare_transform(&sync, src), src + sync.offset);
}
}
