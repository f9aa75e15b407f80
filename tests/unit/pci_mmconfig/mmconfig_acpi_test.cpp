// The MCFG area checked in the late call against the system board devices' current resources,
// with QEMU's q35 namespace loaded (its PNP0C01 device holds 0xb0000000-0xbfffffff): an area it
// holds is taken, one it holds only half of is cut, one it misses falls back to the memory map.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"
#include "kit_fixture.h"

#include <asm/e820.h>
#include <quorv/acpi/tables.h>
#include <quorv/pci_x86.h>
#include <quorv/slab.h>

#include <string>
#include <vector>

namespace {

int raw_read(unsigned int, unsigned int, unsigned int, int, int, u32 *val)
{
	*val = 0xffffffff;
	return 0;
}
int raw_write(unsigned int, unsigned int, unsigned int, int, int, u32) { return 0; }
const pci_raw_ops fake_raw_ops = {raw_read, raw_write};

struct expectation {
	u64 address;
	u8 end_bus;      // as given
	bool kept;
	u8 kept_end;     // the end bus afterwards
	const char *log;  // a line the check prints
	bool bios_bug;
};

TEST(MmconfigAcpi, SystemBoardResourcesDecideBeforeTheMemoryMap)
{
	const expectation cases[] = {
		{0xb0000000, 255, true, 255, "PCI: MCFG area at b0000000 reserved in ACPI motherboard resources", false},
		{0xb8000000, 255, true, 127, "PCI: updated MCFG configuration 0: base b8000000 segment 0 buses 0 - 127", false},
		{0xe0000000, 63, true, 63, "PCI: MCFG area at e0000000 reserved in E820", true},
		{0xf0000000, 63, false, 0, "PCI: Not using MMCONFIG.", true},
	};
	for (const auto &c : cases) {
		host_reset();
		kit_reset();
		std::vector<u8> dsdt = kit_table_body("qemu-q35-dsdt.dat");
		ASSERT_FALSE(dsdt.empty());
		ASSERT_EQ(kit_load_body(dsdt), AE_OK);
		e820map saved_e820 = e820;
		e820.nr_map = 0;
		e820_add_region(0xe0000000, 0x4000000, E820_RESERVED);
		const pci_raw_ops *saved_ops = raw_pci_ops;
		raw_pci_ops = &fake_raw_ops;
		pci_mmcfg_config_num = 1;
		pci_mmcfg_config = static_cast<acpi_mcfg_allocation *>(kzalloc(32, GFP_KERNEL));
		pci_mmcfg_config[0].address = c.address;
		pci_mmcfg_config[0].end_bus_number = c.end_bus;

		pci_mmcfg_reject_broken(0);
		EXPECT_NE(host_log().find(c.log), std::string::npos) << host_log();
		EXPECT_EQ(host_log().find("BIOS Bug: MCFG area") != std::string::npos, c.bios_bug) << host_log();
		EXPECT_EQ(pci_mmcfg_config_num == 1, c.kept) << std::hex << c.address;
		if (c.kept) {
			EXPECT_EQ(pci_mmcfg_config[0].end_bus_number, c.kept_end);
		}

		kfree(pci_mmcfg_config);
		pci_mmcfg_config = nullptr;
		pci_mmcfg_config_num = 0;
		raw_pci_ops = saved_ops;
		e820 = saved_e820;
	}
	kit_reset();
}

}  // namespace
