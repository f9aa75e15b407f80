// A free-running hardware counter converted to nanoseconds: the counter and its scale
// (cyclecounter), and the running nanosecond count kept from it (timecounter).
#pragma once

#include <quorv/types.h>

extern "C" {
typedef u64 cycle_t;

struct cyclecounter {
	cycle_t (*read)(const cyclecounter *cc);
	cycle_t mask;  // the counter's width
	u32 mult;
	u32 shift;  // ns = (cycles x mult) >> shift
};

struct timecounter {
	const cyclecounter *cc;
	cycle_t cycle_last;  // the counter at the last update
	u64 nsec;  // nanoseconds at cycle_last
};

void timecounter_init(timecounter *tc, const cyclecounter *cc, u64 start_tstamp);
u64 timecounter_read(timecounter *tc);
u64 timecounter_cyc2time(timecounter *tc, cycle_t cycle_tstamp);
}

inline u64 cyclecounter_cyc2ns(const cyclecounter *cc, cycle_t cycles)
{
	return (cycles * cc->mult) >> cc->shift;
}
