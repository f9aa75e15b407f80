// The processor's performance counters behind performance events: the PMU chosen at boot (P6,
// architectural Intel, AMD), events translated into event-select values, counters assigned and
// programmed, the overflow NMI, the Intel branch-trace store, and sample call chains. The
// counter registers are the NMI watchdog's too: they are reserved from it while events exist.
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

extern "C" {
struct x86_pmu x86_pmu;
atomic_t active_events;
u64 perf_event_mask;
u64 hw_cache_event_ids[PERF_COUNT_HW_CACHE_MAX][PERF_COUNT_HW_CACHE_OP_MAX][PERF_COUNT_HW_CACHE_RESULT_MAX];
DEFINE_PER_CPU(cpu_hw_events, cpu_hw_events);
}

namespace {
DEFINE_MUTEX(pmc_reserve_mutex);
DEFINE_PER_CPU(u64, pmc_prev_left[X86_PMC_IDX_MAX]);  // last programmed period, for the dump
DEFINE_PER_CPU(int, in_nmi_frame);
DEFINE_PER_CPU(perf_callchain_entry, pmc_irq_entry);
DEFINE_PER_CPU(perf_callchain_entry, pmc_nmi_entry);

constexpr u64 EV_EN = ARCH_PERFMON_EVENTSEL0_ENABLE;
constexpr u64 DEBUGCTL_BTS_ALL = X86_DEBUGCTL_TR | X86_DEBUGCTL_BTS | X86_DEBUGCTL_BTINT |
				 X86_DEBUGCTL_BTS_OFF_OS | X86_DEBUGCTL_BTS_OFF_USR;

// ---- Event tables ---------------------------------------------------------------------------

constexpr u64 p6_perfmon_event_map[] = {0x0079, 0x00c0, 0x0f2e, 0x012e, 0x00c4, 0x00c5, 0x0062};
constexpr u64 intel_perfmon_event_map[] = {0x003c, 0x00c0, 0x4f2e, 0x412e, 0x00c4, 0x00c5, 0x013c};
constexpr u64 amd_perfmon_event_map[] = {0x0076, 0x00c0, 0x0080, 0x0081, 0x00c4, 0x00c5};

u64 p6_pmu_event_map(int hw_event) { return p6_perfmon_event_map[hw_event]; }
u64 intel_pmu_event_map(int hw_event) { return intel_perfmon_event_map[hw_event]; }
u64 amd_pmu_event_map(int hw_event) { return amd_perfmon_event_map[hw_event]; }

// Event and unit mask, edge, invert and counter mask; AMD adds its extended event select.
u64 p6_pmu_raw_event(u64 hw_event) { return hw_event & 0xff84ffffULL; }
u64 intel_pmu_raw_event(u64 hw_event) { return hw_event & 0xff84ffffULL; }
u64 amd_pmu_raw_event(u64 hw_event) { return hw_event & 0x7ff84ffffULL; }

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
constexpr cache_ids amd_hw_cache_event_ids = make_cache_ids({{
	{0x40, 0x41}, {0x142, 0}, {0x267, 0x167}, {0x80, 0x81}, {0x14b, 0}, {0x37d, 0x37e},
	{0x17f, 0}, {0, 0}, {0x40, 0x46}, {0, 0}, {0x80, 0x85}, {0xc2, 0xc3},
}});

void use_cache_table(const cache_ids &ids) { memcpy(hw_cache_event_ids, ids.t, sizeof(hw_cache_event_ids)); }

bool x86_pmu_initialized(void) { return x86_pmu.handle_irq != nullptr; }

// ---- Counting -------------------------------------------------------------------------------

// Folds what the counter moved since the last read into the event; returns the raw value.
u64 x86_perf_event_update(perf_event *event, hw_perf_event *hwc, int idx)
{
	if (idx == X86_PMC_IDX_FIXED_BTS)
		return 0;
	int shift = 64 - x86_pmu.event_bits;
	u64 prev_raw_count, new_raw_count;
	// An NMI may fold the same counter meanwhile: only one of the two takes each delta.
	do {
		prev_raw_count = atomic64_read(&hwc->prev_count);
		rdmsrl(hwc->event_base + idx, new_raw_count);
	} while (atomic64_cmpxchg(&hwc->prev_count, prev_raw_count, new_raw_count) != prev_raw_count);
	// The difference in the counter's own width.
	s64 delta = (s64)((new_raw_count << shift) - (prev_raw_count << shift));
	delta >>= shift;
	atomic64_add((u64)delta, &event->count);
	atomic64_sub((u64)delta, &hwc->period_left);
	return new_raw_count;
}

// Programs the counter to overflow after what is left of the period; 1 if a new period began.
int x86_perf_event_set_period(perf_event *event, hw_perf_event *hwc, int idx)
{
	if (idx == X86_PMC_IDX_FIXED_BTS)
		return 0;
	s64 left = (s64)atomic64_read(&hwc->period_left);
	s64 period = (s64)hwc->sample_period;
	int ret = 0;
	if (left <= -period) {
		left = period;
		atomic64_set(&hwc->period_left, (u64)left);
		hwc->last_period = (u64)period;
		ret = 1;
	}
	if (left <= 0) {
		left += period;
		atomic64_set(&hwc->period_left, (u64)left);
		hwc->last_period = (u64)period;
		ret = 1;
	}
	// Some processors misbehave when the counter is one step from overflow.
	if (left < 2)
		left = 2;
	if ((u64)left > x86_pmu.max_period)
		left = (s64)x86_pmu.max_period;
	per_cpu(pmc_prev_left, smp_processor_id())[idx] = (u64)left;
	atomic64_set(&hwc->prev_count, (u64)-left);
	wrmsrl(hwc->event_base + idx, (u64)(-left) & x86_pmu.event_mask);
	perf_event_update_userpage(event);
	return ret;
}

// ---- P6 -------------------------------------------------------------------------------------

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

// ---- Intel branch-trace store -----------------------------------------------------------------

void intel_pmu_enable_bts(u64 config)
{
	u64 debugctlmsr;
	rdmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr);
	debugctlmsr |= X86_DEBUGCTL_TR | X86_DEBUGCTL_BTS | X86_DEBUGCTL_BTINT;
	if (!(config & ARCH_PERFMON_EVENTSEL_OS))
		debugctlmsr |= X86_DEBUGCTL_BTS_OFF_OS;
	if (!(config & ARCH_PERFMON_EVENTSEL_USR))
		debugctlmsr |= X86_DEBUGCTL_BTS_OFF_USR;
	wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr);
}

void intel_pmu_disable_bts(void)
{
	if (!__get_cpu_var(cpu_hw_events).ds)
		return;
	u64 debugctlmsr;
	rdmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr);
	wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctlmsr & ~DEBUGCTL_BTS_ALL);
}

// Hands the recorded branches to the event as samples, all in one output reservation.
void intel_pmu_drain_bts_buffer(cpu_hw_events *cpuc)
{
	debug_store *ds = cpuc->ds;
	perf_event *event = cpuc->events[X86_PMC_IDX_FIXED_BTS];
	if (!event || !ds)
		return;
	bts_record *at = (bts_record *)(unsigned long)ds->bts_buffer_base;
	bts_record *top = (bts_record *)(unsigned long)ds->bts_index;
	if (top <= at)
		return;
	ds->bts_index = ds->bts_buffer_base;
	perf_sample_data data = {};
	data.period = event->hw.last_period;
	pt_regs regs = {};
	regs.ip = 0;
	perf_event_header header;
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
	event->pending_kill = 0x20001;  // readers have data
}

void init_debug_store_on_cpu(int cpu)
{
	debug_store *ds = per_cpu(cpu_hw_events, cpu).ds;
	if (!ds)
		return;
	wrmsr_on_cpu(cpu, MSR_IA32_DS_AREA, (u32)(unsigned long)ds, 0);
}

void fini_debug_store_on_cpu(int cpu)
{
	if (!per_cpu(cpu_hw_events, cpu).ds)
		return;
	wrmsr_on_cpu(cpu, MSR_IA32_DS_AREA, 0, 0);
}

void release_bts_hardware(void)
{
	if (!x86_pmu.enable_bts)
		return;
	get_online_cpus();
	int cpu;
	for_each_online_cpu(cpu)
		fini_debug_store_on_cpu(cpu);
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
		ds->bts_interrupt_threshold = ds->bts_absolute_maximum - BTS_OVFL_TH;
		per_cpu(cpu_hw_events, cpu).ds = ds;
	}
	if (err) {
		put_online_cpus();
		release_bts_hardware();
		return err;
	}
	for_each_online_cpu(cpu)
		init_debug_store_on_cpu(cpu);
	put_online_cpus();
	return 0;
}

// ---- Architectural Intel --------------------------------------------------------------------

void intel_pmu_disable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (!cpuc->enabled)
		return;
	cpuc->enabled = 0;
	barrier();
	wrmsrl(MSR_CORE_PERF_GLOBAL_CTRL, 0);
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
		if (!__get_cpu_var(cpu_hw_events).enabled)
			return;
		intel_pmu_enable_bts(hwc->config);
		return;
	}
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

// ---- AMD ------------------------------------------------------------------------------------

void amd_pmu_disable_all(void)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	if (!cpuc->enabled)
		return;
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
		wrmsrl(MSR_K7_EVNTSEL0 + idx, cpuc->events[idx]->hw.config | EV_EN);
	}
}

void amd_pmu_enable_event(hw_perf_event *hwc, int idx)
{
	if (__get_cpu_var(cpu_hw_events).enabled)
		wrmsrl(hwc->config_base + idx, hwc->config | EV_EN);
}

void amd_pmu_disable_event(hw_perf_event *hwc, int idx) { wrmsrl(hwc->config_base + idx, hwc->config); }

// ---- Overflow interrupts --------------------------------------------------------------------

// P6 and AMD: a counter whose top bit cleared has overflowed.
int p6_amd_pmu_handle_irq(pt_regs *regs)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	perf_sample_data data = {};
	int handled = 0;
	for (int idx = 0; idx < x86_pmu.num_events; idx++) {
		if (!test_bit(idx, cpuc->active_mask))
			continue;
		perf_event *event = cpuc->events[idx];
		hw_perf_event *hwc = &event->hw;
		u64 val = x86_perf_event_update(event, hwc, idx);
		if (val & (1ULL << (x86_pmu.event_bits - 1)))
			continue;
		handled = 1;
		if (!x86_perf_event_set_period(event, hwc, idx))
			continue;
		data.period = hwc->last_period;
		if (perf_event_overflow(event, 1, &data, regs))
			x86_pmu.disable(hwc, idx);
	}
	if (handled)
		inc_irq_stat(apic_perf_irqs);
	return handled;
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
		if (++loops > 100) {
			WARN_ONCE(1, "perfevents: irq loop stuck!\n");
			perf_event_print_debug();
			intel_pmu_reset();
			break;
		}
		inc_irq_stat(apic_perf_irqs);
		u64 ack = status;
		for (int bit = 0; bit < X86_PMC_IDX_MAX; bit++) {
			if (!(status & (1ULL << bit)) || !test_bit(bit, cpuc->active_mask))
				continue;
			perf_event *event = cpuc->events[bit];
			hw_perf_event *hwc = &event->hw;
			x86_perf_event_update(event, hwc, bit);
			int new_period = x86_perf_event_set_period(event, hwc, bit);
			if (test_bit(bit, cpuc->active_mask))
				intel_pmu_enable_event(hwc, bit);
			if (!new_period)
				continue;
			data.period = hwc->last_period;
			if (perf_event_overflow(event, 1, &data, regs))
				intel_pmu_disable_event(hwc, bit);
		}
		wrmsrl(MSR_CORE_PERF_GLOBAL_OVF_CTRL, ack);
		rdmsrl(MSR_CORE_PERF_GLOBAL_STATUS, status);
	} while (status);
	perf_enable();
	return 1;
}

// ---- The three descriptions -----------------------------------------------------------------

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
	x86_pmu.event_mask = x86_pmu.event_bits >= 64 ? ~0ULL : (1ULL << x86_pmu.event_bits) - 1;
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
	default:
		use_cache_table(nehalem_hw_cache_event_ids);
		pr_cont("Nehalem/Corei7 events, ");
		break;
	}
	return 0;
}

int amd_pmu_init(void)
{
	if (boot_cpu_data.x86 < 6)
		return -ENODEV;
	x86_pmu = amd_pmu;
	use_cache_table(amd_hw_cache_event_ids);
	return 0;
}

// ---- Reservation shared with the NMI watchdog -------------------------------------------------

bool reserve_pmc_hardware(void)
{
	int i;
	if (nmi_watchdog == NMI_LOCAL_APIC)
		disable_lapic_nmi_watchdog();
	for (i = 0; i < x86_pmu.num_events; i++)
		if (!reserve_perfctr_nmi(x86_pmu.perfctr + i))
			goto perfctr_fail;
	for (i = 0; i < x86_pmu.num_events; i++)
		if (!reserve_evntsel_nmi(x86_pmu.eventsel + i))
			goto eventsel_fail;
	return true;
eventsel_fail:
	for (i--; i >= 0; i--)
		release_evntsel_nmi(x86_pmu.eventsel + i);
	i = x86_pmu.num_events;
perfctr_fail:
	for (i--; i >= 0; i--)
		release_perfctr_nmi(x86_pmu.perfctr + i);
	if (nmi_watchdog == NMI_LOCAL_APIC)
		enable_lapic_nmi_watchdog();
	return false;
}

void release_pmc_hardware(void)
{
	for (int i = 0; i < x86_pmu.num_events; i++) {
		release_perfctr_nmi(x86_pmu.perfctr + i);
		release_evntsel_nmi(x86_pmu.eventsel + i);
	}
	if (nmi_watchdog == NMI_LOCAL_APIC)
		enable_lapic_nmi_watchdog();
}

void hw_perf_event_destroy(perf_event *)
{
	if (atomic_dec_and_mutex_lock(&active_events, &pmc_reserve_mutex)) {
		release_pmc_hardware();
		release_bts_hardware();
		mutex_unlock(&pmc_reserve_mutex);
	}
}

// ---- Event creation -------------------------------------------------------------------------

int set_ext_hw_attr(hw_perf_event *hwc, perf_event_attr *attr)
{
	u64 config = attr->config;
	unsigned cache_type = config & 0xff, cache_op = (config >> 8) & 0xff,
		 cache_result = (config >> 16) & 0xff;
	if (cache_type >= PERF_COUNT_HW_CACHE_MAX || cache_op >= PERF_COUNT_HW_CACHE_OP_MAX ||
	    cache_result >= PERF_COUNT_HW_CACHE_RESULT_MAX)
		return -EINVAL;
	u64 val = hw_cache_event_ids[cache_type][cache_op][cache_result];
	if (val == 0)
		return -ENOENT;
	if (val == INVALID)
		return -EINVAL;
	hwc->config |= val;
	return 0;
}

int __hw_perf_event_init(perf_event *event)
{
	perf_event_attr *attr = &event->attr;
	hw_perf_event *hwc = &event->hw;
	if (!x86_pmu_initialized())
		return -ENODEV;
	int err = 0;
	int n = __atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST);
	bool taken = false;
	while (n && !taken)
		taken = __atomic_compare_exchange_n(&active_events.counter, &n, n + 1, false,
						    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	if (!taken) {
		mutex_lock(&pmc_reserve_mutex);
		if (__atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST) == 0) {
			if (!reserve_pmc_hardware()) {
				err = -EBUSY;
			} else {
				err = reserve_bts_hardware();
				if (err)
					release_pmc_hardware();
			}
		}
		if (!err)
			__atomic_add_fetch(&active_events.counter, 1, __ATOMIC_SEQ_CST);
		mutex_unlock(&pmc_reserve_mutex);
	}
	if (err)
		return err;
	event->destroy = hw_perf_event_destroy;

	hwc->config = ARCH_PERFMON_EVENTSEL_INT;
	if (!attr->exclude_user)
		hwc->config |= ARCH_PERFMON_EVENTSEL_USR;
	if (!attr->exclude_kernel)
		hwc->config |= ARCH_PERFMON_EVENTSEL_OS;
	hwc->idx = -1;
	if (!hwc->sample_period) {
		hwc->sample_period = x86_pmu.max_period;
		hwc->last_period = hwc->sample_period;
		atomic64_set(&hwc->period_left, hwc->sample_period);
	} else if (!x86_pmu.apic) {
		// Sampling needs the overflow interrupt.
		return -EOPNOTSUPP;
	}

	if (attr->type == PERF_TYPE_RAW) {
		hwc->config |= x86_pmu.raw_event(attr->config);
		return 0;
	}
	if (attr->type == PERF_TYPE_HW_CACHE)
		return set_ext_hw_attr(hwc, attr);
	if (attr->config >= (u64)x86_pmu.max_events)
		return -EINVAL;
	u64 config = x86_pmu.event_map((int)attr->config);
	if (config == 0)
		return -ENOENT;
	if (config == INVALID)
		return -EINVAL;
	// A branch trace: only the store records every branch, and only of user mode.
	if (attr->config == PERF_COUNT_HW_BRANCH_INSTRUCTIONS && hwc->sample_period == 1) {
		if (!x86_pmu.enable_bts)
			return -EOPNOTSUPP;
		if (!attr->exclude_kernel)
			return -EOPNOTSUPP;
	}
	hwc->config |= config;
	return 0;
}

// ---- Counter assignment ---------------------------------------------------------------------

// The fixed-purpose index an event can take, or -1.
int fixed_mode_idx(hw_perf_event *hwc)
{
	u64 hw_event = hwc->config & ARCH_PERFMON_EVENT_MASK;
	// Only a PMU with a branch-trace store has index 48.
	if (x86_pmu.enable_bts && hw_event == x86_pmu.event_map(PERF_COUNT_HW_BRANCH_INSTRUCTIONS) &&
	    hwc->sample_period == 1)
		return X86_PMC_IDX_FIXED_BTS;
	if (!x86_pmu.num_events_fixed)
		return -1;
	if (hw_event == x86_pmu.event_map(PERF_COUNT_HW_INSTRUCTIONS))
		return X86_PMC_IDX_FIXED_INSTRUCTIONS;
	if (hw_event == x86_pmu.event_map(PERF_COUNT_HW_CPU_CYCLES))
		return X86_PMC_IDX_FIXED_CPU_CYCLES;
	if (hw_event == x86_pmu.event_map(PERF_COUNT_HW_BUS_CYCLES))
		return X86_PMC_IDX_FIXED_BUS_CYCLES;
	return -1;
}

int x86_pmu_enable(perf_event *event)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	hw_perf_event *hwc = &event->hw;
	int idx = fixed_mode_idx(hwc);
	if (idx == X86_PMC_IDX_FIXED_BTS) {
		if (test_and_set_bit(idx, cpuc->used_mask))
			return -EAGAIN;
		hwc->config_base = 0;
		hwc->event_base = 0;
		hwc->idx = idx;
	} else if (idx >= 0 && !test_and_set_bit(idx, cpuc->used_mask)) {
		hwc->config_base = MSR_ARCH_PERFMON_FIXED_CTR_CTRL;
		hwc->event_base = MSR_ARCH_PERFMON_FIXED_CTR0 - X86_PMC_IDX_FIXED;
		hwc->idx = idx;
	} else {
		// A generic counter: the one it had last time if it is free, else the lowest free.
		idx = hwc->idx;
		if (idx < 0 || idx >= x86_pmu.num_events || test_and_set_bit(idx, cpuc->used_mask)) {
			idx = (int)find_first_zero_bit(cpuc->used_mask, (unsigned)x86_pmu.num_events);
			if (idx >= x86_pmu.num_events)
				return -EAGAIN;
			set_bit(idx, cpuc->used_mask);
			hwc->idx = idx;
		}
		hwc->config_base = x86_pmu.eventsel;
		hwc->event_base = x86_pmu.perfctr;
	}
	perf_events_lapic_init();
	x86_pmu.disable(hwc, idx);
	cpuc->events[idx] = event;
	set_bit(idx, cpuc->active_mask);
	x86_perf_event_set_period(event, hwc, idx);
	x86_pmu.enable(hwc, idx);
	perf_event_update_userpage(event);
	return 0;
}

void x86_pmu_disable(perf_event *event)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	hw_perf_event *hwc = &event->hw;
	int idx = hwc->idx;
	// The NMI handler must not restart it while it stops.
	clear_bit(idx, cpuc->active_mask);
	x86_pmu.disable(hwc, idx);
	barrier();
	x86_perf_event_update(event, hwc, idx);
	if (idx == X86_PMC_IDX_FIXED_BTS)
		intel_pmu_drain_bts_buffer(cpuc);
	cpuc->events[idx] = nullptr;
	clear_bit(idx, cpuc->used_mask);
	perf_event_update_userpage(event);
}

void x86_pmu_read(perf_event *event) { x86_perf_event_update(event, &event->hw, event->hw.idx); }

void x86_pmu_unthrottle(perf_event *event)
{
	cpu_hw_events *cpuc = &__get_cpu_var(cpu_hw_events);
	hw_perf_event *hwc = &event->hw;
	if (WARN_ON_ONCE(hwc->idx < 0 || hwc->idx >= X86_PMC_IDX_MAX || cpuc->events[hwc->idx] != event))
		return;
	x86_pmu.enable(hwc, hwc->idx);
}

const struct pmu x86_pmu_ops = {
	.enable = x86_pmu_enable,
	.disable = x86_pmu_disable,
	.read = x86_pmu_read,
	.unthrottle = x86_pmu_unthrottle,
};

// ---- Call chains ----------------------------------------------------------------------------

void callchain_store(perf_callchain_entry *entry, u64 ip)
{
	if (entry->nr < PERF_MAX_STACK_DEPTH)
		entry->ip[entry->nr++] = ip;
}

void backtrace_warning_symbol(void *, const char *, unsigned long) {}
void backtrace_warning(void *, const char *) {}

int backtrace_stack(void *, const char *name)
{
	// Frames on an NMI stack belong to the NMI, not to the sampled code.
	__get_cpu_var(in_nmi_frame) = !strcmp(name, "NMI");
	return 0;
}

void backtrace_address(void *data, unsigned long addr, int reliable)
{
	if (__get_cpu_var(in_nmi_frame))
		return;
	if (reliable)
		callchain_store((perf_callchain_entry *)data, addr);
}

const stacktrace_ops backtrace_ops = {
	.warning = backtrace_warning,
	.warning_symbol = backtrace_warning_symbol,
	.address = backtrace_address,
	.stack = backtrace_stack,
};

bool regs_user_mode(const pt_regs *regs)
{
	return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
}

void perf_callchain_kernel(pt_regs *regs, perf_callchain_entry *entry)
{
	callchain_store(entry, PERF_CONTEXT_KERNEL);
	callchain_store(entry, regs->ip);
	__get_cpu_var(in_nmi_frame) = 0;
	dump_trace(nullptr, regs, nullptr, regs->bp, &backtrace_ops, entry);
}

// Reads user memory without sleeping or faulting: page by page through the pinned pages.
unsigned long copy_from_user_nmi(void *to, unsigned long from, unsigned long n)
{
	unsigned long done = 0;
	km_type slot = in_nmi() ? KM_NMI : KM_IRQ0;
	while (done < n) {
		page *pg;
		if (__get_user_pages_fast(from, 1, 0, &pg) != 1)
			break;
		unsigned long offset = from & (PAGE_SIZE - 1);
		unsigned long size = PAGE_SIZE - offset < n - done ? PAGE_SIZE - offset : n - done;
		char *map = (char *)kmap_atomic(pg, slot);
		memcpy((char *)to + done, map + offset, size);
		kunmap_atomic(map, slot);
		put_page(pg);
		done += size;
		from += size;
	}
	return done;
}

struct stack_frame {
	unsigned long next_frame;
	unsigned long return_address;
};

void perf_callchain_user(pt_regs *regs, perf_callchain_entry *entry)
{
	if (!current->mm)
		return;
	if (!regs_user_mode(regs))
		regs = task_pt_regs(current);
	unsigned long fp = regs->bp;
	callchain_store(entry, PERF_CONTEXT_USER);
	callchain_store(entry, regs->ip);
	while (entry->nr < PERF_MAX_STACK_DEPTH) {
		stack_frame frame = {};
		if (copy_from_user_nmi(&frame, fp, sizeof(frame)) != sizeof(frame))
			break;
		if (fp < regs->sp)
			break;
		callchain_store(entry, frame.return_address);
		fp = frame.next_frame;
	}
}
}  // namespace

// ---- To the core and the rest of the kernel ---------------------------------------------------

extern "C" {
void hw_perf_disable(void)
{
	if (!x86_pmu_initialized())
		return;
	x86_pmu.disable_all();
}

void hw_perf_enable(void)
{
	if (!x86_pmu_initialized())
		return;
	x86_pmu.enable_all();
}

const struct pmu *hw_perf_event_init(perf_event *event)
{
	int err = __hw_perf_event_init(event);
	if (err) {
		// Released here, once: the event never had a back end.
		if (event->destroy)
			event->destroy(event);
		event->destroy = nullptr;
		return (const struct pmu *)ERR_PTR(err);
	}
	return &x86_pmu_ops;
}

void hw_perf_event_setup_online(int cpu) { init_debug_store_on_cpu(cpu); }

int perf_event_nmi_handler(notifier_block *, unsigned long cmd, void *data)
{
	if (!__atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST))
		return NOTIFY_DONE;
	if (cmd != DIE_NMI && cmd != DIE_NMI_IPI)
		return NOTIFY_DONE;
	die_args *args = (die_args *)data;
	apic_write(APIC_LVTPC, APIC_DM_NMI);
	x86_pmu.handle_irq(args->regs);
	// Two overflows can raise back-to-back NMIs, the second finding nothing: it is ours too.
	return NOTIFY_STOP;
}

notifier_block perf_event_nmi_notifier = {
	.notifier_call = perf_event_nmi_handler,
	.next = nullptr,
	.priority = 1,
};

void perf_events_lapic_init(void)
{
	if (!x86_pmu_initialized() || !x86_pmu.apic)
		return;
	apic_write(APIC_LVTPC, APIC_DM_NMI);
}

void set_perf_event_pending(void)
{
	if (!x86_pmu_initialized() || !x86_pmu.apic)
		return;
	apic->send_IPI_self(LOCAL_PENDING_VECTOR);
}

void smp_perf_pending_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	irq_enter();
	ack_APIC_irq();
	inc_irq_stat(apic_pending_irqs);
	perf_event_do_pending();
	irq_exit();
	set_irq_regs(old_regs);
}

perf_callchain_entry *perf_callchain(pt_regs *regs)
{
	perf_callchain_entry *entry =
		in_nmi() ? &__get_cpu_var(pmc_nmi_entry) : &__get_cpu_var(pmc_irq_entry);
	entry->nr = 0;
	if (!regs || !current || !current->pid)
		return entry;
	// A user-mode sample of a task that is not running has no user state to walk.
	if (regs_user_mode(regs) && current->state != TASK_RUNNING)
		return entry;
	if (!regs_user_mode(regs))
		perf_callchain_kernel(regs, entry);
	perf_callchain_user(regs, entry);
	return entry;
}

void perf_event_print_debug(void)
{
	if (!x86_pmu.num_events)
		return;
	unsigned long flags;
	local_irq_save(flags);
	int cpu = smp_processor_id();
	cpu_hw_events *cpuc = &per_cpu(cpu_hw_events, cpu);
	if (x86_pmu.version >= 2) {
		u64 ctrl, status, overflow, fixed;
		rdmsrl(MSR_CORE_PERF_GLOBAL_CTRL, ctrl);
		rdmsrl(MSR_CORE_PERF_GLOBAL_STATUS, status);
		rdmsrl(MSR_CORE_PERF_GLOBAL_OVF_CTRL, overflow);
		rdmsrl(MSR_ARCH_PERFMON_FIXED_CTR_CTRL, fixed);
		pr_info("\n");
		pr_info("CPU#%d: ctrl:       %016llx\n", cpu, ctrl);
		pr_info("CPU#%d: status:     %016llx\n", cpu, status);
		pr_info("CPU#%d: overflow:   %016llx\n", cpu, overflow);
		pr_info("CPU#%d: fixed:      %016llx\n", cpu, fixed);
	}
	u64 used = (u64)cpuc->used_mask[0] | ((u64)cpuc->used_mask[1] << 32);
	pr_info("CPU#%d: used:       %016llx\n", cpu, used);
	for (int idx = 0; idx < x86_pmu.num_events; idx++) {
		u64 pmc_ctrl, pmc_count;
		rdmsrl(x86_pmu.eventsel + idx, pmc_ctrl);
		rdmsrl(x86_pmu.perfctr + idx, pmc_count);
		u64 prev_left = per_cpu(pmc_prev_left, cpu)[idx];
		pr_info("CPU#%d:   gen-PMC%d ctrl:  %016llx\n", cpu, idx, pmc_ctrl);
		pr_info("CPU#%d:   gen-PMC%d count: %016llx\n", cpu, idx, pmc_count);
		pr_info("CPU#%d:   gen-PMC%d left:  %016llx\n", cpu, idx, prev_left);
	}
	for (int idx = 0; idx < x86_pmu.num_events_fixed; idx++) {
		u64 pmc_count;
		rdmsrl(MSR_ARCH_PERFMON_FIXED_CTR0 + idx, pmc_count);
		pr_info("CPU#%d: fixed-PMC%d count: %016llx\n", cpu, idx, pmc_count);
	}
	local_irq_restore(flags);
}

void init_hw_perf_events(void)
{
	int err;
	pr_info("Performance Events: ");
	switch (boot_cpu_data.x86_vendor) {
	case X86_VENDOR_INTEL:
		err = intel_pmu_init();
		break;
	case X86_VENDOR_AMD:
		err = amd_pmu_init();
		break;
	default:
		return;
	}
	if (err) {
		pr_cont("no PMU driver, software events only.\n");
		return;
	}
	pr_cont("%s PMU driver.\n", x86_pmu.name);
	if (x86_pmu.num_events > X86_PMC_MAX_GENERIC) {
		printk(KERN_ERR "hw perf events %d > max(%d), clipping!\n", x86_pmu.num_events,
		       X86_PMC_MAX_GENERIC);
		x86_pmu.num_events = X86_PMC_MAX_GENERIC;
	}
	if (x86_pmu.num_events_fixed > X86_PMC_MAX_FIXED) {
		printk(KERN_ERR "hw perf events fixed %d > max(%d), clipping!\n",
		       x86_pmu.num_events_fixed, X86_PMC_MAX_FIXED);
		x86_pmu.num_events_fixed = X86_PMC_MAX_FIXED;
	}
	perf_event_mask = (1ULL << x86_pmu.num_events) - 1;
	perf_event_mask |= ((1ULL << x86_pmu.num_events_fixed) - 1) << X86_PMC_IDX_FIXED;
	perf_max_events = x86_pmu.num_events;
	x86_pmu.intel_ctrl = perf_event_mask;
	perf_events_lapic_init();
	register_die_notifier(&perf_event_nmi_notifier);
	pr_info("... version:                %d\n", x86_pmu.version);
	pr_info("... bit width:              %d\n", x86_pmu.event_bits);
	pr_info("... generic registers:      %d\n", x86_pmu.num_events);
	pr_info("... value mask:             %016llx\n", x86_pmu.event_mask);
	pr_info("... max period:             %016llx\n", x86_pmu.max_period);
	pr_info("... fixed-purpose events:   %d\n", x86_pmu.num_events_fixed);
	pr_info("... event mask:             %016llx\n", perf_event_mask);
}
}
