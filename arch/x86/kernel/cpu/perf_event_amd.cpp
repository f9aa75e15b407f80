// AMD's performance counters: four counters with their own enable bits, 48 bits wide, and
// their event and cache tables.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/perf_event.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/stacktrace.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/kdebug.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/nmi.h>
#include <quorv/perf_event.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>

#include "perf_event_internal.h"

namespace {

// Supplies the four-counter AMD description that amd_pmu_init copies into the shared x86_pmu. The
// code uses no global switch: turning the PMU off or on walks the select registers of the active
// counters. The per-CPU enabled flag records the state between the two, so an event added while
// the PMU is off gets its period at once but starts counting with the next amd_pmu_enable_all.
constexpr u64 amd_perfmon_event_map[] = {0x0076, 0x00c0, 0x0080, 0x0081, 0x00c4, 0x00c5};

// The index is not checked here; __hw_perf_event_init has already compared it with max_events,
// which must match the table's six entries.
u64 amd_pmu_event_map(int hw_event) { return amd_perfmon_event_map[hw_event]; }

// Event and unit mask, edge, invert and counter mask, and the extended event select.
u64 amd_pmu_raw_event(u64 hw_event) { return hw_event & 0x7ff84ffffULL; }

constexpr cache_ids amd_hw_cache_event_ids = make_cache_ids({{
	{0x40, 0x41}, {0x142, 0}, {0x267, 0x167}, {0x80, 0x81}, {0x14b, 0}, {0x37d, 0x37e},
	{0x17f, 0}, {0, 0}, {0x40, 0x46}, {0, 0}, {0x80, 0x85}, {0xc2, 0xc3},
}});

// ---- AMD ------------------------------------------------------------------------------------

void amd_pmu_disable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (!cpuc->enabled)
		return;
	// Cleared before the walk, with the barrier holding the compiler to that order. An interrupt
	// that enables an event halfway through then leaves its counter off.
	cpuc->enabled = 0;
	barrier();
	for (int idx = 0; idx < x86_pmu.num_events; idx++) {
		if (!test_bit(idx, cpuc->active_mask))
			continue;
		u64 val;
		rdmsrl(MSR_K7_EVNTSEL0 + idx, val);
		if (!(val & EV_EN))
			continue;
		wrmsrl(MSR_K7_EVNTSEL0 + idx, val & ~EV_EN);
	}
}

void amd_pmu_enable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (cpuc->enabled)
		return;
	cpuc->enabled = 1;
	barrier();
	for (int idx = 0; idx < x86_pmu.num_events; idx++) {
		if (!test_bit(idx, cpuc->active_mask))
			continue;
		// Written from the event's stored config, not from the register, so events assigned while
		// the PMU was off start here too.
		wrmsrl(MSR_K7_EVNTSEL0 + idx, cpuc->events[idx]->hw.config | EV_EN);
	}
}

void amd_pmu_enable_event(hw_perf_event *hwc, int idx)
{
	if (__get_cpu_var(cpu_hw_events).enabled)
		wrmsrl(hwc->config_base + idx, hwc->config | EV_EN);
}

// The stored config does not carry the enable bit, so writing it back stops the counter and keeps
// its event selection.
void amd_pmu_disable_event(hw_perf_event *hwc, int idx) { wrmsrl(hwc->config_base + idx, hwc->config); }

// max_period is one less than half the counter's range, so every start value has bit 47 set: the
// longest period starts at 0x800000000001. The overflow test in p6_amd_pmu_handle_irq depends on
// this.
const struct x86_pmu amd_pmu = {
	.name = "AMD",
	.version = 0,
	.handle_irq = p6_amd_pmu_handle_irq,
	.disable_all = amd_pmu_disable_all,
	.enable_all = amd_pmu_enable_all,
	.enable = amd_pmu_enable_event,
	.disable = amd_pmu_disable_event,
	.eventsel = MSR_K7_EVNTSEL0,
	.perfctr = MSR_K7_PERFCTR0,
	.event_map = amd_pmu_event_map,
	.raw_event = amd_pmu_raw_event,
	.max_events = 6,
	.num_events = 4,
	.num_events_fixed = 0,
	.event_bits = 48,
	.event_mask = (1ULL << 48) - 1,
	.apic = 1,
	.max_period = (1ULL << 47) - 1,
	.intel_ctrl = 0,
	.enable_bts = nullptr,
	.disable_bts = nullptr,
};

}  // namespace

extern "C" {
// On families below 6 it fails before touching x86_pmu, which therefore stays without a handler.
int amd_pmu_init(void)
{
	if (boot_cpu_data.x86 < 6)
		return -ENODEV;
	x86_pmu = amd_pmu;
	use_cache_table(amd_hw_cache_event_ids);
	return 0;
}
}  // extern "C"

