// The clock class's calendar: seconds since 1970 to broken-down time and back, month and year
// lengths, and the check every time passes before it reaches a clock.
#include <gtest/gtest.h>

#include "rtc_world.h"

#include <quorv/errno.h>
#include <quorv/rtc.h>

namespace {

// Checks the calendar conversions against fixed tables of known dates, then by sweeping day by day
// and comparing each result with the input and with the neighbouring day. The tables use calendar
// numbers (month 1-12, full year), while rtc_time counts months from 0 and years from 1900, so the
// tests shift by those amounts when they compare. The day of the year counts from 1 in tm_yday but
// from 0 in rtc_year_days.
TEST(RtcCalendar, SecondsToCalendar)
{
	struct {
		unsigned long secs;
		int year, mon, mday, hour, min, sec, wday, yday;
	} cases[] = {
		{0, 1970, 1, 1, 0, 0, 0, 4, 1},
		{94694399, 1972, 12, 31, 23, 59, 59, 0, 366},
		{951782400, 2000, 2, 29, 0, 0, 0, 2, 60},
		{1798761599, 2026, 12, 31, 23, 59, 59, 4, 365},
		{2147483648u, 2038, 1, 19, 3, 14, 8, 2, 19},
		{4107542400u, 2100, 3, 1, 0, 0, 0, 1, 60},  // 2100 has no 29 February
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.secs);
		rtc_time t{};
		t.tm_isdst = 7;
		rtc_time_to_tm(c.secs, &t);
		EXPECT_EQ(t.tm_year, c.year - 1900);
		EXPECT_EQ(t.tm_mon, c.mon - 1);
		EXPECT_EQ(t.tm_mday, c.mday);
		EXPECT_EQ(t.tm_hour, c.hour);
		EXPECT_EQ(t.tm_min, c.min);
		EXPECT_EQ(t.tm_sec, c.sec);
		EXPECT_EQ(t.tm_wday, c.wday);
		EXPECT_EQ(t.tm_yday, c.yday);
		EXPECT_EQ(t.tm_isdst, 7);  // left as it was
		// Preset to 1 so that the row for second 0 fails if the conversion back stores nothing.
		unsigned long back = 1;
		EXPECT_EQ(rtc_tm_to_time(&t, &back), 0);
		EXPECT_EQ(back, c.secs);
	}
}

// Every day's first and last second from 1970 to 2105 converts to a valid time and back.
TEST(RtcCalendar, EveryDayRoundTrips)
{
	// Starting from 0 lets day 0, the first of January, pass the step check below as 0 + 1.
	int prev_mday = 0;
	// The last second tried is 49700 * 86400 - 1 = 4294079999, just under 2^32, so the sweep also
	// fits a 32-bit unsigned long.
	for (unsigned long day = 0; day < 49700; day++) {
		for (unsigned long secs : {day * 86400, day * 86400 + 86399}) {
			rtc_time t{};
			rtc_time_to_tm(secs, &t);
			ASSERT_EQ(rtc_valid_tm(&t), 0) << secs;
			unsigned long back;
			rtc_tm_to_time(&t, &back);
			ASSERT_EQ(back, secs);
			ASSERT_EQ(t.tm_yday - 1, rtc_year_days(t.tm_mday, t.tm_mon, t.tm_year + 1900)) << secs;
		}
		rtc_time t{};
		rtc_time_to_tm(day * 86400, &t);
		// The day of the month either steps up by one or restarts at 1, so a skipped or repeated
		// day is caught at the day where it happens.
		ASSERT_TRUE(t.tm_mday == prev_mday + 1 || t.tm_mday == 1) << day;
		prev_mday = t.tm_mday;
	}
}

TEST(RtcCalendar, MonthAndYearDays)
{
	// Months count from 0, so 1 is February. 1900 and 2100 divide by 100 but not by 400 and get 28
	// days; 2000 divides by 400 and gets 29.
	struct {
		unsigned month, year;
		int days;
	} months[] = {{1, 2000, 29}, {1, 1900, 28}, {1, 2024, 29}, {1, 2100, 28}, {1, 2026, 28},
		      {0, 2026, 31}, {3, 2026, 30}, {11, 2026, 31}};
	for (auto &m : months)
		EXPECT_EQ(rtc_month_days(m.month, m.year), m.days) << m.month << " " << m.year;
	EXPECT_EQ(rtc_year_days(1, 0, 2026), 0);
	EXPECT_EQ(rtc_year_days(31, 11, 2026), 364);
	EXPECT_EQ(rtc_year_days(31, 11, 2028), 365);
	// 1 March in a leap year has 31 + 29 = 60 days before it.
	EXPECT_EQ(rtc_year_days(1, 2, 2028), 60);
	EXPECT_TRUE(is_leap_year(2000));
	EXPECT_FALSE(is_leap_year(2100));
}

TEST(RtcValidTm, Table)
{
	// Each rejected row puts one field out of range and keeps the others valid. tm_of does not
	// normalise, so month 13 arrives as tm_mon 12 and month 0 as -1.
	struct {
		rtc_time t;
		int result;
	} cases[] = {
		{tm_of(1970, 1, 1, 0, 0, 0), 0},
		{tm_of(1969, 12, 31, 23, 59, 59), -EINVAL},
		{tm_of(2000, 2, 29, 12, 0, 0), 0},
		{tm_of(2100, 2, 29, 12, 0, 0), -EINVAL},
		{tm_of(2026, 4, 31, 0, 0, 0), -EINVAL},
		{tm_of(2026, 1, 0, 0, 0, 0), -EINVAL},
		{tm_of(2026, 13, 1, 0, 0, 0), -EINVAL},
		{tm_of(2026, 0, 1, 0, 0, 0), -EINVAL},
		{tm_of(2026, 1, 1, 24, 0, 0), -EINVAL},
		{tm_of(2026, 1, 1, 23, 60, 0), -EINVAL},
		{tm_of(2026, 1, 1, 23, 59, 60), -EINVAL},
		{tm_of(2026, 1, 1, -1, 0, 0), -EINVAL},
		{tm_of(2026, 1, 1, 0, -1, 0), -EINVAL},
		{tm_of(2026, 1, 1, 0, 0, -1), -EINVAL},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		EXPECT_EQ(rtc_valid_tm(&cases[i].t), cases[i].result) << i;
}

}  // namespace
