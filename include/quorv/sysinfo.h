// The system summary the sysinfo call returns, and the memory services that fill it.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {

// The user-visible record: 64 bytes, fields in this order.
struct sysinfo {
	long uptime;              // seconds since boot
	unsigned long loads[3];   // 1, 5 and 15 minute load averages, 16 fraction bits
	unsigned long totalram;   // memory fields in units of mem_unit bytes
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	unsigned short procs;
	unsigned short pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	unsigned int mem_unit;
	char _f[8];
};
static_assert(sizeof(sysinfo) == 64);
static_assert(__builtin_offsetof(sysinfo, procs) == 40);
static_assert(__builtin_offsetof(sysinfo, mem_unit) == 52);

void si_meminfo(sysinfo *val);
void si_swapinfo(sysinfo *val);
int do_sysinfo(sysinfo *info);
long sys_sysinfo(sysinfo __user *info);
}
