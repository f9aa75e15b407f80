// EFI start-up on the simulated firmware: what efi_init reads and prints, the e820 entries
// "add_efi_memmap" adds, the clock through GetTime and SetTime, the switch to virtual mode and
// the calls after it, and each failure the firmware's data can cause.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "early_ioremap_host.h"
#include "efi_phys_host.h"
#include "efisim.h"
#include "host_kernel.h"

#include <asm/e820.h>
#include <asm/efi.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <quorv/init.h>
#include <quorv/time.h>

namespace {

// No host memory has these physical addresses: mappings of them fail.
constexpr u32 unmapped = 0xfffff000;

const efi_record efi_at_start = efi;
const x86_platform_ops platform_at_start = x86_platform;

class efi_boot : public testing::Test {
protected:
	efisim fw;
	u8 ram[8 * 4096] __attribute__((aligned(4096)));

	void SetUp() override
	{
		efi = efi_at_start;
		x86_platform = platform_at_start;
		memmap = {};
		efi_phys = {};
		efi_enabled = 1;
		add_efi_memmap = 0;
		reboot_type = BOOT_KBD;
		host_efi_phys() = {};
		memset(&boot_params, 0, sizeof(boot_params));
		host_early_ioremap().window_lo = 0;
		host_early_ioremap().window_hi = unmapped;
		memset(early_res, 0, sizeof(early_res));
		// All of the firmware's memory in the direct mapping unless a test says otherwise.
		max_low_pfn_mapped = 0x100000;
	}

	void TearDown() override
	{
		efi = efi_at_start;
		x86_platform = platform_at_start;
		reboot_type = BOOT_KBD;
		efi_enabled = 0;
		add_efi_memmap = 0;
		memmap = {};
		max_low_pfn_mapped = 0;
		memset(early_res, 0, sizeof(early_res));
	}

	u32 ram_phys(unsigned page = 0) const { return (u32)host_phys_of(ram) + page * 4096; }

	void boot()
	{
		fw.hand_over(&boot_params);
		efi_reserve_early();
		efi_init();
	}
};

TEST_F(efi_boot, TheFirmwareTablesAndMapAreReadAndPrinted)
{
	fw.add_table(ACPI_20_TABLE_GUID, 0xe0000);
	fw.add_table({0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 0x1000);  // unknown: ignored
	fw.add_table(SMBIOS_TABLE_GUID, 0xf0010);
	fw.add_table(ACPI_TABLE_GUID, 0xe0040);
	fw.add_desc(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x300, EFI_MEMORY_WB);
	boot();

	std::string log = host_log();
	EXPECT_NE(log.find("EFI v2.70 by EDK II \n"), std::string::npos) << log;
	EXPECT_NE(log.find(" ACPI 2.0=0xe0000  SMBIOS=0xf0010  ACPI=0xe0040 \n"), std::string::npos) << log;
	EXPECT_EQ(log.find("0x1000 "), std::string::npos) << log;
	EXPECT_NE(log.find("EFI: mem01: type=7, attr=0x8, range=[0x0000000000100000-0x0000000000400000) (3MB)\n"),
		  std::string::npos)
		<< log;
	EXPECT_EQ(efi.acpi20, 0xe0000UL);
	EXPECT_EQ(efi.smbios, 0xf0010UL);
	EXPECT_EQ(efi.mps, EFI_INVALID_TABLE_ADDR);
	EXPECT_EQ(memmap.nr_map, 2);
	EXPECT_EQ(x86_platform.get_wallclock, efi_get_time);
	EXPECT_EQ(x86_platform.set_wallclock, efi_set_rtc_mmss);
	EXPECT_EQ(reboot_type, BOOT_EFI);
	EXPECT_EQ(efi_mem_type(0x200000), (u32)EFI_CONVENTIONAL_MEMORY);
	EXPECT_EQ(efi_mem_attributes(0x3fffff), EFI_MEMORY_WB);
	EXPECT_EQ(efi_mem_type(0x400000), 0u);
	// The map stays out of the allocators.
	bool reserved = false;
	for (const auto &r : early_res)
		reserved |= !strcmp(r.name, "EFI memmap") && r.start == boot_params.efi_info.efi_memmap;
	EXPECT_TRUE(reserved);
}

TEST_F(efi_boot, AVendorNameIsCutTo99Characters)
{
	fw.set_vendor(std::string(99, 'v') + "TAIL");
	boot();
	EXPECT_NE(host_log().find("by " + std::string(99, 'v') + " \n"), std::string::npos) << host_log();
}

// Each piece of firmware data that cannot be read: its message, and start-up goes on with
// what is known.
TEST_F(efi_boot, EachUnreadablePartIsReportedAndTheRestIsUsed)
{
	struct row {
		const char *what;
		void (*spoil)(efisim &, struct boot_params &);
		const char *message;
		bool runtime;  // the clock and reset still go to the firmware
	} rows[] = {
		{"system table", [](efisim &, struct boot_params &bp) { bp.efi_info.efi_systab = unmapped; },
		 "<3>Couldn't map the EFI system table!\n", false},
		{"vendor", [](efisim &f, struct boot_params &) { f.systab.fw_vendor = unmapped; },
		 "<3>EFI: Could not map the firmware vendor!\n", true},
		{"config tables", [](efisim &f, struct boot_params &) { f.systab.tables = unmapped, f.systab.nr_tables = 2; },
		 "<3>Could not map EFI Configuration Table!\n", true},
		{"runtime table", [](efisim &f, struct boot_params &) { f.systab.runtime = unmapped; },
		 "<3>Could not map the EFI runtime service table!\n", false},
		{"memory map", [](efisim &, struct boot_params &bp) { bp.efi_info.efi_memmap = unmapped; },
		 "<3>Could not map the EFI memory map!\n", true},
		{"signature", [](efisim &f, struct boot_params &) { f.systab.hdr.signature ^= 1; },
		 "<3>EFI system table signature incorrect!\n", true},
		{"version", [](efisim &f, struct boot_params &) { f.systab.hdr.revision = 0x63; },
		 "<3>Warning: EFI system table version 0.99, expected 1.00 or greater!\n", true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		SetUp();
		efisim f;
		f.hand_over(&boot_params);
		r.spoil(f, boot_params);
		host_log_clear();
		host_early_ioremap().live = 0;
		efi_reserve_early();
		efi_init();
		EXPECT_NE(host_log().find(r.message), std::string::npos) << host_log();
		EXPECT_EQ(reboot_type == BOOT_EFI, r.runtime);
		EXPECT_EQ(x86_platform.get_wallclock == efi_get_time, r.runtime);
		EXPECT_EQ(host_early_ioremap().live, memmap.map ? 1 : 0);
	}
	EXPECT_NE(host_log().find("EFI v0.99 by EDK II"), std::string::npos);
}

TEST_F(efi_boot, ADescriptorStrideOtherThanTheKernelsIsFollowed)
{
	efisim wide;
	wide.map.clear();
	wide.desc_size = 48;
	wide.add_desc(EFI_CONVENTIONAL_MEMORY, 0x100000, 16, EFI_MEMORY_WB);
	wide.add_desc(EFI_ACPI_MEMORY_NVS, 0x200000, 1, 0);
	wide.hand_over(&boot_params);
	efi_reserve_early();
	efi_init();
	std::string log = host_log();
	EXPECT_NE(log.find("<4>Kernel-defined memdesc doesn't match the one from EFI!\n"), std::string::npos);
	EXPECT_NE(log.find("mem01: type=10, attr=0x0, range=[0x0000000000200000-0x0000000000201000) (0MB)"),
		  std::string::npos)
		<< log;
	EXPECT_EQ(efi_mem_type(0x200800), (u32)EFI_ACPI_MEMORY_NVS);
}

// A stride too short for a descriptor would read past the map: no descriptor is read.
TEST_F(efi_boot, ADescriptorStrideTooShortGivesAnEmptyMap)
{
	efisim narrow;
	narrow.desc_size = 24;
	narrow.map.assign(96, 0xff);
	narrow.hand_over(&boot_params);
	efi_reserve_early();
	efi_init();
	EXPECT_EQ(memmap.nr_map, 0);
	EXPECT_EQ(efi_mem_type(0xffffffff), 0u);
}

TEST_F(efi_boot, AddEfiMemmapTurnsDescriptorsIntoE820Entries)
{
	char line[] = "add_efi_memmap";
	parse_early_options(line);
	e820.nr_map = 0;
	fw.map.clear();
	fw.add_desc(EFI_BOOT_SERVICES_DATA, 0x100000, 0x100, EFI_MEMORY_WB);
	fw.add_desc(EFI_CONVENTIONAL_MEMORY, 0x200000, 0x100, 0x1);  // uncached only
	fw.add_desc(EFI_UNUSABLE_MEMORY, 0x300000, 0x10, EFI_MEMORY_WB);
	fw.add_desc(EFI_ACPI_RECLAIM_MEMORY, 0x310000, 0x10, EFI_MEMORY_WB);
	fw.add_desc(EFI_ACPI_MEMORY_NVS, 0x320000, 0x10, EFI_MEMORY_WB);
	fw.add_desc(EFI_RUNTIME_SERVICES_CODE, 0x330000, 0x10, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);
	boot();
	struct {
		u64 addr, size;
		u32 type;
	} want[] = {
		{0x100000, 0x100000, E820_RAM},     {0x200000, 0x100000, E820_RESERVED},
		{0x300000, 0x10000, E820_UNUSABLE}, {0x310000, 0x10000, E820_ACPI},
		{0x320000, 0x10000, E820_NVS},      {0x330000, 0x10000, E820_RESERVED},
	};
	ASSERT_EQ(e820.nr_map, sizeof(want) / sizeof(want[0]));
	for (u32 i = 0; i < e820.nr_map; i++) {
		EXPECT_EQ(e820.map[i].addr, want[i].addr) << i;
		EXPECT_EQ(e820.map[i].size, want[i].size) << i;
		EXPECT_EQ(e820.map[i].type, want[i].type) << i;
	}
	e820.nr_map = 0;
}

TEST_F(efi_boot, NoefiTurnsEfiOff)
{
	char line[] = "noefi";
	parse_early_options(line);
	EXPECT_EQ(efi_enabled, 0);
}

TEST_F(efi_boot, TheClockIsReadThroughGetTimeInPhysicalMode)
{
	boot();
	fw.clock = {2026, 12, 18, 10, 20, 30, 0, 0, 0, 0, 0};
	EXPECT_EQ(x86_platform.get_wallclock(), mktime(2026, 12, 18, 10, 20, 30));
	EXPECT_EQ(host_efi_phys().get_time_calls, 1);

	fw.get_time_status = EFI_ERROR_BIT | 7;
	host_log_clear();
	x86_platform.get_wallclock();
	EXPECT_EQ(host_log(), "<3>Oops: efitime: can't read time!\n");
}

// Only minutes and seconds are written, and a clock a half hour off keeps its offset.
TEST_F(efi_boot, SettingTheClockKeepsAHalfHourOffset)
{
	boot();
	efi_enter_virtual_mode();
	struct {
		u8 fw_minute;
		unsigned long now;
		u8 minute, second;
	} rows[] = {
		{20, 20 * 60 + 5, 20, 5},                  // in step
		{50, 20 * 60 + 5, 50, 5},                  // firmware 30 minutes ahead
		{52, 3600 * 24 + 22 * 60 + 59, 52, 59},    // ahead, across a day
		{57, 3600 * 5 + 59 * 60 + 1, 59, 1},       // a few minutes off: corrected
	};
	for (const auto &r : rows) {
		fw.clock.minute = r.fw_minute;
		fw.clock.hour = 7;
		ASSERT_EQ(efi_set_rtc_mmss(r.now), 0);
		EXPECT_EQ(fw.clock.minute, r.minute) << r.now;
		EXPECT_EQ(fw.clock.second, r.second) << r.now;
		EXPECT_EQ(fw.clock.hour, 7);
	}
	fw.set_time_status = EFI_ERROR_BIT | 2;
	host_log_clear();
	EXPECT_EQ(efi_set_rtc_mmss(60), -1);
	EXPECT_EQ(host_log(), "<3>Oops: efitime: can't write time!\n");
	fw.get_time_status = EFI_ERROR_BIT | 2;
	host_log_clear();
	EXPECT_EQ(efi_set_rtc_mmss(60), -1);
	EXPECT_EQ(host_log(), "<3>Oops: efitime: can't read time!\n");
}

// Before the switch nothing can write the clock.
TEST_F(efi_boot, SettingTheClockBeforeVirtualModeFails)
{
	boot();
	EXPECT_EQ(efi_set_rtc_mmss(60), -1);
	EXPECT_TRUE(fw.writes.empty());
}

TEST_F(efi_boot, VirtualModeMovesTheFirmwareAndItsServices)
{
	fw.add_desc(EFI_RUNTIME_SERVICES_CODE, ram_phys(), 2, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);
	fw.add_desc(11, ram_phys(4), 1, EFI_MEMORY_RUNTIME);  // device memory: uncached, own mapping
	fw.add_desc(EFI_CONVENTIONAL_MEMORY, ram_phys(6), 2, EFI_MEMORY_WB);
	boot();
	host_early_ioremap().direct_ioremap = true;
	// The direct mapping ends before the device range.
	max_low_pfn_mapped = ram_phys(4) >> 12;

	efi_enter_virtual_mode();
	ASSERT_EQ(host_efi_phys().set_virtual_address_map_calls, 1);
	ASSERT_EQ(fw.virtual_map.size(), 4u);
	EXPECT_EQ(fw.virtual_map[0].virt_addr, (u64)(unsigned long)&fw.systab & ~0xfffULL);
	EXPECT_EQ(fw.virtual_map[1].virt_addr, (u64)(unsigned long)ram);
	ASSERT_EQ(host_early_ioremap().io_maps.size(), 1u);
	EXPECT_EQ(host_early_ioremap().io_maps[0].phys, ram_phys(4));
	EXPECT_EQ(fw.virtual_map[3].virt_addr, 0u);  // not runtime memory
	EXPECT_EQ(efi.systab, &fw.systab);
	EXPECT_EQ(memmap.map, nullptr);
	EXPECT_EQ(efi_mem_type(ram_phys(6)), 0u);
	EXPECT_EQ(host_early_ioremap().live, 0);

	// Later calls go to the moved firmware without paging games.
	fw.clock.second = 41;
	EXPECT_EQ(efi_get_time() % 60, 41u);
	EXPECT_EQ(host_efi_phys().get_time_calls, 0);
	EXPECT_EQ(host_efi_phys().prelogs, 1);
	efi.reset_system(EFI_RESET_WARM, EFI_SUCCESS, 0, nullptr);
	ASSERT_EQ(fw.resets.size(), 1u);
	EXPECT_EQ(fw.resets[0].type, EFI_RESET_WARM);
	u32 count = 0;
	EXPECT_EQ(efi.get_next_high_mono_count(&count), EFI_UNSUPPORTED);
	host_early_ioremap().direct_ioremap = false;
}

TEST_F(efi_boot, ARuntimeRangeThatCannotBeMappedIsSkipped)
{
	fw.add_desc(11, 0xfffe0000, 1, EFI_MEMORY_RUNTIME);
	boot();
	// The firmware's own range lies in the direct mapping, the device range above it.
	max_low_pfn_mapped = (fw.systab_phys() >> 12) + 16;
	host_log_clear();
	efi_enter_virtual_mode();
	EXPECT_NE(host_log().find("<3>EFI: ioremap of 0xFFFE0000 failed!\n"), std::string::npos) << host_log();
	EXPECT_EQ(fw.virtual_map.back().virt_addr, 0u);
	EXPECT_EQ(efi.systab, &fw.systab);
}

// A firmware that refuses the switch leaves no way to call it: start-up stops.
TEST_F(efi_boot, ARefusedSwitchToVirtualModePanics)
{
	boot();
	fw.set_virtual_status = EFI_ERROR_BIT | 3;
	EXPECT_DEATH(efi_enter_virtual_mode(), "Unable to switch EFI into virtual mode \\(status=80000003\\)!"
					       "(.|\n)*EFI call to SetVirtualAddressMap\\(\\) failed!");
}

}  // namespace
