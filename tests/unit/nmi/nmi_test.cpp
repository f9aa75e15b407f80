// The NMI watchdog on a simulated processor: "nmi_watchdog=" as a table, the registry of
// counter registers, and the local-APIC counter family's set-up, rate and overflow check.
#include <gtest/gtest.h>

#include <cstring>

#include <asm/cpufeature.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <quorv/nmi.h>

#include "host_kernel.h"
#include "paravirt_host.h"

namespace {

struct option_case {
	const char *arg;
	int consumed, mode;
};

const option_case option_cases[] = {
	{"0", 1, NMI_NONE},
	{"1", 1, NMI_IO_APIC},
	{"2", 1, NMI_LOCAL_APIC},
	{"3", 0, -1},
	{"lapic", 1, NMI_LOCAL_APIC},
	{"ioapic", 1, NMI_IO_APIC},
	{"panic,lapic", 1, NMI_LOCAL_APIC},
	{"panic", 1, -1},
	{"junk", 0, -1},
	{"", 0, -1},
	{"-1", 0, -1},
};

TEST(nmi_option, ValuesChooseTheMode)
{
	for (const option_case &c : option_cases) {
		nmi_watchdog = -1;
		char arg[32];
		strcpy(arg, c.arg);
		EXPECT_EQ(setup_nmi_watchdog(arg), c.consumed) << c.arg;
		EXPECT_EQ(nmi_watchdog, c.mode) << c.arg;
	}
	nmi_watchdog = NMI_NONE;
}

class nmi_counters : public ::testing::Test {
protected:
	cpuinfo_x86 saved;
	unsigned long saved_khz;
	void SetUp() override
	{
		host_reset();
		host_cpu_reset();
		saved = boot_cpu_data;
		saved_khz = cpu_khz;
		memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = 13;
		cpu_khz = 3000000;  // 3 GHz
	}
	void TearDown() override
	{
		boot_cpu_data = saved;
		cpu_khz = saved_khz;
	}
};

TEST_F(nmi_counters, RegisterIsReservedOnce)
{
	EXPECT_EQ(reserve_perfctr_nmi(0xc1), 1);
	EXPECT_EQ(reserve_perfctr_nmi(0xc1), 0);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(0xc1), 0);
	release_perfctr_nmi(0xc1);
	EXPECT_EQ(avail_to_resrv_perfctr_nmi(0xc1), 1);
	// Past the managed range: always granted, never recorded.
	EXPECT_EQ(reserve_perfctr_nmi(0xc1 + 100), 1);
	EXPECT_EQ(reserve_perfctr_nmi(0xc1 + 100), 1);
	EXPECT_EQ(reserve_evntsel_nmi(0x186), 1);
	EXPECT_EQ(reserve_evntsel_nmi(0x186), 0);
	release_evntsel_nmi(0x186);
}

// A P6 counter takes 32 bits: at 3 GHz one overflow a second does not fit, so the rate is 2;
// the counter starts at minus the period and is not the watchdog's until it overflows.
TEST_F(nmi_counters, P6CounterRateAndOverflow)
{
	host_msr_set(0xc1, 0);
	host_msr_set(0x186, 0);
	ASSERT_EQ(lapic_watchdog_init(1), 0);
	EXPECT_EQ(lapic_adjust_nmi_hz(1), 2u);
	EXPECT_EQ(lapic_adjust_nmi_hz(1000), 1000u);
	uint64_t v = 0;
	ASSERT_TRUE(host_msr_get(0x186, &v));
	EXPECT_EQ(v, 0x530079u);
	ASSERT_TRUE(host_msr_get(0xc1, &v));
	EXPECT_EQ(v, (uint32_t)(0 - 1500000000u));
	host_msr_set(0xc1, 0xff00000000ULL);  // bit 39 still set: not overflowed
	EXPECT_EQ(lapic_wd_event(2), 0);
	host_msr_set(0xc1, 5);
	EXPECT_EQ(lapic_wd_event(2), 1);
	ASSERT_TRUE(host_msr_get(0xc1, &v));
	EXPECT_EQ(v, (uint32_t)(0 - 1500000000u));
	lapic_watchdog_stop();
	ASSERT_TRUE(host_msr_get(0x186, &v));
	EXPECT_EQ(v, 0u);
	lapic_watchdog_release();
}

}  // namespace
