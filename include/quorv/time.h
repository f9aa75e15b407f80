// Wall-clock time records and the conversions between them.
#pragma once

#include <quorv/math64.h>
#include <quorv/types.h>

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L

// A host translation unit may also meet the C library's records of the same names and
// layout: it takes theirs.
#if defined(QUORV_HOST)
#include <bits/types/struct_timespec.h>
#include <bits/types/struct_timeval.h>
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
}
#endif
static_assert(sizeof(timespec) == 8);
static_assert(sizeof(timeval) == 8);

extern "C" {
// Carries nsec into sec until 0 <= nsec < 10^9, in both directions.
void set_normalized_timespec(timespec *ts, long sec, s64 nsec);
// The normalised sum; seconds saturate at the largest value instead of wrapping.
timespec timespec_add_safe(const timespec lhs, const timespec rhs);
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
