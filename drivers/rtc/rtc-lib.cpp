// Calendar arithmetic of the clock class: month and year lengths, broken-down time to and from
// seconds since 1970, and the check a time must pass before it reaches a clock.
#include <quorv/errno.h>
#include <quorv/rtc.h>
#include <quorv/time.h>

namespace {

const unsigned char rtc_days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Days before each month, common and leap years.
const unsigned short rtc_ydays[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Leap years from year 0 to y inclusive.
int leaps_thru_end_of(int y) { return y / 4 - y / 100 + y / 400; }

}  // namespace

extern "C" {

int rtc_month_days(unsigned int month, unsigned int year)
{
	return rtc_days_in_month[month] + (is_leap_year(year) && month == 1);
}

int rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
	return rtc_ydays[is_leap_year(year)][month] + day - 1;
}

void rtc_time_to_tm(unsigned long time, rtc_time *tm)
{
	unsigned long days = time / 86400;
	unsigned long secs = time - days * 86400;
	tm->tm_wday = (int)((days + 4) % 7);  // 1970-01-01 was a Thursday

	int year = 1970 + (int)(days / 365);
	long rest = (long)days - (year - 1970) * 365L - (leaps_thru_end_of(year - 1) - leaps_thru_end_of(1969));
	if (rest < 0) {
		year -= 1;
		rest += 365 + is_leap_year((unsigned)year);
	}
	tm->tm_year = year - 1900;
	tm->tm_yday = (int)rest + 1;

	int month = 0;
	for (; month < 11; month++) {
		long next = rest - rtc_month_days((unsigned)month, (unsigned)year);
		if (next < 0)
			break;
		rest = next;
	}
	tm->tm_mon = month;
	tm->tm_mday = (int)rest + 1;

	tm->tm_hour = (int)(secs / 3600);
	secs -= (unsigned long)tm->tm_hour * 3600;
	tm->tm_min = (int)(secs / 60);
	tm->tm_sec = (int)(secs - (unsigned long)tm->tm_min * 60);
}

int rtc_valid_tm(const rtc_time *tm)
{
	if (tm->tm_year < 70 || (unsigned)tm->tm_mon >= 12 || tm->tm_mday < 1 ||
	    tm->tm_mday > rtc_month_days((unsigned)tm->tm_mon, (unsigned)tm->tm_year + 1900) ||
	    (unsigned)tm->tm_hour >= 24 || (unsigned)tm->tm_min >= 60 || (unsigned)tm->tm_sec >= 60)
		return -EINVAL;
	return 0;
}

int rtc_tm_to_time(const rtc_time *tm, unsigned long *time)
{
	*time = mktime((unsigned)tm->tm_year + 1900, (unsigned)tm->tm_mon + 1, (unsigned)tm->tm_mday,
		       (unsigned)tm->tm_hour, (unsigned)tm->tm_min, (unsigned)tm->tm_sec);
	return 0;
}

}  // extern "C"
