// The tick counter and its wrap-safe comparisons.
#pragma once

#include <quorv/types.h>

#define HZ 250

extern "C" {
extern volatile unsigned long jiffies;
extern u64 jiffies_64;
unsigned long msecs_to_jiffies(unsigned int m);
unsigned int jiffies_to_msecs(unsigned long j);
}

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
