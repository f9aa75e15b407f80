// Global kernel statistics: allocation latencies and failures by class of request.
#pragma once

#include <quorv/percpu.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

enum {
	KSTAT_ALLOCSTAT_ATOMIC,   // may not wait
	KSTAT_ALLOCSTAT_LOW,      // order 0, no high memory
	KSTAT_ALLOCSTAT_LOW_MP,   // larger orders, no high memory
	KSTAT_ALLOCSTAT_HIGH,     // order 0 with high memory
	KSTAT_ALLOCSTAT_HIGH_MP,  // larger orders with high memory
	KSTAT_ALLOCSTAT_NR
};

extern "C" {
struct kstat_lat_snap_struct {
	u64 maxlat;
	u64 totlat;
	unsigned long count;
};

struct kstat_lat_struct {
	kstat_lat_snap_struct cur, last;
	u64 avg[3];
};

// One CPU's share of a latency statistic, written only by that CPU inside its write sequence.
struct kstat_lat_pcpu_snap_struct {
	u64 maxlat;
	u64 totlat;  // cycles
	unsigned long count;
	unsigned lock;  // write sequence
};

// A latency statistic kept per CPU; the maximum, last and averages are aged elsewhere.
struct kstat_lat_pcpu_struct {
	kstat_lat_pcpu_snap_struct *cur;  // NR_CPUS records
	u64 max_snap;
	kstat_lat_snap_struct last;
	u64 avg[3];
};

// Timing of one kind of call: wall and CPU cycles (wall minus the time the caller slept).
struct kstat_perf_snap_struct {
	u64 wall_tottime;
	u64 cpu_tottime;
	u64 wall_maxdur;
	u64 cpu_maxdur;
	unsigned long count;
};
struct kstat_perf_struct {
	kstat_perf_snap_struct cur;
};

struct kernel_stat_glob {
	kstat_lat_struct alloc_lat[KSTAT_ALLOCSTAT_NR];
	unsigned long alloc_fails[KSTAT_ALLOCSTAT_NR];
	unsigned long nr_unint_avg[3];  // uninterruptible tasks, 11 fraction bits
	kstat_lat_pcpu_struct sched_lat;  // from wake-up to running, on the host
	kstat_perf_struct shrink_icache;  // the inode cache's shrinker calls
	kstat_perf_struct shrink_dcache;  // the dentry cache's shrinker calls
	kstat_perf_struct ttfp;  // direct reclaim passes
	kstat_perf_struct refill_inact;  // active-list scans
};

extern kernel_stat_glob kstat_glob;
extern spinlock_t kstat_glb_lock;
// Processor cycles per tick.
extern unsigned long cycles_per_jiffy;

// Adds one latency sample to cpu's record of stat.
void kstat_lat_pcpu_add(kstat_lat_pcpu_struct *stat, int cpu, u64 dur);
// Counts one call into perf that began at wall_start (cycles) when the task had slept
// sleep_start cycles.
void kstat_perf_add(kstat_perf_struct *perf, u64 wall_start, u64 sleep_start);
}

// CPU time of one CPU by kind, in ticks.
extern "C" struct cpu_usage_stat {
	u64 user;
	u64 nice;
	u64 system;
	u64 softirq;
	u64 irq;
	u64 idle;
	u64 iowait;
	u64 steal;
	u64 guest;
};

// Per-CPU statistics: CPU time by kind, and handler runs of each softirq vector.
extern "C" struct kernel_stat {
	cpu_usage_stat cpustat;
	unsigned int softirqs[10];
};
DECLARE_PER_CPU(kernel_stat, kstat);
#define kstat_cpu(cpu) per_cpu(kstat, cpu)
#define kstat_this_cpu __get_cpu_var(kstat)
