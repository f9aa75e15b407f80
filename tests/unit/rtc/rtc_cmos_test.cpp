// The CMOS clock driver on a simulated MC146818 behind ports 0x70-0x73, bound to the platform
// device: probing (port range, interrupt, register B's modes), BCD time and alarms with the
// firmware's extra registers, periodic rates in register A, the interrupt handler, the nvram
// file and the driver's /proc lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ioport_host.h"
#include "sysfs_files_host.h"
#include "rtc_world.h"
#include "../../../drivers/rtc/rtc-cmos.h"

#include <asm/hpet.h>
#include <quorv/acpi.h>
#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/mc146818rtc.h>
#include <quorv/platform_device.h>
#include <quorv/rtc.h>
#include <quorv/sysfs.h>

namespace {

// The chip: 128 bytes behind 0x70/0x71 and a second bank behind 0x72/0x73. Reading register
// C clears it; register A can report an update in progress for a number of reads.
struct mc146818 {
	uint8_t regs[128] = {};
	uint8_t bank2[128] = {};
	int index = 0, index2 = 0;
	int uip_reads = 0;
	int set_writes = 0;  // writes while register B's SET bit is on
};
mc146818 *chip;

uint32_t chip_read(int port, int)
{
	if (port == 0x73)
		return chip->bank2[chip->index2 & 0x7f];
	if (port != 0x71)
		return 0xff;
	uint8_t v = chip->regs[chip->index];
	if (chip->index == RTC_INTR_FLAGS)
		chip->regs[RTC_INTR_FLAGS] = 0;
	if (chip->index == RTC_FREQ_SELECT && chip->uip_reads > 0) {
		chip->uip_reads--;
		v |= RTC_UIP;
	}
	return v;
}

void chip_write(int port, int, uint32_t v)
{
	switch (port) {
	case 0x70:
		chip->index = v & 0x7f;
		break;
	case 0x71:
		if (chip->regs[RTC_CONTROL] & RTC_SET)
			chip->set_writes++;
		chip->regs[chip->index] = (uint8_t)v;
		break;
	case 0x72:
		chip->index2 = (int)v;
		break;
	case 0x73:
		chip->bank2[chip->index2 & 0x7f] = (uint8_t)v;
		break;
	}
}

struct probe_setup {
	resource_size_t last_port = 0x71;
	int irq = 8;  // -1: none listed
	u8 day_alarm = 0, mon_alarm = 0, century = 0;
	bool board_info = false;
};

class RtcCmos : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(rtc_world_up());
		chip = &chip_;
		chip_.regs[RTC_CONTROL] = RTC_24H;
		chip_.regs[RTC_VALID] = RTC_VRT;
		host_io_register(0x70, 4, chip_read, chip_write);
		set_irq_chip_and_handler(8, &dummy_irq_chip, handle_simple_irq);  // the line is wired
		saved_acpi_disabled = acpi_disabled;
		acpi_disabled = 1;
	}
	void TearDown() override
	{
		if (pdev)
			platform_device_unregister(pdev);
		cmos_exit();
		acpi_disabled = saved_acpi_disabled;
		chip = nullptr;
	}

	// The platform device as the board describes it, and the driver's start-up.
	int probe(const probe_setup &s = {})
	{
		pdev = platform_device_alloc("rtc_cmos", -1);
		resource res[2] = {};
		res[0].start = 0x70;
		res[0].end = s.last_port;
		res[0].flags = RES_TYPE_IO;
		res[1].start = res[1].end = (resource_size_t)s.irq;
		res[1].flags = RES_TYPE_IRQ;
		EXPECT_EQ(platform_device_add_resources(pdev, res, s.irq >= 0 ? 2 : 1), 0);
		if (s.board_info) {
			cmos_rtc_board_info info = {};
			info.rtc_day_alarm = s.day_alarm;
			info.rtc_mon_alarm = s.mon_alarm;
			info.rtc_century = s.century;
			EXPECT_EQ(platform_device_add_data(pdev, &info, sizeof(info)), 0);
		}
		EXPECT_EQ(platform_device_add(pdev), 0);
		int err = cmos_init();
		rtc = err ? nullptr : rtc_class_open("rtc0");
		if (rtc)
			rtc_class_close(rtc);
		return err;
	}

	void set_chip_time(uint8_t year, uint8_t mon, uint8_t day, uint8_t hour, uint8_t min, uint8_t sec)
	{
		chip_.regs[RTC_YEAR] = year;
		chip_.regs[RTC_MONTH] = mon;
		chip_.regs[RTC_DAY_OF_MONTH] = day;
		chip_.regs[RTC_HOURS] = hour;
		chip_.regs[RTC_MINUTES] = min;
		chip_.regs[RTC_SECONDS] = sec;
	}

	// The interrupt as the line delivers it.
	irqreturn_t interrupt()
	{
		irqaction *action = irq_to_desc(8)->action;
		return action ? action->handler(8, action->dev_id) : IRQ_NONE;
	}

	bin_attribute *nvram() { return host_sysfs_bin(&pdev->dev.kobj, "nvram"); }

	mc146818 chip_;
	platform_device *pdev = nullptr;
	rtc_device *rtc = nullptr;
	int saved_acpi_disabled = 0;
};

TEST_F(RtcCmos, ProbeSetsTheChipUp)
{
	chip_.regs[RTC_FREQ_SELECT] = 0x2f;
	chip_.regs[RTC_CONTROL] = RTC_24H | RTC_PIE | RTC_AIE | RTC_UIE;
	ASSERT_EQ(probe(), 0);
	ASSERT_NE(rtc, nullptr);
	EXPECT_STREQ(rtc->name, "rtc_cmos");
	EXPECT_EQ(chip_.regs[RTC_FREQ_SELECT], 0x26);  // 32.768 kHz base, 1024 Hz
	EXPECT_EQ(chip_.regs[RTC_CONTROL], RTC_24H);  // every interrupt off
	EXPECT_EQ(rtc->irq_freq, 1024);
	ASSERT_NE(irq_to_desc(8)->action, nullptr);
	EXPECT_STREQ(irq_to_desc(8)->action->name, "rtc0");
	// The port range carries the clock's name once it is registered.
	ASSERT_NE(nvram(), nullptr);
	EXPECT_EQ(nvram()->size, 114u);

	// A second clock is refused while this one is bound.
	platform_device *second = platform_device_alloc("rtc_cmos", 1);
	resource res = {};
	res.start = 0x170;
	res.end = 0x171;
	res.flags = RES_TYPE_IO;
	platform_device_add_resources(second, &res, 1);
	EXPECT_EQ(platform_device_add(second), 0);
	EXPECT_EQ(dev_get_drvdata(&second->dev), nullptr);
	platform_device_unregister(second);
}

TEST_F(RtcCmos, ProbeFailures)
{
	// Binary mode or 12-hour mode with an interrupt: the alarm code cannot read it, so the
	// probe fails and the driver binds nothing.
	for (uint8_t control : {(uint8_t)(RTC_24H | RTC_DM_BINARY), (uint8_t)0}) {
		chip_.regs[RTC_CONTROL] = control;
		EXPECT_EQ(probe(), -ENODEV) << (int)control;
		EXPECT_EQ(irq_to_desc(8)->action, nullptr);
		EXPECT_EQ(rtc_class_open("rtc0"), nullptr);
		platform_device_unregister(pdev);
		pdev = nullptr;
	}
	// Without an interrupt the modes do not matter; there are no alarms.
	chip_.regs[RTC_CONTROL] = RTC_24H | RTC_DM_BINARY;
	probe_setup no_irq;
	no_irq.irq = -1;
	ASSERT_EQ(probe(no_irq), 0);
	rtc_wkalrm alarm{};
	EXPECT_EQ(rtc_read_alarm(rtc, &alarm), -EIO);
	EXPECT_EQ(rtc_irq_set_freq(rtc, nullptr, 64), -ENXIO);
}

TEST_F(RtcCmos, NvramSizeFollowsThePortRange)
{
	probe_setup four;
	four.last_port = 0x73;
	ASSERT_EQ(probe(four), 0);
	ASSERT_NE(nvram(), nullptr);
	EXPECT_EQ(nvram()->size, 242u);
}

TEST_F(RtcCmos, TimeIsBcdWithTwoDigitYears)
{
	ASSERT_EQ(probe(), 0);
	struct {
		uint8_t year;
		int full_year;
	} years[] = {{0x05, 2005}, {0x70, 1970}, {0x69, 2069}, {0x99, 1999}, {0x00, 2000}};
	for (auto &y : years) {
		set_chip_time(y.year, 0x12, 0x31, 0x23, 0x59, 0x58);
		rtc_time t;
		ASSERT_EQ(rtc_read_time(rtc, &t), 0);
		EXPECT_EQ(t.tm_year + 1900, y.full_year);
		EXPECT_EQ(t.tm_mon, 11);
		EXPECT_EQ(t.tm_mday, 31);
		EXPECT_EQ(t.tm_hour, 23);
		EXPECT_EQ(t.tm_min, 59);
		EXPECT_EQ(t.tm_sec, 58);
	}
	// An update in progress is waited out, then the time is read.
	chip_.uip_reads = 1;
	set_chip_time(0x26, 0x06, 0x15, 0x10, 0x20, 0x30);
	rtc_time t;
	ASSERT_EQ(rtc_read_time(rtc, &t), 0);
	EXPECT_EQ(t.tm_min, 20);
}

TEST_F(RtcCmos, SettingTheTimeStopsUpdatesWhileWriting)
{
	ASSERT_EQ(probe(), 0);
	chip_.regs[RTC_FREQ_SELECT] = 0x26;
	rtc_time t = tm_of(2026, 6, 15, 10, 20, 30);
	ASSERT_EQ(rtc_set_time(rtc, &t), 0);
	EXPECT_EQ(chip_.regs[RTC_YEAR], 0x26);
	EXPECT_EQ(chip_.regs[RTC_MONTH], 0x06);
	EXPECT_EQ(chip_.regs[RTC_DAY_OF_MONTH], 0x15);
	EXPECT_EQ(chip_.regs[RTC_HOURS], 0x10);
	EXPECT_EQ(chip_.regs[RTC_MINUTES], 0x20);
	EXPECT_EQ(chip_.regs[RTC_SECONDS], 0x30);
	EXPECT_GE(chip_.set_writes, 6);  // every field written with SET on
	EXPECT_EQ(chip_.regs[RTC_CONTROL], RTC_24H);
	EXPECT_EQ(chip_.regs[RTC_FREQ_SELECT], 0x26);

	rtc_time late = tm_of(2070, 1, 1, 0, 0, 0);
	EXPECT_EQ(rtc_set_time(rtc, &late), -EINVAL);  // two digits reach 2069
	EXPECT_EQ(chip_.regs[RTC_YEAR], 0x26);
	rtc_time early = tm_of(1999, 12, 31, 0, 0, 0);
	ASSERT_EQ(rtc_set_time(rtc, &early), 0);
	EXPECT_EQ(chip_.regs[RTC_YEAR], 0x99);
}

TEST_F(RtcCmos, AlarmsWithTheFirmwaresRegisters)
{
	probe_setup s;
	s.board_info = true;
	s.day_alarm = 0x0d + 0x20;  // an index in the nvram area
	s.mon_alarm = 0x0d + 0x21;
	ASSERT_EQ(probe(s), 0);
	set_chip_time(0x26, 0x01, 0x31, 0x10, 0x00, 0x00);

	rtc_wkalrm a{};
	a.enabled = 1;
	a.time = tm_of(2026, 2, 14, 5, 6, 7);
	ASSERT_EQ(rtc_set_alarm(rtc, &a), 0);
	EXPECT_EQ(chip_.regs[RTC_HOURS_ALARM], 0x05);
	EXPECT_EQ(chip_.regs[RTC_MINUTES_ALARM], 0x06);
	EXPECT_EQ(chip_.regs[RTC_SECONDS_ALARM], 0x07);
	EXPECT_EQ(chip_.regs[s.day_alarm], 0x14);
	EXPECT_EQ(chip_.regs[s.mon_alarm], 0x02);
	EXPECT_TRUE(chip_.regs[RTC_CONTROL] & RTC_AIE);

	rtc_wkalrm back{};
	ASSERT_EQ(rtc_read_alarm(rtc, &back), 0);
	EXPECT_EQ(back.enabled, 1);
	EXPECT_EQ(back.time.tm_mon, 1);
	EXPECT_EQ(back.time.tm_mday, 14);
	EXPECT_EQ(back.time.tm_year, 126);  // the year completed by the class

	// A month register of 0 matches any month: the class completes it from the clock.
	chip_.regs[s.mon_alarm] = 0;
	chip_.regs[s.day_alarm] = 0x31;
	ASSERT_EQ(rtc_read_alarm(rtc, &back), 0);
	EXPECT_EQ(back.time.tm_mon, 2);  // 31 January 10:00 has passed 05:06: March 31
	EXPECT_EQ(back.time.tm_mday, 31);

	// A disabled alarm is written with its interrupt off.
	a.enabled = 0;
	a.time = tm_of(2026, 1, 31, 12, 0, 0);
	ASSERT_EQ(rtc_set_alarm(rtc, &a), 0);
	EXPECT_EQ(chip_.regs[RTC_HOURS_ALARM], 0x12);
	EXPECT_FALSE(chip_.regs[RTC_CONTROL] & RTC_AIE);
}

TEST_F(RtcCmos, AlarmReachFollowsTheBoardsRegisters)
{
	probe_setup s;
	s.board_info = true;
	s.day_alarm = 0x7d;
	s.mon_alarm = 0;
	s.century = 200;  // outside the first bank: not used
	ASSERT_EQ(probe(s), 0);
	set_chip_time(0x26, 0x01, 0x31, 0x10, 0x00, 0x00);
	rtc_wkalrm a{};
	a.time = tm_of(2026, 2, 14, 5, 6, 7);
	ASSERT_EQ(rtc_set_alarm(rtc, &a), 0);
	EXPECT_EQ(chip_.regs[0x7d], 0x14);
	rtc_wkalrm back{};
	back.enabled = 1;
	chip_.regs[RTC_CONTROL] |= RTC_AIE;
	ASSERT_EQ(rtc_read_alarm(rtc, &back), 0);
	EXPECT_EQ(back.time.tm_mday, 14);
	EXPECT_EQ(back.time.tm_mon, 1);  // no month register: completed (February is ahead)
}

TEST_F(RtcCmos, PeriodicRatesInRegisterA)
{
	ASSERT_EQ(probe(), 0);
	struct {
		int freq;
		int result;
		uint8_t reg_a;
	} rates[] = {{1024, 0, 0x26}, {2, 0, 0x2f}, {32768, 0, 0x21}, {64, 0, 0x2a},
		     {1, -EINVAL, 0x2a}, {3, -EINVAL, 0x2a}, {65536, -EINVAL, 0x2a}, {0, -EINVAL, 0x2a},
		     {-64, -EINVAL, 0x2a}};
	for (auto &r : rates) {
		EXPECT_EQ(rtc_irq_set_freq(rtc, nullptr, r.freq), r.result) << r.freq;
		EXPECT_EQ(chip_.regs[RTC_FREQ_SELECT], r.reg_a) << r.freq;
	}
	EXPECT_EQ(rtc_irq_set_state(rtc, nullptr, 1), 0);
	EXPECT_TRUE(chip_.regs[RTC_CONTROL] & RTC_PIE);
	EXPECT_EQ(rtc_irq_set_state(rtc, nullptr, 0), 0);
	EXPECT_FALSE(chip_.regs[RTC_CONTROL] & RTC_PIE);
}

TEST_F(RtcCmos, InterruptReportsWhatControlAllowsAndAlarmsFireOnce)
{
	ASSERT_EQ(probe(), 0);
	if (is_hpet_enabled())
		GTEST_SKIP() << "the HPET emulates the interrupts";
	chip_.regs[RTC_CONTROL] = RTC_24H | RTC_AIE | RTC_UIE;
	rtc->irq_data = 0;

	// An update and an alarm: both reported, and the alarm switched off.
	chip_.regs[RTC_INTR_FLAGS] = RTC_IRQF | RTC_AF | RTC_UF;
	EXPECT_EQ(interrupt(), IRQ_HANDLED);
	EXPECT_EQ(rtc->irq_data, 0x100ul | RTC_IRQF | RTC_AF | RTC_UF);
	EXPECT_FALSE(chip_.regs[RTC_CONTROL] & RTC_AIE);
	EXPECT_TRUE(chip_.regs[RTC_CONTROL] & RTC_UIE);

	// A periodic flag with PIE off is not this driver's to report.
	rtc->irq_data = 0;
	chip_.regs[RTC_INTR_FLAGS] = RTC_IRQF | RTC_PF;
	EXPECT_EQ(interrupt(), IRQ_NONE);
	EXPECT_EQ(rtc->irq_data, 0ul);
}

TEST_F(RtcCmos, NvramKeepsTheFirmwaresRegisters)
{
	probe_setup s;
	s.board_info = true;
	s.day_alarm = 0x20;
	s.century = 0x32;
	ASSERT_EQ(probe(s), 0);
	bin_attribute *nv = nvram();
	ASSERT_NE(nv, nullptr);
	chip_.regs[0x20] = 0x15;
	chip_.regs[0x32] = 0x20;

	char data[40];
	memset(data, 0xa5, sizeof(data));
	// From offset 0x10 (index 0x1e) over the day-alarm register at index 0x20.
	EXPECT_EQ(nv->write(&pdev->dev.kobj, nv, data, 0x10, 8), 8);
	EXPECT_EQ(chip_.regs[0x1e], 0xa5);
	EXPECT_EQ(chip_.regs[0x20], 0x15);
	EXPECT_EQ(chip_.regs[0x25], 0xa5);
	EXPECT_EQ(nv->write(&pdev->dev.kobj, nv, data, 0x32 - RTC_NVRAM_START, 1), 1);
	EXPECT_EQ(chip_.regs[0x32], 0x20);

	char back[8] = {};
	EXPECT_EQ(nv->read(&pdev->dev.kobj, nv, back, 0x10, 8), 8);
	EXPECT_EQ((uint8_t)back[2], 0x15);
	// The end: clipped, then nothing; writing past it is refused; a negative offset is bad.
	EXPECT_EQ(nv->read(&pdev->dev.kobj, nv, back, 110, 8), 4);
	EXPECT_EQ(nv->read(&pdev->dev.kobj, nv, back, 114, 8), 0);
	EXPECT_EQ(nv->write(&pdev->dev.kobj, nv, data, 112, 8), 2);
	EXPECT_EQ(nv->write(&pdev->dev.kobj, nv, data, 114, 1), -EFBIG);
	EXPECT_EQ(nv->read(&pdev->dev.kobj, nv, back, -1, 1), -EINVAL);
	EXPECT_EQ(nv->write(&pdev->dev.kobj, nv, data, -1, 1), -EINVAL);
}

TEST_F(RtcCmos, NvramSecondBank)
{
	probe_setup four;
	four.last_port = 0x73;
	ASSERT_EQ(probe(four), 0);
	bin_attribute *nv = nvram();
	ASSERT_NE(nv, nullptr);
	char data[4] = {1, 2, 3, 4};
	// Offsets 112-115 are indexes 126-129: two bytes in each bank.
	EXPECT_EQ(nv->write(&pdev->dev.kobj, nv, data, 112, 4), 4);
	EXPECT_EQ(chip_.regs[126], 1);
	EXPECT_EQ(chip_.regs[127], 2);
	EXPECT_EQ(chip_.bank2[0], 3);
	EXPECT_EQ(chip_.bank2[1], 4);
	char back[4] = {};
	EXPECT_EQ(nv->read(&pdev->dev.kobj, nv, back, 112, 4), 4);
	EXPECT_EQ(memcmp(back, data, 4), 0);
}

}  // namespace
