// Relating a timecounter to a system clock by repeated sampling: an offset and its drift.
#pragma once

#include <quorv/ktime.h>
#include <quorv/timecounter.h>
#include <quorv/types.h>

extern "C" {
struct timecompare {
	timecounter *source;
	ktime_t (*target)(void);
	int num_samples;
	s64 offset;  // target ns - source ns
	s64 skew;  // drift of the offset per source ns, scaled by 2^30
	u64 last_update;  // source time of the last estimate; 0 = none yet
};

// target time of a source time
u64 timecompare_transform(timecompare *sync, u64 source_tstamp);
// Samples both clocks: the samples used (0 = no estimate).
int timecompare_offset(timecompare *sync, s64 *offset, u64 *source_tstamp);
void __timecompare_update(timecompare *sync, u64 source_tstamp);
}

#define TIMECOMPARE_SKEW_RESOLUTION 30
