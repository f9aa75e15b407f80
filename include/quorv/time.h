// Wall-clock time records, the conversions between them, and calendar time.
#pragma once

#include <quorv/ktime.h>
#include <quorv/math64.h>
#include <quorv/types.h>

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define SECS_PER_HOUR (60 * 60L)
#define SECS_PER_DAY (SECS_PER_HOUR * 24)
#define TIME_T_MAX ((long)0x7fffffff)

// A host translation unit may also meet the C library's records of the same names and
// layout: it takes theirs (its tm has more fields after ours, which the kernel leaves alone).
#if defined(QUORV_HOST)
#include <bits/types/struct_timespec.h>
#include <bits/types/struct_timeval.h>
#include <bits/types/struct_tm.h>
#include <bits/types/struct_itimerspec.h>
// These two only come with the C library's whole sys/time.h: the kernel's take other tags.
#undef ITIMER_REAL
#undef ITIMER_VIRTUAL
#undef ITIMER_PROF
#define timezone quorv_timezone
#define itimerval quorv_itimerval
extern "C" {
struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};

struct itimerval {
	timeval it_interval;
	timeval it_value;
};
}
#else
extern "C" {
struct timespec {
	long tv_sec;
	long tv_nsec;
};

struct timeval {
	long tv_sec;
	long tv_usec;
};

// Broken-down calendar time.
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;  // 1..31
	int tm_mon;   // 0..11
	long tm_year;  // years since 1900
	int tm_wday;  // 0 = Sunday
	int tm_yday;  // 0..365
};

struct timezone {
	int tz_minuteswest;  // minutes west of Greenwich
	int tz_dsttime;
};

struct itimerval {
	timeval it_interval;
	timeval it_value;
};

struct itimerspec {
	timespec it_interval;
	timespec it_value;
};
}
#endif
static_assert(sizeof(timezone) == 8);
static_assert(sizeof(itimerval) == 16);
static_assert(sizeof(itimerspec) == 16);

#define ITIMER_REAL 0
#define ITIMER_VIRTUAL 1
#define ITIMER_PROF 2
static_assert(sizeof(timespec) == 8);
static_assert(sizeof(timeval) == 8);

// The kernel's mktime. A host translation unit may also meet the C library's mktime of
// another signature: there it is an overload reaching the kernel's symbol, except in the
// file that defines it.
#if defined(QUORV_HOST) && !defined(QUORV_TIME_IMPL)
extern "C" unsigned long __quorv_mktime(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) __asm__("mktime");
inline unsigned long mktime(const unsigned int year, const unsigned int mon, const unsigned int day,
			    const unsigned int hour, const unsigned int min, const unsigned int sec)
{
	return __quorv_mktime(year, mon, day, hour, min, sec);
}
#else
extern "C" {
// Seconds since 1970 of a calendar date (month 1..12).
unsigned long mktime(const unsigned int year, const unsigned int mon, const unsigned int day,
		     const unsigned int hour, const unsigned int min, const unsigned int sec);
}
#endif

extern "C" {
// Carries nsec into sec until 0 <= nsec < 10^9, in both directions.
void set_normalized_timespec(timespec *ts, long sec, s64 nsec);
// The normalised sum; seconds saturate at the largest value instead of wrapping.
timespec timespec_add_safe(const timespec lhs, const timespec rhs);
timespec timespec_trunc(timespec t, unsigned gran);
timespec ns_to_timespec(const s64 nsec);
timeval ns_to_timeval(const s64 nsec);
// Calendar fields of totalsecs + offset seconds since 1970 (proleptic Gregorian calendar).
void time_to_tm(long totalsecs, int offset, tm *result);

// The kernel's time zone: only stored, returned by gettimeofday.
extern struct timezone sys_tz;
// 1 until the time zone is first set.
extern int firsttime;
// Sets the wall clock and/or the time zone (the first zone setting without a time shifts the
// clock from local time to UTC). Needs the time-setting capability.
int do_sys_settimeofday(const timespec *tv, const struct timezone *tz);

// The interval timers of the calling process (ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF).
int do_setitimer(int which, itimerval *value, itimerval *ovalue);
int do_getitimer(int which, itimerval *value);
// Arms ITIMER_REAL for seconds; the old remaining time in whole seconds, rounded.
unsigned int alarm_setitimer(unsigned int seconds);
}

inline timespec timespec_sub(timespec a, timespec b)
{
	timespec r;
	set_normalized_timespec(&r, a.tv_sec - b.tv_sec, (s64)a.tv_nsec - b.tv_nsec);
	return r;
}

inline s64 timespec_to_ns(const timespec *ts) { return (s64)ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec; }

inline int timespec_compare(const timespec *a, const timespec *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	return a->tv_nsec < b->tv_nsec ? -1 : (a->tv_nsec > b->tv_nsec ? 1 : 0);
}

// Adds ns to a normalised timespec.
inline void timespec_add_ns(timespec *a, u64 ns)
{
	u32 rem;
	u64 secs = div_u64_rem(ns, NSEC_PER_SEC, &rem);
	a->tv_sec += (long)secs;
	a->tv_nsec += (long)rem;
	if (a->tv_nsec >= NSEC_PER_SEC) {
		a->tv_nsec -= NSEC_PER_SEC;
		a->tv_sec++;
	}
}

inline bool timespec_valid(const timespec *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}
inline ktime_t timespec_to_ktime(const timespec ts) { return ktime_set(ts.tv_sec, ts.tv_nsec); }
inline timespec ktime_to_timespec(ktime_t kt) { return ns_to_timespec(kt); }
