// Time in seconds and fractions, its conversions, and calendar time.
#pragma once

#include <quorv/ktime.h>
#include <quorv/types.h>

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define TIME_T_MAX ((long)0x7fffffff)

// A host translation unit that also meets the C library's headers takes its timespec,
// timeval and tm (the same layouts up to tm's extra trailing fields); only the files defining
// the kernel's routines declare the kernel's forms there.
#if defined(QUORV_HOST) && !defined(QUORV_TIME_IMPL)
#include <sys/time.h>
#include <time.h>
// The kernel's mktime beside the C library's: an overload reaching the same symbol.
extern "C" unsigned long __quorv_mktime(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) __asm__("mktime");
inline unsigned long mktime(const unsigned int year, const unsigned int mon, const unsigned int day,
			    const unsigned int hour, const unsigned int min, const unsigned int sec)
{
	return __quorv_mktime(year, mon, day, hour, min, sec);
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

// Seconds since 1970 of a calendar date (month 1..12).
unsigned long mktime(const unsigned int year, const unsigned int mon, const unsigned int day,
		     const unsigned int hour, const unsigned int min, const unsigned int sec);
}
#endif
static_assert(sizeof(timespec) == 8 && sizeof(timeval) == 8);

extern "C" {
void set_normalized_timespec(timespec *ts, long sec, s64 nsec);
timespec timespec_add_safe(const timespec lhs, const timespec rhs);
timespec timespec_trunc(timespec t, unsigned gran);
timespec ns_to_timespec(const s64 nsec);
timeval ns_to_timeval(const s64 nsec);
// Calendar fields of totalsecs + offset seconds since 1970 (proleptic Gregorian calendar).
void time_to_tm(long totalsecs, int offset, tm *result);
}

inline bool timespec_valid(const timespec *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}
inline s64 timespec_to_ns(const timespec *ts) { return (s64)ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec; }
inline ktime_t timespec_to_ktime(const timespec ts) { return ktime_set(ts.tv_sec, ts.tv_nsec); }
inline timespec ktime_to_timespec(ktime_t kt) { return ns_to_timespec(kt); }
