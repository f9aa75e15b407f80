// Time conversions and calendar arithmetic, checked against worked values.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/jiffies.h>
#include <quorv/time.h>

namespace {

// Checks the kernel's time conversions and calendar arithmetic against worked values. Conversion
// tests mostly walk a local table of inputs and expected results, naming the input on failure,
// while the calendar tests run mktime and time_to_tm over dates chosen around leap days and the
// ends of the 32-bit range. The tests share no state of their own, but the clock tick test reads
// the host's warning count and needs it to start at zero. The expected numbers assume 250 ticks a
// second and a 32-bit long.
TEST(TimeConversions, MillisecondsAndMicroseconds)
{
	// One input feeds both conversions, so a row reads it once as milliseconds and once as
	// microseconds. With 4 ms a tick and rounding up, 4001 gives 4001 / 4 = 1001 ticks and 4001 /
	// 4000 = 2 ticks. The last two rows sit on the microsecond cut-off: MAX_JIFFY_OFFSET x 4000
	// cut to 32 bits is 0xffffe0c0, which is still converted, and one more is infinite.
	struct {
		unsigned in;
		unsigned long msecs_j, usecs_j;
	} cases[] = {
		{0, 0, 0},
		{1, 1, 1},
		{4, 1, 1},
		{5, 2, 1},
		{4000, 1000, 1},
		{4001, 1001, 2},
		{0x7fffffff, 0x20000000, 536871},
		{0x80000000u, MAX_JIFFY_OFFSET, 536871},  // negative milliseconds: infinite
		{0xffffe0c0u, MAX_JIFFY_OFFSET, 1073740},
		{0xffffe0c1u, MAX_JIFFY_OFFSET, MAX_JIFFY_OFFSET},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(msecs_to_jiffies(c.in), c.msecs_j) << c.in;
		EXPECT_EQ(usecs_to_jiffies(c.in), c.usecs_j) << c.in;
	}
	EXPECT_EQ(MAX_JIFFY_OFFSET, 0x3ffffffeUL);
	EXPECT_EQ(jiffies_to_msecs(250), 1000u);
	EXPECT_EQ(jiffies_to_usecs(3), 12000u);
}

TEST(TimeConversions, TimespecAndTimevalRoundUpToWholeTicks)
{
	// The timespec and timeval columns follow a tick of 4000250 ns, not 4000000: exactly one tick
	// gives 1 and one nanosecond more gives 2. One second is 249.98 ticks and rounds up to 250.
	// From 4295235 seconds on both results stay at a ceiling, and the two ceilings differ by one
	// tick.
	struct {
		long sec, frac;  // nanoseconds or microseconds
		unsigned long ts_j, tv_j;
	} cases[] = {
		{0, 0, 0, 0},
		{0, 1, 1, 1},
		{0, 4000, 1, 1},
		{0, 4000250, 1, 1001},
		{0, 4000251, 2, 1001},
		{1, 0, 250, 250},
		{4295234, 0, 1073741392, 1073741392},  // rounded up from 1073741391.08
		{4295235, 999999, 0x3fffff49, 0x3fffff4a},  // clamped: the fraction is dropped
		{0x7fffffff, 0, 0x3fffff49, 0x3fffff4a},
	};
	for (const auto &c : cases) {
		timespec ts{c.sec, c.frac};
		timeval tv{c.sec, c.frac % 1000000};
		EXPECT_EQ(timespec_to_jiffies(&ts), c.ts_j) << c.sec << "." << c.frac;
		// A fraction of 1000000 or more is not a microsecond count below one second, so such rows
		// check the timespec alone.
		if (c.frac < 1000000) {
			EXPECT_EQ(timeval_to_jiffies(&tv), c.tv_j) << c.sec << "." << c.frac;
		}
	}
}

TEST(TimeConversions, JiffiesToTimespecTimevalAndClockTicks)
{
	timespec ts;
	timeval tv;
	jiffies_to_timespec(250, &ts);
	EXPECT_EQ(ts.tv_sec, 1);
	// 250 ticks of 4000250 ns are 1000062500 ns, hence the 62500 ns beyond the full second.
	EXPECT_EQ(ts.tv_nsec, 62500);
	jiffies_to_timeval(0xffffffffUL, &tv);
	EXPECT_EQ(tv.tv_sec, 17180942);  // 0xffffffff x 4000250 ns, without 32-bit overflow
	EXPECT_EQ(tv.tv_usec, 921823);
	EXPECT_EQ(jiffies_to_clock_t(250), 100);
	// Clock ticks are 10 ms long and the conversion rounds down: one jiffy of 4 ms gives 0 and
	// three give 12 ms, so 1.
	EXPECT_EQ(jiffies_to_clock_t(1), 0);
	EXPECT_EQ(jiffies_to_clock_t(3), 1);
	EXPECT_EQ(jiffies_64_to_clock_t(1ULL << 40), 439832138901ULL);
	EXPECT_EQ(nsec_to_clock_t(25000000), 2u);
	EXPECT_EQ(clock_t_to_jiffies(100), 250u);
	// 1717986899 x 2.5 is 4294967247.5, cut to 4294967247. The next input is where the result
	// saturates to all ones.
	EXPECT_EQ(clock_t_to_jiffies(1717986899), 4294967247u);
	EXPECT_EQ(clock_t_to_jiffies(1717986900), 0xffffffffu);
	EXPECT_EQ(host_warnings(), 0);
	// The negative count is taken as unsigned: 2^64 - 10000000 divided by 10000000 is
	// 1844674407369 after rounding down.
	EXPECT_EQ(nsec_to_clock_t((u64)-10000000), 1844674407369ULL);
	EXPECT_EQ(host_warnings(), 1) << "a negative count warns";
}

TEST(TimeConversions, NanosecondsToTimespecKeepsTheFractionNonNegative)
{
	// Seconds round towards minus infinity so that the fraction stays in 0..999999999: -1500000000
	// ns is -2 s plus 500000000 ns.
	struct {
		s64 ns;
		long sec, nsec;
	} cases[] = {
		{0, 0, 0},
		{1, 0, 1},
		{999999999, 0, 999999999},
		{1000000000, 1, 0},
		{-1, -1, 999999999},
		{-1000000000, -1, 0},
		{-1500000000, -2, 500000000},
		{0x7fffffffLL * 1000000000 + 5, 0x7fffffff, 5},
	};
	for (const auto &c : cases) {
		timespec ts = ns_to_timespec(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	// -1500 ns is -1 s plus 999998500 ns, and the microseconds are cut to 999998.
	timeval tv = ns_to_timeval(-1500);
	EXPECT_EQ(tv.tv_sec, -1);
	EXPECT_EQ(tv.tv_usec, 999998);
}

TEST(TimeConversions, TimespecHelpers)
{
	timespec ts;
	set_normalized_timespec(&ts, 5, -1);
	EXPECT_EQ(ts.tv_sec, 4);
	EXPECT_EQ(ts.tv_nsec, 999999999);
	// The nanosecond argument may span several seconds in either direction: 3000000001 carries
	// three seconds, so 5 becomes 8 with 1 ns left.
	set_normalized_timespec(&ts, 5, 3000000001LL);
	EXPECT_EQ(ts.tv_sec, 8);
	EXPECT_EQ(ts.tv_nsec, 1);
	set_normalized_timespec(&ts, 0, -3000000000LL);
	EXPECT_EQ(ts.tv_sec, -3);
	EXPECT_EQ(ts.tv_nsec, 0);

	ts = timespec_add_safe(timespec{1, 600000000}, timespec{2, 500000000});
	EXPECT_EQ(ts.tv_sec, 4);
	EXPECT_EQ(ts.tv_nsec, 100000000);
	// 0x7ffffff0 + 0x20 passes the largest signed 32-bit second, so the sum would turn negative
	// without the saturation.
	ts = timespec_add_safe(timespec{0x7ffffff0, 0}, timespec{0x20, 0});
	EXPECT_EQ(ts.tv_sec, TIME_T_MAX) << "overflow saturates";

	// A granularity of 1 ns or of 4000000 ns, one tick, leaves the fraction as it is. A coarser
	// one rounds it down to a multiple, and a full second clears it.
	EXPECT_EQ(timespec_trunc(timespec{3, 123456789}, 1).tv_nsec, 123456789);
	EXPECT_EQ(timespec_trunc(timespec{3, 123456789}, 4000000).tv_nsec, 123456789);
	EXPECT_EQ(timespec_trunc(timespec{3, 123456789}, 1000000000).tv_nsec, 0);
	EXPECT_EQ(timespec_trunc(timespec{3, 123456789}, 100000000).tv_nsec, 100000000);

	timespec valid{0, 999999999}, bad_ns{0, 1000000000}, neg_ns{1, -1}, neg_s{-1, 0};
	EXPECT_TRUE(timespec_valid(&valid));
	EXPECT_FALSE(timespec_valid(&bad_ns));
	EXPECT_FALSE(timespec_valid(&neg_ns));
	EXPECT_FALSE(timespec_valid(&neg_s));
}

TEST(TimeConversions, Mktime)
{
	// The leap day rows are half a day apart: noon of 29 February 2000 plus 43200 s is 1 March.
	// The 2038 row is one second past the signed 32-bit range, so the result has to stay unsigned.
	struct {
		unsigned y, mo, d, h, mi, s;
		unsigned long secs;
	} cases[] = {
		{1970, 1, 1, 0, 0, 0, 0},
		{2000, 3, 1, 0, 0, 0, 951868800},
		{2000, 2, 29, 12, 0, 0, 951825600},
		{1999, 12, 31, 23, 59, 59, 946684799},
		{2038, 1, 19, 3, 14, 8, 0x80000000UL},
		{2100, 3, 1, 0, 0, 0, 4107542400UL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(mktime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.secs) << c.y << "-" << c.mo << "-" << c.d;
}

TEST(Calendar, TimeToTm)
{
	// Years count from 1900, months and days of the year from 0, and weekdays from Sunday as 0.
	// The offset is added to the seconds before the split, which lets a row reach 1900 or 2100
	// from a 32-bit time. There 1 March is day 59, against day 60 in 2000.
	struct {
		long secs;
		int offset;
		long year;
		int mon, mday, hour, min, sec, wday, yday;
	} cases[] = {
		{0, 0, 70, 0, 1, 0, 0, 0, 4, 0},
		{-1, 0, 69, 11, 31, 23, 59, 59, 3, 364},
		{951782400, 0, 100, 1, 29, 0, 0, 0, 2, 59},   // 2000 is a leap year
		{951868800, 0, 100, 2, 1, 0, 0, 0, 3, 60},
		{-0x7fffffffL - 1, -56407552, 0, 2, 1, 0, 0, 0, 4, 59},  // 1900 is not a leap year
		{0x7fffffff, 1960058753, 200, 2, 1, 0, 0, 0, 1, 59},   // nor is 2100
		{0x7fffffff, 0x7fffffff, 206, 1, 7, 6, 28, 14, 0, 37},  // the largest offset
		{-187511296L, 0, 64, 0, 22, 17, 31, 44, 3, 21},
		{86399, 1, 70, 0, 2, 0, 0, 0, 5, 1},           // a positive offset crosses midnight
		{0, -3600, 69, 11, 31, 23, 0, 0, 3, 364},      // a negative offset goes back a day
		{946684800, -86400 * 366, 98, 11, 31, 0, 0, 0, 4, 364},
		{0x7fffffff, 0, 138, 0, 19, 3, 14, 7, 2, 18},
		{-0x7fffffffL - 1, 0, 1, 11, 13, 20, 45, 52, 5, 346},
	};
	for (const auto &c : cases) {
		tm t;
		time_to_tm(c.secs, c.offset, &t);
		EXPECT_EQ(t.tm_year, c.year) << c.secs << " " << c.offset;
		EXPECT_EQ(t.tm_mon, c.mon) << c.secs << " " << c.offset;
		EXPECT_EQ(t.tm_mday, c.mday) << c.secs << " " << c.offset;
		EXPECT_EQ(t.tm_hour, c.hour) << c.secs << " " << c.offset;
		EXPECT_EQ(t.tm_min, c.min) << c.secs << " " << c.offset;
		EXPECT_EQ(t.tm_sec, c.sec) << c.secs << " " << c.offset;
		EXPECT_EQ(t.tm_wday, c.wday) << c.secs << " " << c.offset;
		EXPECT_EQ(t.tm_yday, c.yday) << c.secs << " " << c.offset;
	}
}
}
