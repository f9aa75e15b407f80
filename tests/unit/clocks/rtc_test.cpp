// The CMOS clock against a simulated chip: the index/data port pair, the BCD date read at
// boot, the minutes-and-seconds update with its half-hour rule, and crafted register values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/time.h>
#include <quorv/spinlock.h>
#include <quorv/acpi/kit_tables.h>

namespace {

struct cmos_chip {
	uint8_t regs[128] = {};
	int index = 0;
	int uip_reads = 0;  // reads of status A that still report an update in progress
	std::vector<std::pair<int, uint8_t>> writes;
	bool rtc_lock_held_at_write = false;  // at the last data write
};
cmos_chip *chip;

class cmos : public ::testing::Test {
protected:
	void SetUp() override
	{
		chip = &chip_;
		host_io_register(0x70, 2, [](int port, int) -> uint32_t {
			if (port == 0x70)
				return 0xff;
			if (chip->index == 0x0a && chip->uip_reads > 0) {
				chip->uip_reads--;
				return chip->regs[0x0a] | 0x80;
			}
			return chip->regs[chip->index & 0x7f];
		}, [](int port, int, uint32_t v) {
			if (port == 0x70) {
				chip->index = v & 0x7f;
				return;
			}
			chip->regs[chip->index] = (uint8_t)v;
			chip->writes.push_back({chip->index, (uint8_t)v});
			chip->rtc_lock_held_at_write = spin_is_locked(&rtc_lock);
		});
	}
	void TearDown() override { chip = nullptr; }

	void set_date(uint8_t year, uint8_t mon, uint8_t day, uint8_t hour, uint8_t min, uint8_t sec)
	{
		chip_.regs[9] = year;
		chip_.regs[8] = mon;
		chip_.regs[7] = day;
		chip_.regs[4] = hour;
		chip_.regs[2] = min;
		chip_.regs[0] = sec;
	}

	cmos_chip chip_;
};

TEST_F(cmos, RegisterAccessSelectsThenTransfersAndReleasesTheLock)
{
	chip_.regs[0x0e] = 0x5a;
	host_io_reset();
	SetUp();
	EXPECT_EQ(rtc_cmos_read(0x0e), 0x5a);
	rtc_cmos_write(0x33, 0x0f);
	EXPECT_EQ(chip_.regs[0x0f], 0x33);
	auto log = host_io_log();
	ASSERT_EQ(log.size(), 4u);
	EXPECT_EQ(log[0], (host_io_access{true, 0x70, 1, 0x0e}));
	EXPECT_EQ(log[1].port, 0x71);
	EXPECT_EQ(log[2], (host_io_access{true, 0x70, 1, 0x0f}));
	EXPECT_EQ(log[3], (host_io_access{true, 0x71, 1, 0x33}));
	EXPECT_EQ(cmos_lock, 0u);
}

TEST_F(cmos, BootTimeIsReadAsBcd)
{
	struct {
		uint8_t year, mon, day, hour, min, sec;
		unsigned long expected;
	} cases[] = {
		{0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 951868800},   // 2000-03-01
		{0x26, 0x12, 0x14, 0x12, 0x34, 0x56, 1797251696},  // 2026-12-14 12:34:56
		{0x24, 0x02, 0x29, 0x23, 0x59, 0x59, 1709251199},  // a leap day's last second
	};
	for (auto &c : cases) {
		set_date(c.year, c.mon, c.day, c.hour, c.min, c.sec);
		EXPECT_EQ(mach_get_cmos_time(), c.expected);
	}
}

// The FADT names the century register from revision 3 on; an index past the first bank would
// also mask NMIs through the index port, and is not used.
TEST_F(cmos, CenturyFromTheRegisterTheFadtNames)
{
	struct {
		const char *what;
		uint8_t revision, index;
		unsigned long expected;
		const char *line;
	} cases[] = {
		{"revision 3 names 0x32", 3, 0x32, 946598400, "<6>Extended CMOS year: 1900\n"},  // 1999-12-31
		{"revision 2: none", 2, 0x32, 4102358400, ""},                                  // 2099-12-31
		{"no index", 3, 0, 4102358400, ""},
		{"index past the first bank", 3, 0xb2, 4102358400, ""},
	};
	set_date(0x99, 0x12, 0x31, 0x00, 0x00, 0x00);
	chip_.regs[0x32] = 0x19;
	for (auto &c : cases) {
		acpi_gbl_FADT.header.revision = c.revision;
		acpi_gbl_FADT.century = c.index;
		host_log_clear();
		EXPECT_EQ(mach_get_cmos_time(), c.expected) << c.what;
		EXPECT_EQ(host_log(), c.line) << c.what;
	}
	acpi_gbl_FADT = {};
}

TEST_F(cmos, WaitsForAnUpdateToEndButNotForEver)
{
	set_date(0x00, 0x03, 0x01, 0x00, 0x00, 0x00);
	chip_.uip_reads = 5;
	EXPECT_EQ(mach_get_cmos_time(), 951868800u);
	EXPECT_EQ(chip_.uip_reads, 0);

	// A status register stuck at "update in progress": the time is still read.
	chip_.uip_reads = 1 << 30;
	EXPECT_EQ(mach_get_cmos_time(), 951868800u);
}

TEST_F(cmos, BinaryModeWarnsButStillReadsBcd)
{
	set_date(0x00, 0x03, 0x01, 0x00, 0x00, 0x00);
	chip_.regs[0x0b] = 0x04;
	int before = host_warnings();
	EXPECT_EQ(mach_get_cmos_time(), 951868800u);
	// A one-time warning: at most one per run, whatever the test order.
	EXPECT_LE(host_warnings() - before, 1);
}

TEST_F(cmos, CraftedRegistersNeverCrash)
{
	for (uint8_t v : {0x00, 0x99, 0xff, 0x7f, 0x13, 0x32}) {
		set_date(v, v, v, v, v, v);
		mach_get_cmos_time();
	}
}

TEST_F(cmos, MinutesAndSecondsWrittenBackWithinTheHalfHour)
{
	struct {
		uint8_t cmos_min;
		unsigned long now;
		int result;
		uint8_t min, sec;  // written, BCD
	} cases[] = {
		// 1,000,000,000 s is minute 46, second 40; CMOS 16 is a half-hour zone away.
		{0x16, 1000000000, 0, 0x16, 0x40},
		{0x46, 1000000000, 0, 0x46, 0x40},
		{0x40, 1000000000, 0, 0x46, 0x40},
	};
	for (auto &c : cases) {
		memset(chip_.regs, 0, sizeof(chip_.regs));
		chip_.regs[0x0a] = 0x26;
		chip_.regs[0x0b] = 0x02;
		chip_.regs[2] = c.cmos_min;
		EXPECT_EQ(mach_set_rtc_mmss(c.now), c.result);
		EXPECT_EQ(chip_.regs[2], c.min) << (int)c.cmos_min;
		EXPECT_EQ(chip_.regs[0], c.sec) << (int)c.cmos_min;
		// Control and divider restored, control first.
		EXPECT_EQ(chip_.regs[0x0b], 0x02);
		EXPECT_EQ(chip_.regs[0x0a], 0x26);
		ASSERT_GE(chip_.writes.size(), 2u);
		EXPECT_EQ(chip_.writes[chip_.writes.size() - 2].first, 0x0b);
		EXPECT_EQ(chip_.writes.back().first, 0x0a);
		chip_.writes.clear();
	}
}

TEST_F(cmos, FarOffClockIsLeftAlone)
{
	chip_.regs[0x0a] = 0x26;
	chip_.regs[0x0b] = 0x02;
	chip_.regs[2] = 0x59;  // minute 59 while the time says minute 1: 58 apart
	chip_.regs[0] = 0x11;
	host_log_clear();
	EXPECT_EQ(mach_set_rtc_mmss(1000000000 + 15 * 60), -1);
	EXPECT_EQ(chip_.regs[2], 0x59);
	EXPECT_EQ(chip_.regs[0], 0x11);
	EXPECT_NE(host_log().find("<4>set_rtc_mmss: can't update from 59 to 1\n"), std::string::npos)
		<< host_log();
	EXPECT_EQ(chip_.regs[0x0b], 0x02);
	EXPECT_EQ(chip_.regs[0x0a], 0x26);
}

// The restart's shutdown status: under rtc_lock when it is free, and still written (not hung)
// when a CPU stopped while holding it.
TEST_F(cmos, RestartStatusTakesTheLockButDoesNotWaitForEver)
{
	for (bool held_elsewhere : {false, true}) {
		SCOPED_TRACE(held_elsewhere ? "lock held elsewhere" : "lock free");
		host_io_reset();
		SetUp();
		chip_.regs[0x0f] = 0x0a;
		if (held_elsewhere)
			spin_lock(&rtc_lock);

		cmos_write_restart_status(0x00);

		EXPECT_EQ(chip_.regs[0x0f], 0x00);
		EXPECT_TRUE(chip_.rtc_lock_held_at_write);
		auto log = host_io_log();
		ASSERT_EQ(log.size(), 2u);
		EXPECT_EQ(log[0], (host_io_access{true, 0x70, 1, 0x8f}));  // NMI off while selected
		EXPECT_EQ(spin_is_locked(&rtc_lock), held_elsewhere ? 1 : 0);
		if (held_elsewhere)
			spin_unlock(&rtc_lock);
	}
}

}  // namespace
