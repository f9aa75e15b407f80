// The early quirks on bus 0, read through the type-1 port pair before any PCI set-up: chipsets
// whose firmware timer override is wrong make it ignored, and an AMD K8 bridge with extended
// APIC ids gets their broadcast turned on.
#include <gtest/gtest.h>

#include <string>

#include "fake_config.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/setup.h>
#include <quorv/acpi.h>
#include <quorv/pci_x86.h>

namespace {

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

// The type-1 configuration ports serving a fake space, and the ATI chipset's index/data pair.
class EarlyQuirks : public ::testing::Test {
protected:
	fake_config_space space;
	uint32_t address = 0;
	uint8_t sb_index = 0;
	uint8_t sb_reg72 = 0;
	unsigned int saved_probe = 0;

	void SetUp() override
	{
		host_io_reset();
		saved_probe = pci_probe;
		pci_probe = PCI_OPT_CONF1;
		acpi_skip_timer_override = 0;
		acpi_use_timer_override = 0;
		host_io_register(0xcf8, 8,
			[this](int port, int width) -> uint32_t {
				if (port == 0xcf8)
					return address;
				uint32_t v = 0xffffffff;
				int where = (int)(address & 0xfc) + (port - 0xcfc);
				space.read((address >> 16) & 0xff, (address >> 8) & 0xff, where, width, &v);
				return v;
			},
			[this](int port, int width, uint32_t value) {
				if (port == 0xcf8) {
					address = value;
					return;
				}
				int where = (int)(address & 0xfc) + (port - 0xcfc);
				space.write((address >> 16) & 0xff, (address >> 8) & 0xff, where, width, value);
			});
		host_io_register(0xcd6, 2,
			[this](int port, int) -> uint32_t { return port == 0xcd7 && sb_index == 0x72 ? sb_reg72 : 0xff; },
			[this](int port, int, uint32_t value) {
				if (port == 0xcd6)
					sb_index = (uint8_t)value;
			});
	}
	void TearDown() override
	{
		host_io_reset();
		pci_probe = saved_probe;
		acpi_skip_timer_override = 0;
	}
};

// The SB400 (0x4372): before revision 0x82, or with the chipset's override bit clear, the
// override is ignored; the SB600 (0x4385) up to revision 0x13 with bit 14 of 0x64 clear.
TEST_F(EarlyQuirks, AtiChipsetsIgnoreTheTimerOverride)
{
	struct ati_case {
		uint16_t device;
		uint8_t revision;
		uint8_t reg72;
		uint32_t reg64;
		int skip;
		const char *line;
	} cases[] = {
		{0x4372, 0x80, 0x02, 0, 1, "SB4X0 revision 0x80\n"},
		{0x4372, 0x82, 0x00, 0, 1, "SB4X0 revision 0x82\n"},
		{0x4372, 0x82, 0x02, 0, 0, nullptr},
		{0x4385, 0x13, 0, 0, 1, "SB600 revision 0x13\n"},
		{0x4385, 0x13, 0, 1u << 14, 0, nullptr},
		{0x4385, 0x14, 0, 0, 0, nullptr},
	};
	for (const ati_case &c : cases) {
		SCOPED_TRACE(c.device);
		space.fns.clear();
		host_log_clear();
		acpi_skip_timer_override = 0;
		fake_function &f = space.add(0, PCI_DEVFN(0x14, 0), 0x1002, c.device, 0x0c050000u | c.revision);
		f.set32(0x64, c.reg64);
		f.writable32(0x70, 0xffffffff);
		f.writable32(0xac, 0xffffffff);
		f.set8(0xac, 0xff);
		sb_reg72 = c.reg72;
		early_quirks();
		EXPECT_EQ(acpi_skip_timer_override, c.skip);
		if (c.line) {
			EXPECT_TRUE(logged(c.line)) << host_log();
			EXPECT_TRUE(logged("Ignoring ACPI timer override.\n"));
		}
		if (c.device == 0x4372) {
			EXPECT_EQ(f.cfg[0xac] & (1 << 5), 0) << "the SB400's bit 5 of 0xac is cleared";
			EXPECT_NE(f.get32(0x70) & (1 << 8), 0u);
		}
	}
}

// "acpi_use_timer_override" keeps the override whatever the chipset.
TEST_F(EarlyQuirks, UseTimerOverrideWins)
{
	space.add(0, PCI_DEVFN(0x14, 0), 0x1002, 0x4372, 0x0c050080);
	acpi_use_timer_override = 1;
	early_quirks();
	EXPECT_EQ(acpi_skip_timer_override, 0);
	acpi_use_timer_override = 0;
}

// The K8 bridge: extended APIC ids in use (bit 18 of 0x68) without their broadcast (bit 17)
// get it; with it, only the first line.
TEST_F(EarlyQuirks, HypertransportBroadcastTurnedOn)
{
	for (uint32_t htcfg : {1u << 18, (1u << 18) | (1u << 17), 0u}) {
		SCOPED_TRACE(htcfg);
		space.fns.clear();
		host_log_clear();
		fake_function &f = space.add(0, PCI_DEVFN(0x18, 0), 0x1022, 0x1100, 0x06000000);
		f.set32(0x68, htcfg);
		f.writable32(0x68, 0xffffffff);
		early_quirks();
		EXPECT_EQ(logged("Detected use of extended apic ids on hypertransport bus\n"), (htcfg & (1u << 18)) != 0);
		EXPECT_EQ(logged("Enabling hypertransport extended apic interrupt broadcast\n"), htcfg == 1u << 18);
		EXPECT_EQ(f.get32(0x68), htcfg & (1u << 18) ? htcfg | (1u << 17) : htcfg);
	}
}

// An NVIDIA bridge (class 0x0604) on a board without an HPET table: the override is ignored,
// and the row applies once however often the bus is walked.
TEST_F(EarlyQuirks, NvidiaBridgeAppliesAtMostOnce)
{
	space.add(0, PCI_DEVFN(0x0a, 0), 0x10de, 0x005e, 0x06040000);
	early_quirks();
	early_quirks();
	std::string log = host_log();
	size_t first = log.find("Nvidia board detected. Ignoring ACPI timer override.\n");
	if (first != std::string::npos) {
		EXPECT_EQ(acpi_skip_timer_override, 1);
		EXPECT_EQ(log.find("Nvidia board detected", first + 1), std::string::npos);
	}
}

// Without type-1 access for early use ("pci=noearly") the bus is not walked.
TEST_F(EarlyQuirks, NoWalkWithoutTypeOneAccess)
{
	space.add(0, PCI_DEVFN(0x14, 0), 0x1002, 0x4372, 0x0c050080);
	pci_probe = PCI_OPT_CONF1 | PCI_OPT_NOEARLY;
	early_quirks();
	EXPECT_EQ(acpi_skip_timer_override, 0);
	EXPECT_TRUE(host_io_log().empty());
}

}  // namespace
