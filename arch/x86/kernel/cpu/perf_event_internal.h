// What the performance-counter core shares with the processor families' halves.
#pragma once

#include <asm/perf_event.h>
#include <quorv/perf_event.h>

struct pt_regs;

constexpr u64 EV_EN = ARCH_PERFMON_EVENTSEL0_ENABLE;

using cache_table = u64[PERF_COUNT_HW_CACHE_MAX][PERF_COUNT_HW_CACHE_OP_MAX][PERF_COUNT_HW_CACHE_RESULT_MAX];
constexpr u64 INVALID = ~0ULL;

// The supported entries of one table as access / miss pairs: L1D read, write, prefetch; L1I
// read, prefetch; LL read, write, prefetch; DTLB read, write; ITLB read; BPU read. Every other
// entry is the same in all tables.
struct cache_row {
	u64 v[12][2];
};

struct cache_ids {
	cache_table t;
};

constexpr cache_ids make_cache_ids(const cache_row &r)
{
	cache_ids c{};
	auto set = [&](int cache, int op, const u64 *pair) {
		c.t[cache][op][0] = pair[0];
		c.t[cache][op][1] = pair[1];
	};
	const u64 invalid[2] = {INVALID, INVALID};
	set(PERF_COUNT_HW_CACHE_L1D, 0, r.v[0]);
	set(PERF_COUNT_HW_CACHE_L1D, 1, r.v[1]);
	set(PERF_COUNT_HW_CACHE_L1D, 2, r.v[2]);
	set(PERF_COUNT_HW_CACHE_L1I, 0, r.v[3]);
	set(PERF_COUNT_HW_CACHE_L1I, 1, invalid);
	set(PERF_COUNT_HW_CACHE_L1I, 2, r.v[4]);
	set(PERF_COUNT_HW_CACHE_LL, 0, r.v[5]);
	set(PERF_COUNT_HW_CACHE_LL, 1, r.v[6]);
	set(PERF_COUNT_HW_CACHE_LL, 2, r.v[7]);
	set(PERF_COUNT_HW_CACHE_DTLB, 0, r.v[8]);
	set(PERF_COUNT_HW_CACHE_DTLB, 1, r.v[9]);
	set(PERF_COUNT_HW_CACHE_ITLB, 0, r.v[10]);
	set(PERF_COUNT_HW_CACHE_ITLB, 1, invalid);
	set(PERF_COUNT_HW_CACHE_ITLB, 2, invalid);
	set(PERF_COUNT_HW_CACHE_BPU, 0, r.v[11]);
	set(PERF_COUNT_HW_CACHE_BPU, 1, invalid);
	set(PERF_COUNT_HW_CACHE_BPU, 2, invalid);
	return c;
}

extern "C" {
void use_cache_table(const cache_ids &ids);
// Folds what the counter moved since the last read into the event; returns the raw value.
u64 x86_perf_event_update(perf_event *event, hw_perf_event *hwc, int idx);
// Programs the counter to overflow after what is left of the period; 1 if a new period began.
int x86_perf_event_set_period(perf_event *event, hw_perf_event *hwc, int idx);
// P6 and AMD: a counter whose top bit cleared has overflowed.
int p6_amd_pmu_handle_irq(pt_regs *regs);
// Each family's set-up: its description into x86_pmu; -ENODEV when the processor has none.
int p6_pmu_init(void);
int intel_pmu_init(void);
void init_debug_store_on_cpu(int cpu);
// Hands the recorded branches to the event as samples, all in one output reservation.
void intel_pmu_drain_bts_buffer(cpu_hw_events *cpuc);
void release_bts_hardware(void);
int reserve_bts_hardware(void);
int amd_pmu_init(void);
}
