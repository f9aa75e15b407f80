// The system-information record the sysinfo call returns, and the copy /proc/meminfo starts
// its own record with.
#pragma once

#include <quorv/types.h>

extern "C" {
struct sysinfo {
	s32 uptime;  // seconds since boot
	u32 loads[3];  // 1, 5 and 15 minute load averages, 16 fraction bits
	u32 totalram;  // the memory figures count units of mem_unit bytes
	u32 freeram;
	u32 sharedram;
	u32 bufferram;
	u32 totalswap;
	u32 freeswap;
	u16 procs;
	u16 pad;
	u32 totalhigh;
	u32 freehigh;
	u32 mem_unit;
	char _f[8];
};
static_assert(sizeof(sysinfo) == 64);
static_assert(__builtin_offsetof(sysinfo, procs) == 40 && __builtin_offsetof(sysinfo, mem_unit) == 52);
}
