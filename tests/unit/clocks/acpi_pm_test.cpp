// The ACPI PM timer against a simulated counter port: the verified read, the boot checks
// (forward motion, wrap, rate within 5 % against PIT channel 2) and "pmtmr=".
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "fake_clocks.h"
#include "host_kernel.h"
#include "ioport_host.h"
#include "irq0_line_host.h"

#include <quorv/acpi_pmtmr.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>

namespace {

constexpr int pm_port = 0xb008;

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

// The counter moves `step` per read; the first poll of port 0x61 for channel 2's end (its
// second read: the first one sets the gate) moves it by `jump` more, so the rate check sees
// 30 ms as step + jump counts.
struct pm_chip {
	uint32_t value = 0x1000;
	uint32_t step = 1;
	uint32_t jump = 107385 - 1;
	int port61_reads = 0;
	std::deque<uint32_t> script;  // values read before the counter model takes over
};
pm_chip *pm;

class acpi_pm : public ::testing::Test {
protected:
	void SetUp() override
	{
		pm = &chip_;
		pmtmr_ioport = pm_port;
		clocksource_acpi_pm.read = acpi_pm_read;
		fake_clocks::reset_registrations();
		host_io_register(pm_port, 4, [](int, int) -> uint32_t {
			if (!pm->script.empty()) {
				uint32_t v = pm->script.front();
				pm->script.pop_front();
				return v;
			}
			uint32_t v = pm->value;
			pm->value = (pm->value + pm->step) & 0xffffff;
			return v | 0xff000000;  // the top byte is not part of the counter
		}, nullptr);
		host_io_register(0x61, 1, [](int, int) -> uint32_t {
			if (++pm->port61_reads == 2)
				pm->value = (pm->value + pm->jump) & 0xffffff;
			return 0x20;
		}, [](int, int, uint32_t) {});
	}
	void TearDown() override
	{
		pmtmr_ioport = 0;
		acpi_pm_good = 0;
		pm = nullptr;
	}
	pm_chip chip_;
};

TEST_F(acpi_pm, VerifiedReadRetriesOutOfOrderTriples)
{
	// 0x10, 0x5, 0x12: the first read lies between the others the wrong way round.
	chip_.script = {0x10, 0x5, 0x12, 0x20, 0x21, 0x22};
	EXPECT_EQ(acpi_pm_read_verified(), 0x21u);
	EXPECT_TRUE(chip_.script.empty());
}

TEST_F(acpi_pm, NoPortNoClockSource)
{
	pmtmr_ioport = 0;
	EXPECT_EQ(init_acpi_pm_clocksource(), -ENODEV);
	EXPECT_FALSE(fake_clocks::is_registered(&clocksource_acpi_pm));
}

TEST_F(acpi_pm, GoodTimerIsRegistered)
{
	EXPECT_EQ(init_acpi_pm_clocksource(), 0);
	EXPECT_TRUE(fake_clocks::is_registered(&clocksource_acpi_pm));
	EXPECT_EQ(clocksource_acpi_pm.mult, 1171742219u);
	EXPECT_EQ(acpi_pm_read(&clocksource_acpi_pm) >> 24, 0u);
}

TEST_F(acpi_pm, WrapPassesTheMonotonicityCheck)
{
	chip_.value = 0xfffff0;
	chip_.step = 0x10;
	chip_.jump = 107385 - 0x10;
	EXPECT_EQ(init_acpi_pm_clocksource(), 0);
}

TEST_F(acpi_pm, StuckOrBackwardsTimerIsRefused)
{
	chip_.step = 0;
	EXPECT_EQ(init_acpi_pm_clocksource(), -ENODEV);
	EXPECT_TRUE(logged("<6>PM-Timer failed consistency check  (0x0x1000) - aborting.\n")) << host_log();

	host_log_clear();
	chip_.value = 0x5000;
	chip_.step = (uint32_t)-0x100 & 0xffffff;
	EXPECT_EQ(init_acpi_pm_clocksource(), -EINVAL);
	EXPECT_TRUE(logged("<6>PM-Timer had inconsistent results: 0x0x5000, 0x0x4f00 - aborting.\n")) << host_log();
	EXPECT_FALSE(fake_clocks::is_registered(&clocksource_acpi_pm));
}

TEST_F(acpi_pm, RateMustBeWithinFivePercent)
{
	struct {
		uint32_t delta;
		int result;
		const char *message;
	} cases[] = {
		{102014, -ENODEV, "<6>PM-Timer running at invalid rate: 94% of normal - aborting.\n"},
		{102015, 0, nullptr},
		{112754, 0, nullptr},
		{112755, -ENODEV, "<6>PM-Timer running at invalid rate: 105% of normal - aborting.\n"},
	};
	for (auto &c : cases) {
		host_log_clear();
		chip_ = pm_chip{};
		chip_.jump = c.delta - 1;
		EXPECT_EQ(init_acpi_pm_clocksource(), c.result) << c.delta;
		if (c.message) {
			EXPECT_TRUE(logged(c.message)) << c.delta << ": " << host_log();
		}
	}
}

TEST_F(acpi_pm, PortOptionTable)
{
	struct {
		const char *line;
		u32 port;
	} cases[] = {
		{"pmtmr=0x1808", 0x1808}, {"pmtmr=1808", 0x1808}, {"pmtmr=zz", 0x0b008},
		{"pmtmr=", 0x0b008},      {"pmtmr=12g", 0x0b008}, {"pmtmr=0x123456", 0x0b008},
	};
	for (auto &c : cases) {
		pmtmr_ioport = pm_port;
		char line[64];
		snprintf(line, sizeof(line), "%s", c.line);
		parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
		EXPECT_EQ(pmtmr_ioport, c.port) << c.line;
	}
	host_log_clear();
	char line[] = "pmtmr=0x1808";
	parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
	EXPECT_TRUE(logged("<6>PMTMR IOPort override: 0xb008 -> 0x1808\n")) << host_log();

	char good[] = "acpi_pm_good";
	parse_args("Booting kernel", good, nullptr, 0, unknown_bootoption);
	EXPECT_EQ(acpi_pm_good, 1);
}

}  // namespace
