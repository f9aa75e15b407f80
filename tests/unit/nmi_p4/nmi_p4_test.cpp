// A Pentium 4's watchdog counter: which counter and configuration register a CPU takes (the
// odd sibling of a pair takes the second), how it is programmed, re-armed after an overflow
// and stopped; then the system device that stops and restarts the watchdog around a suspend.
#include <gtest/gtest.h>

#include <cstring>

#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/nmi.h>
#include <quorv/kobject.h>
#include <quorv/sched.h>
#include <quorv/sysdev.h>
#include <quorv/ve.h>

#include "apic_regs_host.h"
#include "host_kernel.h"
#include "paravirt_host.h"

extern "C" int init_lapic_nmi_sysfs(void);

namespace {

constexpr unsigned IQ_PERFCTR0 = 0x30c, IQ_PERFCTR1 = 0x30d, IQ_CCCR0 = 0x36c, IQ_CCCR1 = 0x36d;
constexpr unsigned CRU_ESCR0 = 0x3b8;
constexpr u32 CCCR_ENABLE = 1u << 12, CCCR_OVF = 1u << 31, PMI0 = 1u << 26, PMI1 = 1u << 27;

int active() { return __atomic_load_n(&nmi_active.counter, __ATOMIC_SEQ_CST); }

u64 msr(unsigned n)
{
	u64 v = 0;
	EXPECT_TRUE(host_msr_get(n, &v)) << std::hex << n;
	return v;
}

class p4_machine : public ::testing::Test {
protected:
	cpuinfo_x86 saved = boot_cpu_data;
	unsigned long saved_khz = cpu_khz;
	int saved_siblings = smp_num_siblings;
	unsigned saved_reset = reset_devices;

	void SetUp() override
	{
		host_reset();
		host_cpu_reset();
		memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		boot_cpu_data.x86 = 15;
		boot_cpu_data.x86_model = 2;
		boot_cpu_data.x86_mask = 9;
		cpu_khz = 2000000;
		smp_num_siblings = 1;
		reset_devices = 0;
		host_msr_set(MSR_IA32_MISC_ENABLE, 1u << 7);
		for (unsigned m = 0x360; m <= 0x371; m++)
			host_msr_set(m, 0);
		for (unsigned m : {IQ_PERFCTR0, IQ_PERFCTR1, CRU_ESCR0})
			host_msr_set(m, 0);
	}
	void TearDown() override
	{
		lapic_watchdog_stop();
		boot_cpu_data = saved;
		cpu_khz = saved_khz;
		smp_num_siblings = saved_siblings;
		reset_devices = saved_reset;
	}
	void siblings(int n, unsigned initial_apic_id)
	{
		smp_num_siblings = n;
		host_cpuid_set(1, 0, 0, initial_apic_id << 24, 0, 0);
	}
};

// One test: the family, and its reservation, are settled at the first start.
TEST_F(p4_machine, CountersByPositionArmedAndStopped)
{
	struct {
		const char *what;
		int siblings;
		unsigned apic_id, model, stepping;
		unsigned counter, cccr;
		u32 pmi;
	} cases[] = {
		{"single thread", 1, 1, 2, 9, IQ_PERFCTR0, IQ_CCCR0, PMI0},
		{"even sibling", 2, 2, 2, 9, IQ_PERFCTR0, IQ_CCCR0, PMI0},
		{"odd sibling", 2, 3, 2, 9, IQ_PERFCTR1, IQ_CCCR1, PMI1},
		{"odd sibling, model 4 stepping 4", 2, 1, 4, 4, IQ_PERFCTR1, IQ_CCCR1, PMI0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		siblings(c.siblings, c.apic_id);
		boot_cpu_data.x86_model = (u8)c.model;
		boot_cpu_data.x86_mask = (u8)c.stepping;
		ASSERT_EQ(lapic_watchdog_init(1), 0);

		EXPECT_EQ(msr(CRU_ESCR0), 0x7e00000cu);  // every cycle, kernel and user
		EXPECT_EQ(msr(c.cccr), 0xff8000u | c.pmi | CCCR_ENABLE);
		EXPECT_EQ(msr(c.counter), (u64)-2000000000LL);  // one overflow a second at 2 GHz
		EXPECT_EQ(host_lapic_state().regs[APIC_LVTPC / 4], (u32)APIC_DM_NMI);

		// Not overflowed while bit 39 is set; an overflow is re-armed and its flag cleared.
		host_msr_set(c.counter, 0xff00000000ULL);
		EXPECT_EQ(lapic_wd_event(1), 0);
		host_msr_set(c.counter, 3);
		host_msr_set(c.cccr, msr(c.cccr) | CCCR_OVF);
		host_lapic_state().regs[APIC_LVTPC / 4] = APIC_DM_NMI | APIC_LVT_MASKED;
		EXPECT_EQ(lapic_wd_event(1), 1);
		EXPECT_EQ(msr(c.cccr) & CCCR_OVF, 0u);
		EXPECT_EQ(msr(c.counter), (u64)-2000000000LL);
		EXPECT_EQ(host_lapic_state().regs[APIC_LVTPC / 4], (u32)APIC_DM_NMI);

		lapic_watchdog_stop();
		EXPECT_EQ(msr(c.cccr), 0u);
		EXPECT_EQ(msr(CRU_ESCR0), 0u);
	}

}

// Two siblings share the counters: both are taken with the event selection, or none.
TEST_F(p4_machine, ReservationTakesBothSiblingCountersOrNothing)
{
	ASSERT_EQ(lapic_watchdog_init(1), 0);
	lapic_watchdog_release();  // whatever the first start took
	siblings(2, 0);

	ASSERT_EQ(lapic_watchdog_reserve(), 1);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(IQ_PERFCTR0), 0);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(IQ_PERFCTR1), 0);
	EXPECT_EQ(reserve_evntsel_nmi(CRU_ESCR0), 0);
	lapic_watchdog_release();
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(IQ_PERFCTR0), 1);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(IQ_PERFCTR1), 1);

	ASSERT_EQ(reserve_evntsel_nmi(CRU_ESCR0), 1);  // a profiler holds it
	EXPECT_EQ(lapic_watchdog_reserve(), 0);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(IQ_PERFCTR0), 1);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(IQ_PERFCTR1), 1);
	release_evntsel_nmi(CRU_ESCR0);
}

TEST_F(p4_machine, ADeviceResetQuietsEveryCounterFirst)
{
	reset_devices = 1;
	host_msr_set(0x365, CCCR_OVF | CCCR_ENABLE | 0x234);
	ASSERT_EQ(lapic_watchdog_init(1), 0);
	EXPECT_EQ(msr(0x365), 0x234u);
}

TEST_F(p4_machine, WithoutPerformanceMonitoringTheCounterIsLeftAlone)
{
	host_msr_set(MSR_IA32_MISC_ENABLE, 0);
	EXPECT_EQ(lapic_watchdog_init(1), -1);
	EXPECT_EQ(msr(IQ_CCCR0), 0u);
}

TEST_F(p4_machine, SuspendStopsTheWatchdogAndResumeRestartsIt)
{
	int saved_mode = nmi_watchdog;
	nmi_watchdog = NMI_LOCAL_APIC;
	current->ve_task_info.exec_env = &ve0;
	ve0.devices_kset = kset_create_and_add("devices", nullptr, nullptr);
	ASSERT_EQ(system_bus_init(), 0);
	setup_apic_nmi_watchdog(nullptr);
	ASSERT_EQ(active(), 1);
	ASSERT_EQ(init_lapic_nmi_sysfs(), 0);

	ASSERT_EQ(sysdev_suspend(pm_message{2 /* suspend */}), 0);
	EXPECT_EQ(active(), 0);
	EXPECT_EQ(msr(IQ_CCCR0), 0u);

	ASSERT_EQ(sysdev_resume(), 0);
	EXPECT_EQ(active(), 1);
	EXPECT_EQ(msr(IQ_CCCR0) & CCCR_ENABLE, CCCR_ENABLE);

	stop_apic_nmi_watchdog(nullptr);
	nmi_watchdog = saved_mode;
}

}  // namespace
