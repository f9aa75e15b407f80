// The CMOS clock's interrupts emulated on HPET timer 1, against the simulated register block
// and a simulated CMOS clock: the 64 Hz step and the periodic rates above and below it, the
// interrupts lost while the comparator fell behind, and the update and alarm reports sampled
// from the CMOS time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_clocks.h"
#include "hpet_mapping_host.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/hpet.h>
#include <asm/paravirt.h>
#include <asm/time.h>
#include <quorv/errno.h>
#include <quorv/mc146818rtc.h>
#include <quorv/rtc.h>

namespace {

uint32_t &reg(unsigned offset) { return host_hpet_registers()[offset / 4]; }

u64 tsc;
// The main counter moves with the TSC while enabled, so that the set-up sees it count.
u64 __regparm3 hpet_tsc()
{
	tsc += 1000;
	if (reg(HPET_CFG) & HPET_CFG_ENABLE)
		reg(HPET_COUNTER) += 10;
	return tsc;
}

std::vector<int> reports;
irqreturn_t record(int bits, void *)
{
	reports.push_back(bits);
	return IRQ_HANDLED;
}

uint8_t cmos[128];

// Steps of timer 1 at 100 MHz: 1/64 s, 1/1024 s (the 32.32 multiplier rounds them down).
constexpr uint32_t step_64hz = 1562499;
constexpr uint32_t step_1024hz = 97656;

class HpetRtc : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_read_tsc = pv_cpu_ops.read_tsc;
		pv_cpu_ops.read_tsc = hpet_tsc;
		reports.clear();
		memset(cmos, 0, sizeof(cmos));
		host_io_register(0x70, 2, [](int port, int) -> uint32_t {
			return port == 0x71 ? cmos[index] : 0xff;
		}, [](int port, int, uint32_t v) {
			if (port == 0x70)
				index = v & 0x7f;
			else
				cmos[index] = (uint8_t)v;
		});
		// The emulated block: 3 timers, legacy replacement, 10 ns per count.
		reg(HPET_ID) = 0x8086a201;
		reg(HPET_PERIOD) = 10000000;
		hpet_address = 0xfed00000;
		fake_clocks::reset_registrations();
		ASSERT_EQ(hpet_enable(), 1);
		global_clock_event = nullptr;
	}
	void TearDown() override
	{
		hpet_unregister_irq_handler(record);
		hpet_disable();
		hpet_address = 0;
		pv_cpu_ops.read_tsc = saved_read_tsc;
	}

	// Timer 1 fires: the counter has just passed its comparator (plus extra steps missed).
	irqreturn_t fire(uint32_t missed_ticks = 0)
	{
		reg(HPET_COUNTER) = reg(HPET_T1_CMP) + missed_ticks + 1;
		return hpet_rtc_interrupt(8, nullptr);
	}

	static inline int index;
	decltype(pv_cpu_ops.read_tsc) saved_read_tsc;
};

TEST(HpetRtcOff, NothingWithoutTheHpet)
{
	hpet_address = 0;
	EXPECT_EQ(hpet_register_irq_handler(record), -ENODEV);
	EXPECT_EQ(hpet_set_rtc_irq_bit(RTC_PIE), 0);
	EXPECT_EQ(hpet_set_periodic_freq(64), 0);
	EXPECT_EQ(hpet_rtc_timer_init(), 0);
	EXPECT_EQ(hpet_rtc_dropped_irq(), 0);
}

TEST_F(HpetRtc, FirstFlagStartsTimerOneAtSixtyFourHertz)
{
	ASSERT_EQ(hpet_register_irq_handler(record), 0);
	EXPECT_EQ(hpet_register_irq_handler(record), -EBUSY);
	uint32_t now = reg(HPET_COUNTER);
	EXPECT_EQ(hpet_set_rtc_irq_bit(RTC_UIE), 1);
	uint32_t cfg = reg(HPET_T1_CFG);
	EXPECT_EQ(cfg & (HPET_TN_ENABLE | HPET_TN_32BIT | HPET_TN_PERIODIC), (uint32_t)(HPET_TN_ENABLE | HPET_TN_32BIT));
	EXPECT_EQ(reg(HPET_T1_CMP) - now, step_64hz);
	uint32_t cmp = reg(HPET_T1_CMP);
	fire();
	EXPECT_EQ(reg(HPET_T1_CMP) - cmp, step_64hz);

	// With every flag gone, the next interrupt stops the timer.
	EXPECT_EQ(hpet_mask_rtc_irq_bit(RTC_UIE), 1);
	fire();
	EXPECT_FALSE(reg(HPET_T1_CFG) & HPET_TN_ENABLE);
	EXPECT_TRUE(reports.empty());
}

TEST_F(HpetRtc, PeriodicRates)
{
	ASSERT_EQ(hpet_register_irq_handler(record), 0);
	// 2 Hz: one report every 32 ticks of 64 Hz.
	hpet_set_periodic_freq(2);
	hpet_set_rtc_irq_bit(RTC_PIE);
	for (int i = 0; i < 31; i++)
		fire();
	EXPECT_TRUE(reports.empty());
	fire();
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(reports[0], 0x100 | RTC_IRQF | RTC_PF);

	// 1024 Hz: the comparator steps 1/1024 s and every tick reports.
	reports.clear();
	hpet_set_periodic_freq(1024);
	uint32_t cmp = reg(HPET_T1_CMP);
	fire();
	EXPECT_EQ(reg(HPET_T1_CMP) - cmp, step_1024hz);
	fire();
	EXPECT_EQ(reports.size(), 2u);
}

TEST_F(HpetRtc, LostInterruptsCountTowardsThePeriod)
{
	ASSERT_EQ(hpet_register_irq_handler(record), 0);
	hpet_set_periodic_freq(2);
	hpet_set_rtc_irq_bit(RTC_PIE);
	uint32_t cmp = reg(HPET_T1_CMP);
	// The interrupt came 30 steps late: the comparator moves ahead of the counter, and the 30
	// missed ticks count, so the report is due two ticks later rather than 32.
	fire(30 * step_64hz);
	EXPECT_EQ(reg(HPET_T1_CMP) - cmp, 31 * step_64hz);
	EXPECT_NE(host_log().find("hpet1: lost 30 rtc interrupts"), std::string::npos);
	EXPECT_TRUE(reports.empty());
	fire();
	EXPECT_EQ(reports.size(), 1u);
	EXPECT_EQ(hpet_rtc_dropped_irq(), 1);
}

TEST_F(HpetRtc, UpdateAndAlarmFromTheCmosTime)
{
	ASSERT_EQ(hpet_register_irq_handler(record), 0);
	cmos[RTC_YEAR] = 0x26;
	cmos[RTC_MONTH] = 0x06;
	cmos[RTC_DAY_OF_MONTH] = 0x15;
	cmos[RTC_HOURS] = 0x10;
	cmos[RTC_MINUTES] = 0x20;
	cmos[RTC_SECONDS] = 0x29;
	hpet_set_alarm_time(10, 20, 30);
	hpet_set_rtc_irq_bit(RTC_UIE | RTC_AIE);
	fire();  // the first sample only remembers the second
	fire();  // the same second: nothing
	EXPECT_TRUE(reports.empty());
	cmos[RTC_SECONDS] = 0x30;
	fire();
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(reports[0], 0x100 | RTC_IRQF | RTC_UF | RTC_AF);
	cmos[RTC_SECONDS] = 0x31;
	fire();
	ASSERT_EQ(reports.size(), 2u);
	EXPECT_EQ(reports[1], 0x100 | RTC_IRQF | RTC_UF);
}

}  // namespace
