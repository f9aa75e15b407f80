// Memory-mapped configuration regions: the MCFG table's entries as they are taken or refused,
// probed regions sorted and trimmed, the memory map's reservation cutting a window, and the
// known host bridges' registers read through a fake configuration space.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <asm/e820.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>
#include <quorv/pci_x86.h>
#include <quorv/slab.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fields of a table entry that the tests compare, without its reserved bytes. The defaulted
// comparison lets whole lists be matched with ==, so order counts as well as content.
struct region {
	u64 address;
	u16 segment;
	u8 start, end;
	bool operator==(const region &) const = default;
};

std::vector<region> regions()
{
	std::vector<region> out;
	for (int i = 0; i < pci_mmcfg_config_num; i++) {
		const acpi_mcfg_allocation &c = pci_mmcfg_config[i];
		out.push_back({c.address, c.pci_segment, c.start_bus_number, c.end_bus_number});
	}
	return out;
}

// Replaces the global array, which has to come from the kernel allocator because it is freed here.
// Zeroed memory leaves the reserved bytes 0, and the 16 extra bytes give even an empty list a
// block of its own.
void set_regions(const std::vector<region> &in)
{
	kfree(pci_mmcfg_config);
	pci_mmcfg_config_num = (int)in.size();
	pci_mmcfg_config = static_cast<acpi_mcfg_allocation *>(kzalloc(in.size() * 16 + 16, GFP_KERNEL));
	for (size_t i = 0; i < in.size(); i++) {
		pci_mmcfg_config[i].address = in[i].address;
		pci_mmcfg_config[i].pci_segment = in[i].segment;
		pci_mmcfg_config[i].start_bus_number = in[i].start;
		pci_mmcfg_config[i].end_bus_number = in[i].end;
	}
}

// An MCFG table: the 36-byte header, 8 reserved bytes, then the entries.
std::vector<u8> mcfg_table(const std::vector<region> &entries, const char *oem = "BOCHS ")
{
	std::vector<u8> t(44 + 16 * entries.size());
	auto *h = reinterpret_cast<acpi_table_header *>(t.data());
	memcpy(h->signature, "MCFG", 4);
	h->length = (u32)t.size();
	// Copies exactly 6 bytes and no terminator, so oem must be padded with spaces to that length.
	memcpy(h->oem_id, oem, 6);
	for (size_t i = 0; i < entries.size(); i++) {
		acpi_mcfg_allocation a = {entries[i].address, entries[i].segment, entries[i].start, entries[i].end, 0};
		memcpy(&t[44 + 16 * i], &a, 16);
	}
	return t;
}

// The raw operations carry no context pointer, so they find the running test's space here. It
// points into the fixture and is valid only while that fixture lives; TearDown puts raw_pci_ops
// back before then.
fake_config_space *served;
int raw_read(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 *val)
{
	return served->read((int)bus, devfn, reg, len, val);
}
int raw_write(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 val)
{
	return served->write((int)bus, devfn, reg, len, val);
}
const pci_raw_ops fake_raw_ops = {raw_read, raw_write};

class MmconfigTest : public ::testing::Test {
protected:
	fake_config_space space;
	const pci_raw_ops *saved_ops = nullptr;
	e820map saved_e820{};

	void SetUp() override
	{
		host_reset();
		served = &space;
		saved_ops = raw_pci_ops;
		raw_pci_ops = &fake_raw_ops;
		saved_e820 = e820;
		e820.nr_map = 0;
	}
	void TearDown() override
	{
		// Frees the test's array but leaves an empty block in its place, so that block is freed
		// next and the pointer cleared for the following test.
		set_regions({});
		kfree(pci_mmcfg_config);
		pci_mmcfg_config = nullptr;
		pci_mmcfg_config_num = 0;
		raw_pci_ops = saved_ops;
		e820 = saved_e820;
	}
};

TEST_F(MmconfigTest, TableEntriesTakenOrRefused)
{
	struct table_case {
		const char *what;
		std::vector<region> entries;
		const char *oem;
		int result;
		const char *message;  // printed, or null
	} cases[] = {
		{"one window", {{0xb0000000, 0, 0, 255}}, "BOCHS ", 0, nullptr},
		{"two segments", {{0xb0000000, 0, 0, 255}, {0xc0000000, 1, 0, 63}}, "BOCHS ", 0, nullptr},
		{"no entries", {}, "BOCHS ", -ENODEV, "PCI: MMCONFIG has no entries"},
		{"base above 4 GB", {{0x100000000ull, 0, 0, 255}}, "BOCHS ", -ENODEV,
			"PCI: MMCONFIG not in low 4GB of memory"},
		{"base above 4 GB from SGI", {{0x100000000ull, 0, 0, 255}}, "SGI   ", 0, nullptr},
		{"end bus below start bus", {{0xb0000000, 0, 0, 255}, {0xc0000000, 0, 0x80, 0x7f}}, "BOCHS ",
			-ENODEV, "below start bus"},
	};
	for (const table_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_log_clear();
		std::vector<u8> t = mcfg_table(c.entries, c.oem);
		EXPECT_EQ(acpi_parse_mcfg(reinterpret_cast<acpi_table_header *>(t.data())), c.result);
		// Nothing resets the regions between cases, so a refused table must also drop those taken
		// from the one before. One bad entry refuses the whole table: in the last case the valid
		// first window goes too.
		EXPECT_EQ(regions(), c.result ? std::vector<region>{} : c.entries);
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
		}
	}
}

TEST_F(MmconfigTest, ProbedRegionsSortedAndTrimmed)
{
	struct trim_case {
		const char *what;
		std::vector<region> in, out;
	} cases[] = {
		{"overlap cut at the next start", {{0xe0000000, 0, 0, 255}, {0xd0000000, 0, 0x80, 255}},
			{{0xe0000000, 0, 0, 0x7f}, {0xd0000000, 0, 0x80, 255}}},
		{"unsorted", {{0xd0000000, 0, 0x40, 0x7f}, {0xe0000000, 0, 0, 0x3f}},
			{{0xe0000000, 0, 0, 0x3f}, {0xd0000000, 0, 0x40, 0x7f}}},
		{"ends below starts reach 255, then the next start", {{0xe0000000, 0, 0x10, 0}, {0xd0000000, 0, 0x20, 0x1f}},
			{{0xe0000000, 0, 0x10, 0x1f}, {0xd0000000, 0, 0x20, 255}}},
		{"disjoint left alone", {{0xe0000000, 0, 0, 0x3f}, {0xd0000000, 0, 0x80, 0x9f}},
			{{0xe0000000, 0, 0, 0x3f}, {0xd0000000, 0, 0x80, 0x9f}}},
	};
	for (const trim_case &c : cases) {
		SCOPED_TRACE(c.what);
		set_regions(c.in);
		// Sorting goes by start bus, not address, so 0xe0000000 can come before 0xd0000000. An end
		// below its start counts as 255: 0x10-0 and 0x20-0x1f become 0x10-255 and 0x20-255, then
		// the first is cut to 0x1f, one below the next start.
		pci_mmcfg_check_end_bus_number();
		EXPECT_EQ(regions(), c.out);
	}
}

TEST_F(MmconfigTest, ReservationInTheMemoryMapCutsTheWindow)
{
	struct reserve_case {
		const char *what;
		u64 reserved;  // bytes from the window's start the map reserves
		bool kept;
		u8 end;
		const char *message;
	} cases[] = {
		{"all 256 MB", 256ull << 20, true, 255, "PCI: MCFG area at b0000000 reserved in E820"},
		{"the first 64 MB", 64ull << 20, true, 63,
			"PCI: updated MCFG configuration 0: base b0000000 segment 0 buses 0 - 63"},
		{"exactly 16 MB", 16ull << 20, true, 15, "reserved in E820"},
		{"only 8 MB", 8ull << 20, false, 0, "PCI: Not using MMCONFIG."},
		{"none", 0, false, 0, "PCI: Not using MMCONFIG."},
	};
	for (const reserve_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_log_clear();
		// Emptied for each case, or the first one's 256 MB reservation would still cover the
		// window in the later ones.
		e820.nr_map = 0;
		e820_add_region(0, 0x9f000, E820_RAM);
		if (c.reserved)
			e820_add_region(0xb0000000, c.reserved, E820_RESERVED);
		set_regions({{0xb0000000, 0, 0, 255}});
		// Each bus takes 1 MB of the window, so 64 MB reserved leaves buses 0 to 63 and 16 MB
		// leaves 0 to 15. With 8 MB the region is dropped altogether instead of being cut to 8
		// buses.
		pci_mmcfg_reject_broken(1);
		std::vector<region> want;
		if (c.kept)
			want.push_back({0xb0000000, 0, 0, c.end});
		EXPECT_EQ(regions(), want);
		EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
	}
}

TEST_F(MmconfigTest, KnownHostBridgeRegisters)
{
	// On the 945, bit 0 turns the window on and bits 1-2 give its size: 0xe0000003 holds 01 there
	// for 128 buses, 0xd0000005 holds 10 for 64, and 11 is refused. The E7520's 16-bit value is
	// the upper half of the base, so 0xe000 means 0xe0000000. The unknown bridge holds a value
	// that the 945 would accept, which shows that the device ID decides.
	struct bridge_case {
		const char *what;
		u16 device;
		int reg, size;
		u32 value;
		std::vector<region> out;
	} cases[] = {
		{"945 256 buses", 0x2770, 0x48, 4, 0xe0000001, {{0xe0000000, 0, 0, 255}}},
		{"945 128 buses", 0x2770, 0x48, 4, 0xe0000003, {{0xe0000000, 0, 0, 127}}},
		{"945 64 buses", 0x2770, 0x48, 4, 0xd0000005, {{0xd0000000, 0, 0, 63}}},
		{"945 reserved size", 0x2770, 0x48, 4, 0xe0000007, {}},
		{"945 off", 0x2770, 0x48, 4, 0xe0000000, {}},
		{"945 not 256 MB aligned", 0x2770, 0x48, 4, 0xe8000003, {}},
		{"945 at the top", 0x2770, 0x48, 4, 0xf0000001, {}},
		{"E7520", 0x3590, 0xce, 2, 0xe000, {{0xe0000000, 0, 0, 255}}},
		{"E7520 off", 0x3590, 0xce, 2, 0xf000, {}},
		{"an unknown bridge", 0x29c0, 0x48, 4, 0xe0000001, {}},
	};
	for (const bridge_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Each case sees just its own bridge, with no register values left from the one before.
		space.fns.clear();
		fake_function &f = space.add(0, 0, 0x8086, c.device, 0x06000000);
		if (c.size == 2)
			f.set16(c.reg, (u16)c.value);
		else
			f.set32(c.reg, c.value);
		// The return value is 1 when a region was found and 0 otherwise, including for a known
		// bridge whose window is off or refused.
		EXPECT_EQ(pci_mmcfg_check_hostbridge(), c.out.empty() ? 0 : 1);
		EXPECT_EQ(regions(), c.out);
	}
}

}  // namespace
