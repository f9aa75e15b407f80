// The power-management timer's entries in the PCI quirk table: chipsets known or suspected to
// latch the counter badly switch the clock source to the verified read.
#include <gtest/gtest.h>

#include <string>

#include "host_kernel.h"

#include <quorv/acpi_pmtmr.h>
#include <quorv/pci.h>

namespace {

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

// Chipsets known or suspected to latch the counter badly get the verified read, unless the
// user vouches for the timer; the early PCI fix-ups decide it.
TEST(PmTimerQuirk, BadChipsetsTakeTheVerifiedRead)
{
	struct {
		u16 vendor, device;
		u8 revision;
		int good;
		const char *message;  // null: the timer is left alone
	} cases[] = {
		{0x8086, 0x7113, 0x01, 0, "* Found PM-Timer Bug on the chipset. Due to workarounds for a bug,\n"},
		{0x8086, 0x7113, 0x03, 0, nullptr},
		{0x8086, 0x24c0, 0x02, 0, "* The chipset may have PM-Timer Bug. Due to workarounds for a bug,\n"},
		{0x1166, 0x0009, 0x00, 0, "<4>* this bug, please use \"acpi_pm_good\" to disable the workaround\n"},
		{0x1166, 0x0009, 0x00, 1, nullptr},
	};
	clocksource saved = clocksource_acpi_pm;
	int saved_good = acpi_pm_good;
	for (auto &c : cases) {
		SCOPED_TRACE(c.device);
		host_log_clear();
		acpi_pm_good = c.good;
		pci_dev dev{};
		dev.vendor = c.vendor;
		dev.device = c.device;
		dev.revision = c.revision;
		pci_fixup_device(pci_fixup_early, &dev);
		if (c.message) {
			EXPECT_TRUE(logged(c.message)) << host_log();
			EXPECT_EQ(clocksource_acpi_pm.read, acpi_pm_read_slow);
			EXPECT_EQ(clocksource_acpi_pm.rating, 120);
		} else {
			EXPECT_EQ(clocksource_acpi_pm.read, saved.read);
			EXPECT_EQ(clocksource_acpi_pm.rating, saved.rating);
			EXPECT_FALSE(logged("PM-Timer"));
		}
		clocksource_acpi_pm.read = saved.read;
		clocksource_acpi_pm.rating = saved.rating;
	}
	acpi_pm_good = saved_good;
}

}  // namespace
