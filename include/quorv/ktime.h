// Kernel time values: signed 64-bit nanoseconds, the largest value meaning never.
#pragma once

#include <quorv/types.h>

typedef s64 ktime_t;
#define KTIME_MAX ((ktime_t)0x7fffffffffffffffLL)
// Where sums that would overflow stop: 2^31 - 1 seconds.
#define KTIME_SEC_MAX 0x7fffffffLL
#define KTIME_SAFE_MAX ((ktime_t)(KTIME_SEC_MAX * 1000000000LL))

inline constexpr ktime_t ktime_set(s64 secs, unsigned long nsecs)
{
	if (secs >= KTIME_SEC_MAX)
		return KTIME_SAFE_MAX;
	return secs * 1000000000LL + (s64)nsecs;
}
inline constexpr ktime_t ktime_add(ktime_t a, ktime_t b) { return (ktime_t)((u64)a + (u64)b); }
inline constexpr ktime_t ktime_sub(ktime_t a, ktime_t b) { return (ktime_t)((u64)a - (u64)b); }
inline constexpr s64 ktime_to_ns(ktime_t kt) { return kt; }

// The sum, or 2^31 - 1 seconds where it would overflow.
inline constexpr ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = ktime_add(lhs, rhs);
	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_SAFE_MAX;
	return res;
}
