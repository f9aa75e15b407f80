// The performance-counter back end on a simulated processor: the PMU chosen from the vendor,
// family and CPUID, events translated into event-select values, counters handed out, periods
// and counter-width deltas, the overflow NMI through the die chain, the reservation shared
// with the NMI watchdog, and the Intel branch-trace store.
#include <gtest/gtest.h>

#include <cstring>

#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hardirq.h>
#include <asm/kdebug.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/perf_event.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/kdebug.h>
#include <quorv/nmi.h>
#include <quorv/perf_event.h>
#include <quorv/signal.h>

#include "apic_regs_host.h"
#include "host_kernel.h"
#include "paravirt_host.h"

namespace {

enum class kind { p6, p6_model14, p6_noapic, core2, nehalem, intel_v1, intel_wide, amd, amd_k5, via };

u64 msr(unsigned n)
{
	u64 v = 0;
	EXPECT_TRUE(host_msr_get(n, &v)) << std::hex << n;
	return v;
}

class pmu_machine : public ::testing::Test {
protected:
	cpuinfo_x86 saved = boot_cpu_data;
	int saved_watchdog = nmi_watchdog;
	perf_event events[12];
	int used = 0;

	void SetUp() override
	{
		host_reset();
		host_cpu_reset();
		memset(&x86_pmu, 0, sizeof(x86_pmu));
		memset(&per_cpu(cpu_hw_events, 0), 0, sizeof(cpu_hw_events));
		memset(hw_cache_event_ids, 0, sizeof(hw_cache_event_ids));
		perf_event_mask = 0;
		active_events.counter = 0;
		nmi_watchdog = NMI_NONE;
		perf_event_do_pending();
	}

	void TearDown() override
	{
		for (int i = 0; i < used; i++)
			if (events[i].destroy)
				events[i].destroy(&events[i]);
		if (x86_pmu.handle_irq)
			unregister_die_notifier(&perf_event_nmi_notifier);
		boot_cpu_data = saved;
		nmi_watchdog = saved_watchdog;
	}

	void counters(unsigned eventsel, unsigned perfctr, int n)
	{
		for (int i = 0; i < n; i++) {
			host_msr_set(eventsel + i, 0);
			host_msr_set(perfctr + i, 0);
		}
	}

	void boot(kind k)
	{
		memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
		set_bit(X86_FEATURE_APIC, (unsigned long *)boot_cpu_data.x86_capability);
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = 6;
		u32 leaf_a = 0, leaf_a_edx = 0;
		switch (k) {
		case kind::p6:
			break;
		case kind::p6_model14:
			boot_cpu_data.x86_model = 14;
			break;
		case kind::p6_noapic:
			clear_bit(X86_FEATURE_APIC, (unsigned long *)boot_cpu_data.x86_capability);
			break;
		case kind::core2:
		case kind::nehalem:
		case kind::intel_v1:
		case kind::intel_wide:
			boot_cpu_data.x86_model = k == kind::core2 ? 23 : 26;
			set_bit(X86_FEATURE_ARCH_PERFMON, (unsigned long *)boot_cpu_data.x86_capability);
			// version 2, 4 counters of 40 bits, 7 events described; 3 fixed counters
			leaf_a = 2 | 4 << 8 | 40 << 16 | 7 << 24;
			leaf_a_edx = 3;
			if (k == kind::intel_v1)
				leaf_a = (leaf_a & ~0xffu) | 1;
			if (k == kind::intel_wide) {
				leaf_a = (leaf_a & ~0xff00u) | 12 << 8;
				leaf_a_edx = 5;
			}
			break;
		case kind::amd:
			boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
			boot_cpu_data.x86 = 16;
			break;
		case kind::amd_k5:
			boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
			boot_cpu_data.x86 = 5;
			break;
		case kind::via:
			boot_cpu_data.x86_vendor = X86_VENDOR_CENTAUR;
			break;
		}
		host_cpuid_set(0xa, 0, leaf_a, 0, 0, leaf_a_edx);
		counters(MSR_P6_EVNTSEL0, MSR_P6_PERFCTR0, 8);
		counters(MSR_K7_EVNTSEL0, MSR_K7_PERFCTR0, 4);
		for (unsigned m : {0x309u, 0x30au, 0x30bu, 0x38du, 0x38eu, 0x38fu, 0x390u, 0x1d9u, 0x600u})
			host_msr_set(m, 0);
		host_lapic_state().regs[APIC_LVTPC / 4] = APIC_LVT_MASKED;
		host_log_clear();
		init_hw_perf_events();
	}

	perf_event *event(u32 type, u64 config, u64 period = 0, bool exclude_kernel = false)
	{
		perf_event *e = &events[used++];
		memset(e, 0, sizeof(*e));
		// A CPU-wide event of CPU 0, leading its own group.
		perf_event_init();
		e->ctx = &per_cpu(perf_cpu_context, 0).ctx;
		e->group_leader = e;
		INIT_LIST_HEAD(&e->sibling_list);
		INIT_LIST_HEAD(&e->group_entry);
		INIT_LIST_HEAD(&e->child_list);
		e->attr.type = type;
		e->attr.config = config;
		e->attr.sample_period = period;
		e->attr.exclude_kernel = exclude_kernel;
		e->hw.sample_period = period;
		e->hw.last_period = period;
		atomic64_set(&e->hw.period_left, period);
		return e;
	}

	// Creates the event: 0 or the error.
	long create(perf_event *e)
	{
		const struct pmu *p = hw_perf_event_init(e);
		if (IS_ERR(p))
			return PTR_ERR(p);
		e->pmu = p;
		return 0;
	}

	perf_event *counting(u32 type, u64 config, u64 period = 0, bool exclude_kernel = false)
	{
		perf_event *e = event(type, config, period, exclude_kernel);
		EXPECT_EQ(create(e), 0);
		return e;
	}

	long enable(perf_event *e)
	{
		perf_disable();
		long err = e->pmu->enable(e);
		perf_enable();
		return err;
	}

	void disable(perf_event *e)
	{
		perf_disable();
		e->pmu->disable(e);
		perf_enable();
	}

	int nmi()
	{
		pt_regs regs = {};
		return notify_die(DIE_NMI, "nmi", &regs, 0, 2, SIGINT);
	}
};

struct boot_case {
	kind k;
	const char *line;  // the whole first line
	int num_events, num_events_fixed, event_bits;
	u64 mask;
};

const boot_case boot_cases[] = {
	{kind::p6, "<6>Performance Events: p6 PMU driver.", 2, 0, 32, 0x3},
	{kind::core2, "<6>Performance Events: Core2 events, Intel PMU driver.", 4, 3, 40, 0x70000000fULL},
	{kind::nehalem, "<6>Performance Events: Nehalem/Corei7 events, Intel PMU driver.", 4, 3, 40, 0x70000000fULL},
	{kind::intel_wide, "<6>Performance Events: Nehalem/Corei7 events, Intel PMU driver.", 8, 3, 40, 0x7000000ffULL},
	{kind::amd, "<6>Performance Events: AMD PMU driver.", 4, 0, 48, 0xf},
	{kind::p6_model14, "<6>Performance Events: unsupported p6 CPU model 14 no PMU driver, software events only.", 0, 0, 0, 0},
	{kind::intel_v1, "<6>Performance Events: no PMU driver, software events only.", 0, 0, 0, 0},
	{kind::amd_k5, "<6>Performance Events: no PMU driver, software events only.", 0, 0, 0, 0},
};

// The PMU follows the vendor, family, model and CPUID leaf 0xA; the boot lines say which.
TEST_F(pmu_machine, BootChoosesThePmu)
{
	for (const boot_case &c : boot_cases) {
		SetUp();
		boot(c.k);
		std::string log = host_log();
		EXPECT_EQ(log.substr(0, log.find('\n')), c.line);
		EXPECT_EQ(x86_pmu.num_events, c.num_events) << c.line;
		EXPECT_EQ(x86_pmu.num_events_fixed, c.num_events_fixed) << c.line;
		EXPECT_EQ(x86_pmu.event_bits, c.event_bits) << c.line;
		EXPECT_EQ(perf_event_mask, c.mask) << c.line;
		EXPECT_EQ(perf_max_events, c.num_events ? c.num_events : perf_max_events);
		if (c.num_events) {
			EXPECT_EQ(host_lapic_state().regs[APIC_LVTPC / 4], (u32)APIC_DM_NMI) << c.line;
			EXPECT_NE(log.find("<6>... generic registers:      " + std::to_string(c.num_events)), std::string::npos);
			unregister_die_notifier(&perf_event_nmi_notifier);
		} else {
			EXPECT_EQ(x86_pmu.handle_irq, nullptr) << c.line;
			EXPECT_EQ(host_lapic_state().regs[APIC_LVTPC / 4], APIC_LVT_MASKED) << c.line;
			perf_event *e = event(PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES);
			EXPECT_EQ(create(e), -ENODEV);
		}
	}
	memset(&x86_pmu, 0, sizeof(x86_pmu));
}

TEST_F(pmu_machine, BootPrintsTheDescription)
{
	boot(kind::intel_wide);
	EXPECT_NE(host_log().find("<3>hw perf events 12 > max(8), clipping!\n"), std::string::npos);
	EXPECT_NE(host_log().find("<3>hw perf events fixed 5 > max(3), clipping!\n"), std::string::npos);
	EXPECT_NE(host_log().find("<6>... version:                2\n"
				  "<6>... bit width:              40\n"
				  "<6>... generic registers:      8\n"
				  "<6>... value mask:             000000ffffffffff\n"
				  "<6>... max period:             000000007fffffff\n"
				  "<6>... fixed-purpose events:   3\n"
				  "<6>... event mask:             00000007000000ff\n"),
		  std::string::npos)
		<< host_log();
	EXPECT_EQ(x86_pmu.intel_ctrl, 0x7000000ffULL);
}

TEST_F(pmu_machine, OtherVendorsHaveNoPmu)
{
	boot(kind::via);
	EXPECT_EQ(host_log().rfind("<6>Performance Events: ", 0), 0u);
	EXPECT_EQ(host_log().find("PMU"), std::string::npos);
	EXPECT_EQ(x86_pmu.handle_irq, nullptr);
}

struct translation_case {
	kind k;
	u32 type;
	u64 config, period;
	bool exclude_kernel;
	long err;
	u64 event;  // the event-select value without INT, USR and OS
};

constexpr u32 HW = PERF_TYPE_HARDWARE, CACHE = PERF_TYPE_HW_CACHE, RAW = PERF_TYPE_RAW;
constexpr u64 L1I_WRITE = 1 | 1 << 8, L1D_PREFETCH_MISS = 0 | 2 << 8 | 1 << 16;
constexpr u64 LL_READ_MISS = 2 | 0 << 8 | 1 << 16;

const translation_case translation_cases[] = {
	{kind::p6, HW, PERF_COUNT_HW_CPU_CYCLES, 0, false, 0, 0x79},
	{kind::p6, HW, PERF_COUNT_HW_BUS_CYCLES, 0, false, 0, 0x62},
	{kind::core2, HW, PERF_COUNT_HW_CACHE_REFERENCES, 0, false, 0, 0x4f2e},
	{kind::amd, HW, PERF_COUNT_HW_CACHE_MISSES, 0, false, 0, 0x81},
	{kind::p6, HW, 7, 0, false, -EINVAL, 0},
	{kind::core2, HW, 7, 0, false, -EINVAL, 0},
	{kind::amd, HW, 6, 0, false, -EINVAL, 0},
	// A cache event: every table refuses L1I writes; P6 has no cache events at all.
	{kind::p6, CACHE, 0, 0, false, -ENOENT, 0},
	{kind::p6, CACHE, L1I_WRITE, 0, false, -ENOENT, 0},
	{kind::core2, CACHE, L1I_WRITE, 0, false, -EINVAL, 0},
	{kind::nehalem, CACHE, L1I_WRITE, 0, false, -EINVAL, 0},
	{kind::amd, CACHE, L1I_WRITE, 0, false, -EINVAL, 0},
	{kind::core2, CACHE, L1D_PREFETCH_MISS, 0, false, -ENOENT, 0},
	{kind::nehalem, CACHE, L1D_PREFETCH_MISS, 0, false, 0, 0x24e},
	{kind::core2, CACHE, LL_READ_MISS, 0, false, 0, 0x4129},
	{kind::amd, CACHE, LL_READ_MISS, 0, false, 0, 0x37e},
	{kind::amd, CACHE, 6, 0, false, -EINVAL, 0},
	{kind::amd, CACHE, 3 << 8, 0, false, -EINVAL, 0},
	{kind::amd, CACHE, 2 << 16, 0, false, -EINVAL, 0},
	// Raw events keep the event, unit mask, edge, invert and counter mask (AMD: its extension).
	{kind::p6, RAW, ~0ULL, 0, false, 0, 0xff84ffffULL & ~0x30000ULL},
	{kind::amd, RAW, ~0ULL, 0, false, 0, 0x7ff84ffffULL & ~0x30000ULL},
	// A branch trace needs the store and user mode only.
	{kind::core2, HW, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, false, -EOPNOTSUPP, 0},
	{kind::core2, HW, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, true, 0, 0xc4},
	{kind::amd, HW, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, true, -EOPNOTSUPP, 0},
	// Sampling needs the APIC's overflow interrupt; counting does not.
	{kind::p6_noapic, HW, PERF_COUNT_HW_CPU_CYCLES, 1000, false, -EOPNOTSUPP, 0},
	{kind::p6_noapic, HW, PERF_COUNT_HW_CPU_CYCLES, 0, false, 0, 0x79},
};

TEST_F(pmu_machine, EventsTranslateIntoEventSelects)
{
	for (const translation_case &c : translation_cases) {
		SetUp();
		boot(c.k);
		perf_event *e = event(c.type, c.config, c.period, c.exclude_kernel);
		long err = create(e);
		EXPECT_EQ(err, c.err) << (int)c.k << " type " << c.type << " config " << std::hex << c.config;
		u64 want = ARCH_PERFMON_EVENTSEL_INT | ARCH_PERFMON_EVENTSEL_USR |
			   (c.exclude_kernel ? 0 : ARCH_PERFMON_EVENTSEL_OS) | c.event;
		if (!err)
			EXPECT_EQ(e->hw.config, want) << (int)c.k << " config " << std::hex << c.config;
		else
			EXPECT_EQ(__atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST), 0);
		TearDown();
		used = 0;
	}
}

TEST_F(pmu_machine, NoApicIsSaidAtBoot)
{
	boot(kind::p6_noapic);
	EXPECT_NE(host_log().find("<6>no APIC, boot with the \"lapic\" boot parameter to force-enable it.\n"
				  "<6>no hardware sampling interrupt available.\n"),
		  std::string::npos);
	EXPECT_EQ(x86_pmu.apic, 0);
}

// Instructions take the fixed counter while it is free, then a generic one; the store's
// pseudo-counter holds one event; an event goes back to the counter it had.
TEST_F(pmu_machine, CountersAreHandedOut)
{
	boot(kind::core2);
	perf_event *a = counting(HW, PERF_COUNT_HW_INSTRUCTIONS);
	perf_event *b = counting(HW, PERF_COUNT_HW_INSTRUCTIONS, 0, true);
	ASSERT_EQ(enable(a), 0);
	EXPECT_EQ(a->hw.idx, X86_PMC_IDX_FIXED_INSTRUCTIONS);
	EXPECT_EQ(msr(MSR_ARCH_PERFMON_FIXED_CTR_CTRL), 0xbULL);  // interrupt, ring 3, ring 0
	ASSERT_EQ(enable(b), 0);
	EXPECT_EQ(b->hw.idx, 0);
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0), 0x5100c0ULL | ARCH_PERFMON_EVENTSEL0_ENABLE);

	perf_event *c[4];
	for (int i = 1; i < 4; i++) {
		c[i] = counting(HW, PERF_COUNT_HW_BRANCH_MISSES);
		ASSERT_EQ(enable(c[i]), 0);
		EXPECT_EQ(c[i]->hw.idx, i);
	}
	perf_event *more = counting(HW, PERF_COUNT_HW_BRANCH_MISSES);
	EXPECT_EQ(enable(more), -EAGAIN);
	disable(c[2]);
	disable(c[1]);
	ASSERT_EQ(enable(c[2]), 0);
	EXPECT_EQ(c[2]->hw.idx, 2);  // its own again, not the lowest free
	ASSERT_EQ(enable(more), 0);
	EXPECT_EQ(more->hw.idx, 1);

	disable(a);
	EXPECT_EQ(msr(MSR_ARCH_PERFMON_FIXED_CTR_CTRL), 0ULL);

	perf_event *bts = counting(HW, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, true);
	perf_event *bts2 = counting(HW, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, true);
	ASSERT_EQ(enable(bts), 0);
	EXPECT_EQ(bts->hw.idx, X86_PMC_IDX_FIXED_BTS);
	EXPECT_EQ(enable(bts2), -EAGAIN);
	// Tracing user branches only, with the interrupt at the threshold.
	EXPECT_EQ(msr(0x1d9), X86_DEBUGCTL_TR | X86_DEBUGCTL_BTS | X86_DEBUGCTL_BTINT | X86_DEBUGCTL_BTS_OFF_OS);
	disable(bts);
	EXPECT_EQ(msr(0x1d9), 0ULL);
}

// The P6 pair shares one enable bit; a branch event with period 1 on a PMU without the store
// is an ordinary counter, never the store's index.
TEST_F(pmu_machine, P6CountersShareOneEnable)
{
	boot(kind::p6);
	perf_event *raw_branch = counting(RAW, 0xc4, 1);
	ASSERT_EQ(enable(raw_branch), 0);
	EXPECT_EQ(raw_branch->hw.idx, 0);
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0), 0x5300c4ULL | ARCH_PERFMON_EVENTSEL0_ENABLE);
	perf_disable();
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0) & ARCH_PERFMON_EVENTSEL0_ENABLE, 0ULL);
	perf_disable();  // nested
	perf_enable();
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0) & ARCH_PERFMON_EVENTSEL0_ENABLE, 0ULL);
	perf_enable();
	EXPECT_NE(msr(MSR_P6_EVNTSEL0) & ARCH_PERFMON_EVENTSEL0_ENABLE, 0ULL);
	perf_event *second = counting(HW, PERF_COUNT_HW_CPU_CYCLES);
	ASSERT_EQ(enable(second), 0);
	disable(second);
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0 + 1), 0x2eULL);  // counts nothing
}

// Stopping all counters and starting them again: Intel through the global control, with the
// branch trace stopped and restarted beside it; AMD through each active counter's own enable.
TEST_F(pmu_machine, AllCountersStopAndRestartTogether)
{
	boot(kind::core2);
	perf_event *bts = counting(HW, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, true);
	ASSERT_EQ(enable(bts), 0);
	const u64 tracing = msr(0x1d9);
	ASSERT_NE(tracing & X86_DEBUGCTL_BTS, 0ULL);
	perf_disable();
	EXPECT_EQ(msr(MSR_CORE_PERF_GLOBAL_CTRL), 0ULL);
	EXPECT_EQ(msr(0x1d9), 0ULL);
	perf_enable();
	EXPECT_EQ(msr(MSR_CORE_PERF_GLOBAL_CTRL), 0x70000000fULL);
	EXPECT_EQ(msr(0x1d9), tracing);
	disable(bts);
	TearDown();
	used = 0;

	SetUp();
	boot(kind::amd);
	perf_event *a = counting(HW, PERF_COUNT_HW_CPU_CYCLES);
	perf_event *b = counting(HW, PERF_COUNT_HW_INSTRUCTIONS);
	ASSERT_EQ(enable(a), 0);
	ASSERT_EQ(enable(b), 0);
	perf_disable();
	EXPECT_EQ(msr(MSR_K7_EVNTSEL0 + a->hw.idx), a->hw.config);
	EXPECT_EQ(msr(MSR_K7_EVNTSEL0 + b->hw.idx), b->hw.config);
	EXPECT_EQ(msr(MSR_K7_EVNTSEL0 + 2), 0ULL) << "an idle counter is left alone";
	perf_enable();
	EXPECT_EQ(msr(MSR_K7_EVNTSEL0 + a->hw.idx), a->hw.config | ARCH_PERFMON_EVENTSEL0_ENABLE);
	EXPECT_EQ(msr(MSR_K7_EVNTSEL0 + b->hw.idx), b->hw.config | ARCH_PERFMON_EVENTSEL0_ENABLE);
	EXPECT_EQ(msr(MSR_K7_EVNTSEL0 + 2), 0ULL);
	disable(a);
	disable(b);
}

// A period of 1 is programmed as 2; one beyond the longest is clipped; the counter starts at
// minus the period in its own width.
TEST_F(pmu_machine, PeriodsAreProgrammedWithinBounds)
{
	struct {
		kind k;
		u64 period, counter;
	} cases[] = {
		{kind::p6, 1, 0xfffffffeULL},
		{kind::p6, 1000, 0xfffffc18ULL},
		{kind::p6, 1ULL << 40, 0x80000001ULL},
		{kind::amd, 1ULL << 40, 0xff0000000000ULL},
		{kind::amd, 1ULL << 50, 0x800000000001ULL},
	};
	for (const auto &c : cases) {
		SetUp();
		boot(c.k);
		perf_event *e = counting(HW, PERF_COUNT_HW_CPU_CYCLES, c.period);
		ASSERT_EQ(enable(e), 0);
		unsigned ctr = c.k == kind::amd ? MSR_K7_PERFCTR0 : MSR_P6_PERFCTR0;
		EXPECT_EQ(msr(ctr), c.counter) << c.period;
		disable(e);
		TearDown();
		used = 0;
	}
}

// Deltas are taken in the counter's width: a 48-bit counter wrapping to 0 moved by one.
TEST_F(pmu_machine, DeltasWrapInTheCounterWidth)
{
	boot(kind::amd);
	perf_event *e = counting(HW, PERF_COUNT_HW_INSTRUCTIONS);
	ASSERT_EQ(enable(e), 0);
	atomic64_set(&e->hw.prev_count, 0xffffffffffffULL);
	host_msr_set(MSR_K7_PERFCTR0, 0);
	e->pmu->read(e);
	EXPECT_EQ(atomic64_read(&e->count), 1ULL);
	host_msr_set(MSR_K7_PERFCTR0, 0x1000);
	e->pmu->read(e);
	EXPECT_EQ(atomic64_read(&e->count), 0x1001ULL);
	disable(e);
}

// An overflowed counter (its top bit clear) is a sample and starts a new period; a counter
// still counting up is left alone; with no events the NMI is not the PMU's.
TEST_F(pmu_machine, OverflowNmiTakesASample)
{
	boot(kind::p6);
	EXPECT_EQ(nmi(), NOTIFY_DONE);
	perf_event *e = counting(HW, PERF_COUNT_HW_CPU_CYCLES, 1000);
	perf_event *quiet = counting(HW, PERF_COUNT_HW_INSTRUCTIONS, 5000);
	ASSERT_EQ(enable(e), 0);
	ASSERT_EQ(enable(quiet), 0);
	host_lapic_state().regs[APIC_LVTPC / 4] = APIC_DM_NMI | APIC_LVT_MASKED;
	host_msr_set(MSR_P6_PERFCTR0, 3);  // passed 0: 1003 events
	unsigned perf_irqs = per_cpu(irq_stat, 0).apic_perf_irqs;
	EXPECT_EQ(nmi(), NOTIFY_STOP);
	EXPECT_EQ(e->hw.interrupts, 1ULL);
	EXPECT_EQ(quiet->hw.interrupts, 0ULL);
	EXPECT_EQ(atomic64_read(&e->count), 1003ULL);
	EXPECT_EQ(msr(MSR_P6_PERFCTR0), 0xfffffc1bULL);  // the 3 extra counted into the next period
	EXPECT_EQ(host_lapic_state().regs[APIC_LVTPC / 4], (u32)APIC_DM_NMI);  // unmasked again
	EXPECT_EQ(per_cpu(irq_stat, 0).apic_perf_irqs, perf_irqs + 1);
	// Nothing overflowed: still the PMU's NMI (a second of two back to back).
	EXPECT_EQ(nmi(), NOTIFY_STOP);
	EXPECT_EQ(e->hw.interrupts, 1ULL);
	disable(e);
	disable(quiet);
}

// The event limit stops the event after its last overflow: from the NMI the stop waits for
// the pending work.
TEST_F(pmu_machine, EventLimitStopsTheCounterAfterTheNmi)
{
	boot(kind::amd);
	perf_event *e = counting(HW, PERF_COUNT_HW_CPU_CYCLES, 100);
	e->event_limit.counter = 1;
	e->state = PERF_EVENT_STATE_ACTIVE;
	ASSERT_EQ(enable(e), 0);
	host_msr_set(MSR_K7_PERFCTR0, 0);
	EXPECT_EQ(nmi(), NOTIFY_STOP);
	EXPECT_EQ(e->pending_disable, 1);
	EXPECT_EQ(e->pending_kill, 0x20006);
	EXPECT_TRUE(test_bit(0, per_cpu(cpu_hw_events, 0).active_mask));
	perf_event_do_pending();
	EXPECT_EQ(e->state, PERF_EVENT_STATE_OFF);
	EXPECT_FALSE(test_bit(0, per_cpu(cpu_hw_events, 0).used_mask));
	EXPECT_EQ(msr(MSR_K7_EVNTSEL0) & ARCH_PERFMON_EVENTSEL0_ENABLE, 0ULL);
}

// Intel: the global status names the counters; each is acknowledged. A status that never
// clears resets the PMU after 100 rounds.
TEST_F(pmu_machine, IntelNmiFollowsTheGlobalStatus)
{
	boot(kind::core2);
	perf_event *e = counting(HW, PERF_COUNT_HW_BRANCH_MISSES, 50);
	ASSERT_EQ(enable(e), 0);
	host_msr_set(MSR_P6_PERFCTR0, 1);
	host_msr_set(MSR_CORE_PERF_GLOBAL_STATUS, 1);
	EXPECT_EQ(nmi(), NOTIFY_STOP);
	EXPECT_EQ(msr(MSR_CORE_PERF_GLOBAL_OVF_CTRL), 1ULL);
	EXPECT_EQ(e->hw.interrupts, 1ULL);
	EXPECT_NE(host_log().find("clearing PMU state on CPU#0\n"), std::string::npos);
	EXPECT_NE(host_log().find("CPU#0:   gen-PMC0 ctrl:  "), std::string::npos);
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0), 0ULL);
	EXPECT_EQ(msr(MSR_P6_PERFCTR0), 0ULL);
	EXPECT_EQ(msr(MSR_CORE_PERF_GLOBAL_CTRL), 0x70000000fULL);  // enabled again
	disable(e);
}

// The first event takes every counter register from the watchdog; one held elsewhere makes
// creation fail whole; the last event gives them back.
TEST_F(pmu_machine, CountersAreReservedFromTheWatchdog)
{
	boot(kind::p6);
	ASSERT_EQ(reserve_perfctr_nmi(MSR_P6_PERFCTR0 + 1), 1);  // another owner
	perf_event *refused = event(HW, PERF_COUNT_HW_CPU_CYCLES);
	EXPECT_EQ(create(refused), -EBUSY);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(MSR_P6_PERFCTR0), 1);
	EXPECT_EQ(reserve_evntsel_nmi(MSR_P6_EVNTSEL0), 1);
	release_evntsel_nmi(MSR_P6_EVNTSEL0);
	release_perfctr_nmi(MSR_P6_PERFCTR0 + 1);

	perf_event *a = counting(HW, PERF_COUNT_HW_CPU_CYCLES);
	perf_event *b = counting(HW, PERF_COUNT_HW_CPU_CYCLES);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(MSR_P6_PERFCTR0), 0);
	EXPECT_EQ(reserve_evntsel_nmi(MSR_P6_EVNTSEL0 + 1), 0);
	a->destroy(a);
	a->destroy = nullptr;
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(MSR_P6_PERFCTR0), 0);
	b->destroy(b);
	b->destroy = nullptr;
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(MSR_P6_PERFCTR0), 1);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(MSR_P6_PERFCTR0 + 1), 1);
}

// A running local-APIC watchdog is switched off while events exist and comes back after the
// last one, with its counter programmed again.
TEST_F(pmu_machine, LocalApicWatchdogStepsAsideForEvents)
{
	boot(kind::p6);
	nmi_watchdog = NMI_LOCAL_APIC;
	setup_apic_nmi_watchdog(nullptr);
	ASSERT_EQ(__atomic_load_n(&nmi_active.counter, __ATOMIC_SEQ_CST), 1);
	u64 watchdog_select = msr(MSR_P6_EVNTSEL0);
	EXPECT_EQ(watchdog_select & 0xff, 0x79ULL);
	perf_event *e = counting(HW, PERF_COUNT_HW_INSTRUCTIONS);
	EXPECT_EQ(__atomic_load_n(&nmi_active.counter, __ATOMIC_SEQ_CST), 0);
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0), 0ULL);  // stopped
	ASSERT_EQ(enable(e), 0);
	EXPECT_EQ(e->hw.idx, 0);
	disable(e);
	e->destroy(e);
	e->destroy = nullptr;
	EXPECT_EQ(__atomic_load_n(&nmi_active.counter, __ATOMIC_SEQ_CST), 1);
	EXPECT_EQ(msr(MSR_P6_EVNTSEL0), watchdog_select);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(MSR_P6_PERFCTR0), 0);  // the watchdog's again
	stop_apic_nmi_watchdog(nullptr);
	lapic_watchdog_release();
	nmi_watchdog = NMI_NONE;
}

// The branch-trace store exists while events do: a buffer per CPU, its address in the debug
// store register; a read and a disable each drain it, rewinding the index.
TEST_F(pmu_machine, BranchStoreLivesWithTheEvents)
{
	boot(kind::core2);
	perf_event *e = counting(HW, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, true);
	debug_store *ds = per_cpu(cpu_hw_events, 0).ds;
	ASSERT_NE(ds, nullptr);
	EXPECT_EQ(ds->bts_index, ds->bts_buffer_base);
	EXPECT_EQ(ds->bts_absolute_maximum - ds->bts_buffer_base, (u64)BTS_BUFFER_SIZE);
	EXPECT_EQ(ds->bts_absolute_maximum - ds->bts_interrupt_threshold, (u64)BTS_OVFL_TH);
	EXPECT_EQ(msr(MSR_IA32_DS_AREA), (u64)(unsigned long)ds);
	ASSERT_EQ(enable(e), 0);
	ds->bts_index += 5 * BTS_RECORD_SIZE;
	e->pmu->read(e);
	EXPECT_EQ(ds->bts_index, ds->bts_buffer_base);
	ds->bts_index += 3 * BTS_RECORD_SIZE;
	disable(e);
	EXPECT_EQ(ds->bts_index, ds->bts_buffer_base);
	e->destroy(e);
	e->destroy = nullptr;
	EXPECT_EQ(per_cpu(cpu_hw_events, 0).ds, nullptr);
	EXPECT_EQ(msr(MSR_IA32_DS_AREA), 0ULL);
}

}  // namespace
