// The tick counter, its wrap-safe comparisons and the conversions between jiffies and other
// units.
#pragma once

#include <quorv/time.h>
#include <quorv/types.h>

#define HZ 250
// The exact length of one tick in nanoseconds, used by the timespec and timeval conversions.
#define TICK_NSEC 4000250UL
// Ticks start 300 s before the 32-bit counter wraps, so wrap bugs show early.
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
// The largest time-out: an infinite one.
#define MAX_JIFFY_OFFSET ((unsigned long)((0x7fffffffUL >> 1) - 1))
// The user's clock tick.
#define USER_HZ 100

extern "C" {
// jiffies is the low word of jiffies_64 (one storage): both are volatile, so the compiler
// never keeps either in a register across an access to the other.
extern volatile u64 jiffies_64;
extern volatile unsigned long jiffies;

u64 get_jiffies_64(void);
unsigned int jiffies_to_msecs(const unsigned long j);
unsigned int jiffies_to_usecs(const unsigned long j);
unsigned long msecs_to_jiffies(const unsigned int m);
unsigned long usecs_to_jiffies(const unsigned int u);
unsigned long timespec_to_jiffies(const timespec *value);
void jiffies_to_timespec(const unsigned long jiffies, timespec *value);
unsigned long timeval_to_jiffies(const timeval *value);
void jiffies_to_timeval(const unsigned long jiffies, timeval *value);
long jiffies_to_clock_t(long x);
unsigned long clock_t_to_jiffies(unsigned long x);
u64 jiffies_64_to_clock_t(u64 x);
u64 nsec_to_clock_t(u64 x);
}

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
