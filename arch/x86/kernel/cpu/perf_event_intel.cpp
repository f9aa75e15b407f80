// Intel's architectural performance counters: general and fixed counters under global
// controls, the branch-trace store, the overflow interrupt read from the global status, and the
// event and cache tables of each processor generation.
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
#include <quorv/fcntl.h>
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

// Programs one CPU's counters through model-specific registers: a global control switches the
// counters together, each event has its own select or fixed-counter field, and branch tracing is
// run from the debug control. intel_pmu_init copies the intel_pmu description into x86_pmu and
// completes it from CPUID, and the counters are then driven through its function pointers. The
// per-CPU cpu_hw_events holds the shared state: enabled, active_mask and events steer switching
// and the interrupt handler, while ds leads to the branch buffer. reserve_bts_hardware must
// provide that buffer before branches can be drained, and release_bts_hardware detaches it before
// freeing it.
constexpr u64 DEBUGCTL_BTS_ALL = X86_DEBUGCTL_TR | X86_DEBUGCTL_BTS | X86_DEBUGCTL_BTINT |
				 X86_DEBUGCTL_BTS_OFF_OS | X86_DEBUGCTL_BTS_OFF_USR;

constexpr u64 intel_perfmon_event_map[] = {0x003c, 0x00c0, 0x4f2e, 0x412e, 0x00c4, 0x00c5, 0x013c};

// Does no range check: hw_event has to be below 7, the length of the table and the value of
// max_events in intel_pmu.
u64 intel_pmu_event_map(int hw_event) { return intel_perfmon_event_map[hw_event]; }

// Event and unit mask, edge, invert and counter mask.
u64 intel_pmu_raw_event(u64 hw_event) { return hw_event & 0xff84ffffULL; }

// Pairs are matched by position, so their order must follow cache_row. Here the sixth pair,
// {0x4f29, 0x4129}, becomes the LL read entry, access first and miss second. A {0, 0} pair is
// stored as zero, which differs from the INVALID that make_cache_ids puts in the entries no table
// supports.
constexpr cache_ids core2_hw_cache_event_ids = make_cache_ids({{
	{0xf40, 0x140}, {0xf41, 0x141}, {0x104e, 0}, {0x80, 0x81}, {0, 0}, {0x4f29, 0x4129},
	{0x4f2a, 0x412a}, {0, 0}, {0xf40, 0x208}, {0xf41, 0x808}, {0xc0, 0x1282}, {0xc4, 0xc5},
}});
constexpr cache_ids nehalem_hw_cache_event_ids = make_cache_ids({{
	{0xf40, 0x140}, {0xf41, 0x141}, {0x14e, 0x24e}, {0x380, 0x280}, {0, 0}, {0x324, 0x224},
	{0xc24, 0x824}, {0x4f2e, 0x412e}, {0xf40, 0x108}, {0xf41, 0x10c}, {0x1c0, 0x20c8}, {0xc4, 0x3e8},
}});
constexpr cache_ids atom_hw_cache_event_ids = make_cache_ids({{
	{0x2140, 0}, {0x2240, 0}, {0, 0}, {0x380, 0x280}, {0, 0}, {0x4f29, 0x4129},
	{0x4f2a, 0x412a}, {0, 0}, {0x2140, 0x508}, {0x2240, 0x608}, {0xc0, 0x282}, {0xc4, 0xc5},
}});
constexpr cache_ids westmere_hw_cache_event_ids = make_cache_ids({{
	{0x10b, 0x151}, {0x20b, 0x251}, {0x14e, 0x24e}, {0x380, 0x280}, {0, 0}, {0x324, 0x224},
	{0xc24, 0x824}, {0x4f2e, 0x412e}, {0x10b, 0x108}, {0x20b, 0x10c}, {0x1c0, 0x185}, {0xc4, 0x3e8},
}});

// ---- Intel branch-trace store -----------------------------------------------------------------

void intel_pmu_enable_bts(u64 config)
{
	u64 debugctlmsr;
	rdmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr);
	debugctlmsr |= X86_DEBUGCTL_TR | X86_DEBUGCTL_BTS | X86_DEBUGCTL_BTINT;
	// The filter bits are inverted: a privilege level missing from config gets its "off" bit. With
	// only ARCH_PERFMON_EVENTSEL_USR set, BTS_OFF_OS is added and kernel branches are left out.
	// Bits are only added here, so a filter from an earlier config lasts until
	// intel_pmu_disable_bts clears it.
	if (!(config & ARCH_PERFMON_EVENTSEL_OS))
		debugctlmsr |= X86_DEBUGCTL_BTS_OFF_OS;
	if (!(config & ARCH_PERFMON_EVENTSEL_USR))
		debugctlmsr |= X86_DEBUGCTL_BTS_OFF_USR;
	wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr);
}

void intel_pmu_disable_bts(void)
{
	// Without a debug store on this CPU there is no trace buffer in use, so the register is left
	// alone.
	if (!__get_cpu_var(cpu_hw_events).ds)
		return;
	u64 debugctlmsr;
	rdmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr);
	wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr & ~DEBUGCTL_BTS_ALL);
}

}  // namespace

extern "C" {
// Hands the recorded branches to the event as samples, all in one output reservation.
void intel_pmu_drain_bts_buffer(cpu_hw_events *cpuc)
{
	debug_store *ds = cpuc->ds;
	perf_event *event = cpuc->events[X86_PMC_IDX_FIXED_BTS];
	if (!event || !ds)
		return;
	// Records lie between the buffer base and bts_index, which points just past the newest one;
	// equal pointers mean an empty buffer.
	bts_record *at = (bts_record *)(unsigned long)ds->bts_buffer_base;
	bts_record *top = (bts_record *)(unsigned long)ds->bts_index;
	if (top <= at)
		return;
	// The buffer counts as empty from here on, so the records are dropped if the output
	// reservation below fails.
	ds->bts_index = ds->bts_buffer_base;
	perf_sample_data data = {};
	data.period = event->hw.last_period;
	pt_regs regs = {};
	regs.ip = 0;
	perf_event_header header;
	// The header is prepared once and reused, because the samples differ only in ip and addr. That
	// makes the reservation a plain product: three records need 3 * header.size bytes.
	perf_prepare_sample(&header, &data, event, &regs);
	perf_output_handle handle;
	if (perf_output_begin(&handle, event, header.size * (unsigned)(top - at), 1, 1))
		return;
	for (; at < top; at++) {
		data.ip = at->from;
		data.addr = at->to;
		perf_output_sample(&handle, &header, &data, event);
	}
	perf_output_end(&handle);
	event->hw.interrupts++;
	event->pending_kill = POLL_IN;  // readers have data
}

// The debug-store register exists per CPU, so the write has to run on the CPU named; one without a
// debug store is skipped.
void init_debug_store_on_cpu(int cpu)
{
	debug_store *ds = per_cpu(cpu_hw_events, cpu).ds;
	if (!ds)
		return;
	wrmsr_on_cpu(cpu, MSR_IA32_DS_AREA, (u32)(unsigned long)ds, 0);
}
}  // extern "C"

namespace {

void fini_debug_store_on_cpu(int cpu)
{
	if (!per_cpu(cpu_hw_events, cpu).ds)
		return;
	wrmsr_on_cpu(cpu, MSR_IA32_DS_AREA, 0, 0);
}

}  // namespace

extern "C" {
void release_bts_hardware(void)
{
	if (!x86_pmu.enable_bts)
		return;
	get_online_cpus();
	int cpu;
	// The register is cleared on the online CPUs before anything is freed; otherwise a processor
	// could still write branch records into released memory.
	for_each_online_cpu(cpu)
		fini_debug_store_on_cpu(cpu);
	// Covers possible CPUs, not just online ones, because reserve_bts_hardware allocates for all
	// of them. CPUs without a store are skipped, so this also cleans up after a partial
	// reservation.
	for_each_possible_cpu(cpu) {
		debug_store *ds = per_cpu(cpu_hw_events, cpu).ds;
		if (!ds)
			continue;
		per_cpu(cpu_hw_events, cpu).ds = nullptr;
		kfree((void *)(unsigned long)ds->bts_buffer_base);
		kfree(ds);
	}
	put_online_cpus();
}

// Returns 0 without allocating when the processor description has no enable_bts. Otherwise it
// gives every possible CPU a buffer, then points the online ones at theirs; on failure nothing
// stays allocated.
int reserve_bts_hardware(void)
{
	if (!x86_pmu.enable_bts)
		return 0;
	get_online_cpus();
	int cpu, err = 0;
	for_each_possible_cpu(cpu) {
		void *buffer = kzalloc(BTS_BUFFER_SIZE, GFP_KERNEL);
		if (!buffer) {
			err = -ENOMEM;
			break;
		}
		debug_store *ds = (debug_store *)kzalloc(sizeof(debug_store), GFP_KERNEL);
		if (!ds) {
			kfree(buffer);
			err = -ENOMEM;
			break;
		}
		ds->bts_buffer_base = (u64)(unsigned long)buffer;
		ds->bts_index = ds->bts_buffer_base;
		ds->bts_absolute_maximum = ds->bts_buffer_base + BTS_BUFFER_SIZE;
		// The threshold lies BTS_OVFL_TH bytes before the end, so the interrupt comes while there
		// is still room for further records.
		ds->bts_interrupt_threshold = ds->bts_absolute_maximum - BTS_OVFL_TH;
		// Stored last, once both allocations have succeeded: release_bts_hardware finds what to
		// free through this pointer, and the failing CPU's lone buffer is freed on the spot above.
		per_cpu(cpu_hw_events, cpu).ds = ds;
	}
	if (err) {
		// Dropped first because release_bts_hardware takes the CPU hotplug lock itself.
		put_online_cpus();
		release_bts_hardware();
		return err;
	}
	for_each_online_cpu(cpu)
		init_debug_store_on_cpu(cpu);
	put_online_cpus();
	return 0;
}
}  // extern "C"

namespace {

// ---- Architectural Intel --------------------------------------------------------------------

void intel_pmu_disable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (!cpuc->enabled)
		return;
	// The flag changes before the hardware, and barrier() keeps the compiler from swapping the
	// two. An interrupt on this CPU in between already sees enabled as 0, so
	// intel_pmu_enable_event will not start branch tracing.
	cpuc->enabled = 0;
	barrier();
	wrmsrl(MSR_CORE_PERF_GLOBAL_CTRL, 0);
	// The global control does not cover branch tracing, which has to be stopped through the debug
	// control.
	if (test_bit(X86_PMC_IDX_FIXED_BTS, cpuc->active_mask))
		intel_pmu_disable_bts();
}

void intel_pmu_enable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (cpuc->enabled)
		return;
	cpuc->enabled = 1;
	barrier();
	wrmsrl(MSR_CORE_PERF_GLOBAL_CTRL, x86_pmu.intel_ctrl);
	if (test_bit(X86_PMC_IDX_FIXED_BTS, cpuc->active_mask)) {
		perf_event *event = cpuc->events[X86_PMC_IDX_FIXED_BTS];
		if (WARN_ON_ONCE(!event))
			return;
		intel_pmu_enable_bts(event->hw.config);
	}
}

// Four control bits per fixed counter: ring 0, ring 3, (any thread), interrupt.
void intel_pmu_enable_fixed(hw_perf_event *hwc, int idx)
{
	// For the third fixed counter, idx is X86_PMC_IDX_FIXED + 2 and shift is 8. Counting user mode
	// only gives bits 0x8 | 0x2 = 0xa, so 0xa00 replaces whatever was in mask 0xf00 and the
	// neighbouring counters keep their settings.
	int shift = 4 * (idx - X86_PMC_IDX_FIXED);
	u64 bits = 0x8;
	if (hwc->config & ARCH_PERFMON_EVENTSEL_USR)
		bits |= 0x2;
	if (hwc->config & ARCH_PERFMON_EVENTSEL_OS)
		bits |= 0x1;
	u64 ctrl_val;
	rdmsrl(hwc->config_base, ctrl_val);
	ctrl_val = (ctrl_val & ~(0xfULL << shift)) | (bits << shift);
	wrmsrl(hwc->config_base, ctrl_val);
}

void intel_pmu_disable_fixed(hw_perf_event *hwc, int idx)
{
	int shift = 4 * (idx - X86_PMC_IDX_FIXED);
	u64 ctrl_val;
	rdmsrl(hwc->config_base, ctrl_val);
	wrmsrl(hwc->config_base, ctrl_val & ~(0xfULL << shift));
}

void intel_pmu_enable_event(hw_perf_event *hwc, int idx)
{
	if (idx == X86_PMC_IDX_FIXED_BTS) {
		// While the counters are globally off, tracing must stay off too; intel_pmu_enable_all
		// starts it later if the event is in active_mask.
		if (!__get_cpu_var(cpu_hw_events).enabled)
			return;
		intel_pmu_enable_bts(hwc->config);
		return;
	}
	// The control register in config_base tells a fixed counter from a general one, whose event
	// select is at config_base + idx.
	if (hwc->config_base == MSR_ARCH_PERFMON_FIXED_CTR_CTRL) {
		intel_pmu_enable_fixed(hwc, idx);
		return;
	}
	wrmsrl(hwc->config_base + idx, hwc->config | EV_EN);
}

void intel_pmu_disable_event(hw_perf_event *hwc, int idx)
{
	if (idx == X86_PMC_IDX_FIXED_BTS) {
		intel_pmu_disable_bts();
		return;
	}
	if (hwc->config_base == MSR_ARCH_PERFMON_FIXED_CTR_CTRL) {
		intel_pmu_disable_fixed(hwc, idx);
		return;
	}
	wrmsrl(hwc->config_base + idx, hwc->config);
}

void intel_pmu_reset(void)
{
	debug_store *ds = __get_cpu_var(cpu_hw_events).ds;
	if (!x86_pmu.num_events)
		return;
	unsigned long flags;
	local_irq_save(flags);
	printk("clearing PMU state on CPU#%d\n", smp_processor_id());
	for (int idx = 0; idx < x86_pmu.num_events; idx++) {
		checking_wrmsrl(x86_pmu.eventsel + idx, 0ULL);
		checking_wrmsrl(x86_pmu.perfctr + idx, 0ULL);
	}
	for (int idx = 0; idx < x86_pmu.num_events_fixed; idx++)
		checking_wrmsrl(MSR_ARCH_PERFMON_FIXED_CTR0 + idx, 0ULL);
	// Rewinding the index discards branch records that have not been drained.
	if (ds)
		ds->bts_index = ds->bts_buffer_base;
	local_irq_restore(flags);
}

// Intel: the global status names the overflowed counters; acknowledge them until it is clear.
int intel_pmu_handle_irq(pt_regs *regs)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	perf_sample_data data = {};
	perf_disable();
	intel_pmu_drain_bts_buffer(cpuc);
	u64 status;
	rdmsrl(MSR_CORE_PERF_GLOBAL_STATUS, status);
	if (!status) {
		perf_enable();
		return 0;
	}
	int loops = 0;
	do {
		// Allows 100 full passes; if status is still set after them, the counters are cleared so
		// that the CPU cannot stay in this loop forever.
		if (++loops > 100) {
			WARN_ONCE(1, "perfevents: irq loop stuck!\n");
			perf_event_print_debug();
			intel_pmu_reset();
			break;
		}
		inc_irq_stat(apic_perf_irqs);
		// Keeps every bit that was read, including those of inactive counters skipped below, so a
		// stale overflow is acknowledged as well and does not hold the loop.
		u64 ack = status;
		for (int bit = 0; bit < X86_PMC_IDX_MAX; bit++) {
			if (!(status & (1ULL << bit)) || !test_bit(bit, cpuc->active_mask))
				continue;
			perf_event *event = cpuc->events[bit];
			hw_perf_event *hwc = &event->hw;
			// The old count must be folded into the event before x86_perf_event_set_period
			// overwrites the counter.
			x86_perf_event_update(event, hwc, bit);
			int new_period = x86_perf_event_set_period(event, hwc, bit);
			if (test_bit(bit, cpuc->active_mask))
				intel_pmu_enable_event(hwc, bit);
			// No new period began, so there is no sample to deliver.
			if (!new_period)
				continue;
			data.period = hwc->last_period;
			// A nonzero answer means the event must stop, which undoes the enable a few lines
			// above.
			if (perf_event_overflow(event, 1, &data, regs))
				intel_pmu_disable_event(hwc, bit);
		}
		wrmsrl(MSR_CORE_PERF_GLOBAL_OVF_CTRL, ack);
		// Read again after the acknowledgement to catch counters that overflowed while the others
		// were being handled.
		rdmsrl(MSR_CORE_PERF_GLOBAL_STATUS, status);
	} while (status);
	perf_enable();
	return 1;
}

// A template: intel_pmu_init replaces the version, the counter numbers and the counter width with
// what CPUID reports. The period is limited to 31 bits because a plain write to a counter
// sign-extends from bit 31.
const struct x86_pmu intel_pmu = {
	.name = "Intel",
	.version = 0,
	.handle_irq = intel_pmu_handle_irq,
	.disable_all = intel_pmu_disable_all,
	.enable_all = intel_pmu_enable_all,
	.enable = intel_pmu_enable_event,
	.disable = intel_pmu_disable_event,
	.eventsel = MSR_P6_EVNTSEL0,
	.perfctr = MSR_P6_PERFCTR0,
	.event_map = intel_pmu_event_map,
	.raw_event = intel_pmu_raw_event,
	.max_events = 7,
	.num_events = 0,
	.num_events_fixed = 0,
	.event_bits = 0,
	.event_mask = 0,
	.apic = 1,
	.max_period = 0x7fffffffULL,
	.intel_ctrl = 0,
	.enable_bts = intel_pmu_enable_bts,
	.disable_bts = intel_pmu_disable_bts,
};

}  // namespace

extern "C" {
// Falls back to p6_pmu_init on family 6 processors without architectural counters. Returns
// -ENODEV, with x86_pmu untouched by this function, if the counters cannot be used.
int intel_pmu_init(void)
{
	if (!cpu_has(&boot_cpu_data, X86_FEATURE_ARCH_PERFMON)) {
		if (boot_cpu_data.x86 == 6)
			return p6_pmu_init();
		return -ENODEV;
	}
	unsigned eax, ebx, ecx, edx;
	cpuid(0xa, &eax, &ebx, &ecx, &edx);
	unsigned version = eax & 0xff, mask_length = (eax >> 24) & 0xff;
	if (mask_length < 7 || version < 2)  // too few events described, or no global controls
		return -ENODEV;
	x86_pmu = intel_pmu;
	x86_pmu.version = (int)version;
	x86_pmu.num_events = (int)((eax >> 8) & 0xff);
	x86_pmu.event_bits = (int)((eax >> 16) & 0xff);
	// A width of 40 gives the mask 0xffffffffff. The test for 64 is needed because shifting a
	// 64-bit value by its full width is undefined.
	x86_pmu.event_mask = x86_pmu.event_bits >= 64 ? ~0ULL : (1ULL << x86_pmu.event_bits) - 1;
	// At least three fixed counters are assumed: a reported 0 becomes 3, while 4 stays 4.
	x86_pmu.num_events_fixed = (int)(edx & 0xf) > 3 ? (int)(edx & 0xf) : 3;
	switch (boot_cpu_data.x86_model) {
	case 15: case 22: case 23: case 29:
		use_cache_table(core2_hw_cache_event_ids);
		pr_cont("Core2 events, ");
		break;
	case 37: case 44:
		use_cache_table(westmere_hw_cache_event_ids);
		pr_cont("Westmere events, ");
		break;
	case 28:
		use_cache_table(atom_hw_cache_event_ids);
		pr_cont("Atom events, ");
		break;
	// Every model not listed above gets the Nehalem table, so a newer one needs its own case if
	// its cache events differ.
	default:
		use_cache_table(nehalem_hw_cache_event_ids);
		pr_cont("Nehalem/Corei7 events, ");
		break;
	}
	return 0;
}
}  // extern "C"

