// The processor identification record filled at entry and the boot CPU's copy of it.
#pragma once

#include <asm/entry_offsets.h>
#include <quorv/types.h>
#include <stddef.h>

extern "C" {
struct cpuinfo_x86 {
	u8 x86;          // family
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_mask;     // stepping
	char wp_works_ok;
	char hlt_works_ok;
	char hard_math;  // an FPU answered at entry
	char rfu;
	int cpuid_level; // -1 without CPUID
	u32 x86_capability[9];
	char x86_vendor_id[16];
	char x86_model_id[64];
	int x86_cache_size;
	int x86_cache_alignment;
	int x86_power;
	unsigned long loops_per_jiffy;
	u16 x86_max_cores;
	u16 apicid;
	u16 initial_apicid;
	u16 x86_clflush_size;
	u16 booted_cores;
	u16 phys_proc_id;
	u16 cpu_core_id;
	u16 cpu_index;
};

extern cpuinfo_x86 new_cpu_data;
extern cpuinfo_x86 boot_cpu_data;

// Takes this CPU out of service for good (restart, halt, panic); the argument is ignored.
void stop_this_cpu(void *unused) __attribute__((noreturn));
void switch_to_new_gdt(int cpu);
void setup_cpu_local_masks(void);
}

static_assert(offsetof(cpuinfo_x86, x86) == CPUINFO_x86);
static_assert(offsetof(cpuinfo_x86, x86_model) == CPUINFO_x86_model);
static_assert(offsetof(cpuinfo_x86, x86_mask) == CPUINFO_x86_mask);
static_assert(offsetof(cpuinfo_x86, hard_math) == CPUINFO_hard_math);
static_assert(offsetof(cpuinfo_x86, cpuid_level) == CPUINFO_cpuid_level);
static_assert(offsetof(cpuinfo_x86, x86_capability) == CPUINFO_x86_capability);
static_assert(offsetof(cpuinfo_x86, x86_vendor_id) == CPUINFO_x86_vendor_id);
