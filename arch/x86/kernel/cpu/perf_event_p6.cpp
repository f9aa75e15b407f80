// The P6 family's performance counters: two counters that one enable bit in the first event
// select starts and stops together, and its event map.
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

constexpr u64 p6_perfmon_event_map[] = {0x0079, 0x00c0, 0x0f2e, 0x012e, 0x00c4, 0x00c5, 0x0062};

u64 p6_pmu_event_map(int hw_event) { return p6_perfmon_event_map[hw_event]; }

// Event and unit mask, edge, invert and counter mask.
u64 p6_pmu_raw_event(u64 hw_event) { return hw_event & 0xff84ffffULL; }

// Bit 22 of the first event select starts and stops both counters.
void p6_pmu_disable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (!cpuc->enabled)
		return;
	cpuc->enabled = 0;
	barrier();
	u64 val;
	rdmsrl(MSR_P6_EVNTSEL0, val);
	wrmsrl(MSR_P6_EVNTSEL0, val & ~EV_EN);
}

void p6_pmu_enable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (cpuc->enabled)
		return;
	cpuc->enabled = 1;
	barrier();
	u64 val;
	rdmsrl(MSR_P6_EVNTSEL0, val);
	wrmsrl(MSR_P6_EVNTSEL0, val | EV_EN);
}

void p6_pmu_enable_event(hw_perf_event *hwc, int idx)
{
	u64 val = hwc->config;
	if (__get_cpu_var(cpu_hw_events).enabled)
		val |= EV_EN;
	wrmsrl(hwc->config_base + idx, val);
}

// A counter of a pair cannot be switched off alone: it counts an event that never happens.
void p6_pmu_disable_event(hw_perf_event *hwc, int idx)
{
	u64 val = 0x2e;
	if (__get_cpu_var(cpu_hw_events).enabled)
		val |= EV_EN;
	wrmsrl(hwc->config_base + idx, val);
}

const struct x86_pmu p6_pmu = {
	.name = "p6",
	.version = 0,
	.handle_irq = p6_amd_pmu_handle_irq,
	.disable_all = p6_pmu_disable_all,
	.enable_all = p6_pmu_enable_all,
	.enable = p6_pmu_enable_event,
	.disable = p6_pmu_disable_event,
	.eventsel = MSR_P6_EVNTSEL0,
	.perfctr = MSR_P6_PERFCTR0,
	.event_map = p6_pmu_event_map,
	.raw_event = p6_pmu_raw_event,
	.max_events = 7,
	.num_events = 2,
	.num_events_fixed = 0,
	.event_bits = 32,
	.event_mask = 0xffffffffULL,
	.apic = 1,
	.max_period = 0x7fffffffULL,
	.intel_ctrl = 0,
	.enable_bts = nullptr,
	.disable_bts = nullptr,
};

}  // namespace

extern "C" {
int p6_pmu_init(void)
{
	switch (boot_cpu_data.x86_model) {
	case 1: case 3: case 5: case 6: case 7: case 8: case 9: case 11: case 13:
		break;
	default:
		pr_cont("unsupported p6 CPU model %d ", boot_cpu_data.x86_model);
		return -ENODEV;
	}
	x86_pmu = p6_pmu;
	if (!cpu_has_apic) {
		pr_info("no APIC, boot with the \"lapic\" boot parameter to force-enable it.\n");
		pr_info("no hardware sampling interrupt available.\n");
		x86_pmu.apic = 0;
	}
	return 0;
}
}  // extern "C"

