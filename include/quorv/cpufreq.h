// CPU frequency changes as their listeners see them.
#pragma once

#include <quorv/types.h>

#define CPUFREQ_PRECHANGE 0
#define CPUFREQ_POSTCHANGE 1
#define CPUFREQ_RESUMECHANGE 8
// The driver keeps loops_per_jiffy constant across changes.
#define CPUFREQ_CONST_LOOPS 0x02

extern "C" {
struct cpufreq_freqs {
	unsigned int cpu;
	unsigned int old;  // kHz
	unsigned int new_;  // kHz
	u8 flags;
};
}
