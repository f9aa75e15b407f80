// The processor's performance-monitoring unit as the rest of the kernel sees it: the chosen
// description, the per-CPU counter state and the Intel debug store.
#pragma once

#include <quorv/percpu.h>
#include <quorv/types.h>

struct pt_regs;
struct perf_event;
struct hw_perf_event;

// Counter indexes: generic from 0, fixed-function from 32, the branch-trace store at 48.
#define X86_PMC_MAX_GENERIC 8
#define X86_PMC_MAX_FIXED 3
#define X86_PMC_IDX_GENERIC 0
#define X86_PMC_IDX_FIXED 32
#define X86_PMC_IDX_FIXED_INSTRUCTIONS 32
#define X86_PMC_IDX_FIXED_CPU_CYCLES 33
#define X86_PMC_IDX_FIXED_BUS_CYCLES 34
#define X86_PMC_IDX_FIXED_BTS 48
#define X86_PMC_IDX_MAX 64

#define MSR_P6_EVNTSEL0 0x186
#define MSR_P6_PERFCTR0 0xc1
#define MSR_K7_EVNTSEL0 0xc0010000
#define MSR_K7_PERFCTR0 0xc0010004
#define MSR_ARCH_PERFMON_FIXED_CTR0 0x309
#define MSR_ARCH_PERFMON_FIXED_CTR_CTRL 0x38d
#define MSR_CORE_PERF_GLOBAL_STATUS 0x38e
#define MSR_CORE_PERF_GLOBAL_CTRL 0x38f
#define MSR_CORE_PERF_GLOBAL_OVF_CTRL 0x390
#define MSR_IA32_DS_AREA 0x600

#define ARCH_PERFMON_EVENTSEL_USR (1ULL << 16)
#define ARCH_PERFMON_EVENTSEL_OS (1ULL << 17)
#define ARCH_PERFMON_EVENTSEL_EDGE (1ULL << 18)
#define ARCH_PERFMON_EVENTSEL_INT (1ULL << 20)
#define ARCH_PERFMON_EVENTSEL0_ENABLE (1ULL << 22)
#define ARCH_PERFMON_EVENTSEL_INV (1ULL << 23)
#define ARCH_PERFMON_EVENT_MASK 0xffffULL

#define X86_DEBUGCTL_TR (1ULL << 6)
#define X86_DEBUGCTL_BTS (1ULL << 7)
#define X86_DEBUGCTL_BTINT (1ULL << 8)
#define X86_DEBUGCTL_BTS_OFF_OS (1ULL << 9)
#define X86_DEBUGCTL_BTS_OFF_USR (1ULL << 10)

#define BTS_RECORD_SIZE 24
#define BTS_BUFFER_SIZE 0xc000  // 2048 records
#define BTS_OVFL_TH (BTS_RECORD_SIZE * 128)

extern "C" {
// One kind of PMU; slots in order.
struct x86_pmu {
	const char *name;
	int version;
	int (*handle_irq)(pt_regs *regs);  // present once a PMU was chosen
	void (*disable_all)(void);
	void (*enable_all)(void);
	void (*enable)(hw_perf_event *hwc, int idx);
	void (*disable)(hw_perf_event *hwc, int idx);
	unsigned eventsel;
	unsigned perfctr;
	u64 (*event_map)(int hw_event);
	u64 (*raw_event)(u64 config);
	int max_events;
	int num_events;
	int num_events_fixed;
	int event_bits;
	u64 event_mask;
	int apic;
	u64 max_period;
	u64 intel_ctrl;
	void (*enable_bts)(u64 config);
	void (*disable_bts)(void);
};
// The description chosen at boot.
extern struct x86_pmu x86_pmu;

// The Intel debug-store area (hardware format).
struct debug_store {
	u64 bts_buffer_base;
	u64 bts_index;
	u64 bts_absolute_maximum;
	u64 bts_interrupt_threshold;
	u64 pebs_buffer_base;
	u64 pebs_index;
	u64 pebs_absolute_maximum;
	u64 pebs_interrupt_threshold;
	u64 pebs_event_reset[4];
};
static_assert(sizeof(debug_store) == 96);

struct bts_record {
	u64 from;
	u64 to;
	u64 flags;
};
static_assert(sizeof(bts_record) == BTS_RECORD_SIZE);

// One CPU's counters.
struct cpu_hw_events {
	perf_event *events[X86_PMC_IDX_MAX];
	unsigned long used_mask[X86_PMC_IDX_MAX / 32];    // index allocated
	unsigned long active_mask[X86_PMC_IDX_MAX / 32];  // index counting
	int interrupts;
	int enabled;  // counters globally on
	debug_store *ds;
};
DECLARE_PER_CPU(cpu_hw_events, cpu_hw_events);

// Hardware events in existence (the counters are reserved from the watchdog meanwhile).
extern atomic_t active_events;
// Usable generic (bits 0 up) and fixed (bits 32 up) counters.
extern u64 perf_event_mask;
// Cache event values by cache, operation and result: 0 unsupported, all ones invalid.
extern u64 hw_cache_event_ids[6][3][2];

// The die-chain notifier of the overflow NMI (registered by init_hw_perf_events).
struct notifier_block;
int perf_event_nmi_handler(notifier_block *nb, unsigned long cmd, void *data);
extern notifier_block perf_event_nmi_notifier;

// Chooses the PMU; boot-CPU identification calls it once.
void init_hw_perf_events(void);
// Points the performance-counter LVT at NMI delivery when the PMU interrupts through the APIC.
void perf_events_lapic_init(void);
}
