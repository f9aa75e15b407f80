// Seconds since 1970 to broken-down calendar time, in the proleptic Gregorian calendar.
#define QUORV_TIME_IMPL
#include <quorv/export.h>
#include <quorv/time.h>
#include <quorv/types.h>

namespace {

constexpr unsigned short mon_yday[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

inline bool __isleap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Division rounding towards minus infinity.
inline long math_div(long a, long b) { return a / b - (a % b < 0); }

// Leap years from year 0 through the end of year y.
inline long leaps_between(long y1, long y2)
{
	long leaps1 = math_div(y1 - 1, 4) - math_div(y1 - 1, 100) + math_div(y1 - 1, 400);
	long leaps2 = math_div(y2 - 1, 4) - math_div(y2 - 1, 100) + math_div(y2 - 1, 400);
	return leaps2 - leaps1;
}
}

extern "C" void time_to_tm(long totalsecs, int offset, tm *result)
{
	long days = totalsecs / SECS_PER_DAY;
	// Wide enough for any offset: seconds of the day plus an offset may pass 2^31.
	s64 rem64 = (s64)(totalsecs % SECS_PER_DAY) + offset;
	days += (long)(rem64 / SECS_PER_DAY);
	rem64 %= SECS_PER_DAY;
	if (rem64 < 0) {
		rem64 += SECS_PER_DAY;
		--days;
	}
	long rem = (long)rem64;

	result->tm_hour = rem / SECS_PER_HOUR;
	rem %= SECS_PER_HOUR;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	// 1970-01-01 was a Thursday.
	result->tm_wday = (4 + days) % 7;
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	long y = 1970;
	while (days < 0 || days >= (__isleap(y) ? 366 : 365)) {
		long yg = y + math_div(days, 365);
		days -= (yg - y) * 365 + leaps_between(y, yg);
		y = yg;
	}
	result->tm_year = y - 1900;
	result->tm_yday = days;

	const unsigned short *ip = mon_yday[__isleap(y)];
	int mon = 11;
	while (days < ip[mon])
		mon--;
	result->tm_mon = mon;
	result->tm_mday = days - ip[mon] + 1;
}
EXPORT_SYMBOL(time_to_tm);
