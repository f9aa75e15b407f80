// Placing PCI resources on a fake configuration space: the ISA alias rule of the allocator,
// bridge windows sized from what lies behind them, the whole-system pass (bridges programmed,
// host bridges and enabled bridges left alone, ROMs placed but not enabled), decode enabling,
// the latency timer, the ROM image walk and the alignment parameter.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/e820.h>
#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <string>
#include <vector>

namespace {

class PciResourceTest : public ::testing::Test {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	unsigned int saved_probe = 0;
	unsigned long saved_mem_start = 0;

	void SetUp() override
	{
		host_reset();
		host_io_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		saved_probe = pci_probe;
		saved_mem_start = pci_mem_start;
		pci_mem_start = 0xe0000000;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
	void TearDown() override
	{
		remove_pci_buses();
		pci_probe = saved_probe;
		pci_mem_start = saved_mem_start;
		fake_space = nullptr;
	}

	pci_bus *scan() { return pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata); }

	// A host bridge with an unplaced BAR and, in slot 5, a PCI bridge to bus 1 whose window
	// registers all exist (the prefetchable one 64-bit).
	fake_function &add_bridge()
	{
		fake_function &host = space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
		host.bar(0x10, 0, 0x100000, 0);
		fake_function &b = space.add(0, PCI_DEVFN(5, 0), 0x1b36, 0x0001, 0x06040000, 1);
		b.set32(0x18, 0x00010100);
		b.writable32(0x18, 0x00ffffff);
		b.writable32(0x1c, 0x0000f0f0);
		b.writable32(0x20, 0xfff0fff0);
		b.set32(0x24, 0x00010001);
		b.writable32(0x24, 0xfff0fff0);
		b.writable32(0x28, 0xffffffff);
		b.writable32(0x2c, 0xffffffff);
		b.writable32(0x30, 0xffffffff);
		b.writable32(0x3c, 0xffff00ff);
		return b;
	}

	// One device per BAR behind the bridge, in slots 0, 1, ...
	std::vector<fake_function *> add_behind(const std::vector<std::pair<uint32_t, uint32_t>> &bars)
	{
		std::vector<fake_function *> fns;
		int slot = 0;
		for (auto [size, flags] : bars) {
			fake_function &f = space.add(1, PCI_DEVFN(slot++, 0), 0x1234, 0x11e8, 0x00ff0010);
			f.bar(0x10, 0, size, flags);
			if ((flags & 0x6) == 0x4)
				f.writable32(0x14, 0xffffffff);
			fns.push_back(&f);
		}
		return fns;
	}

	pci_dev *slot(int bus, unsigned int devfn)
	{
		pci_bus *b = pci_find_bus(0, bus);
		return b ? pci_get_slot(b, devfn) : nullptr;
	}
	pci_dev *bridge() { return slot(0, PCI_DEVFN(5, 0)); }
};

TEST_F(PciResourceTest, IoRangesSkipTheIsaAliasesUnlessNothingIsaIsBehind)
{
	struct {
		unsigned short bridge_ctl;
		unsigned int probe;
		unsigned long long start;
	} cases[] = {
		{PCI_BRIDGE_CTL_ISA, PCI_OPT_SKIP_ISA_ALIGN, 0x1400},  // ISA forwarded: aligned anyway
		{0, PCI_OPT_SKIP_ISA_ALIGN, 0x1100},
		{0, 0, 0x1400},
	};
	for (auto &c : cases) {
		space.fns.clear();
		fake_function &f = space.add(0, 0, 0x1234, 0x11e8, 0x00ff0010);
		f.bar(0x10, 0, 0x100, 0x1);
		resource window{0x1000, 0x1fff, "window", RES_TYPE_IO, nullptr, nullptr, nullptr};
		resource taken{0x1000, 0x10ff, "taken", RES_TYPE_IO, nullptr, nullptr, nullptr};
		ASSERT_EQ(request_resource(&window, &taken), 0);
		pci_bus bus{};
		bus.ops = &fake_pci_ops;
		bus.resource[0] = &window;
		bus.bridge_ctl = c.bridge_ctl;
		pci_dev dev{};
		dev.bus = &bus;
		dev.resource[0] = {0, 0xff, "bar", RES_TYPE_IO | RES_SIZEALIGN | 0x1, nullptr, nullptr, nullptr};
		pci_probe = c.probe;
		ASSERT_EQ(pci_assign_resource(&dev, 0), 0);
		EXPECT_EQ(dev.resource[0].start, c.start) << std::hex << c.bridge_ctl << " " << c.probe;
		EXPECT_EQ(dev.resource[0].end, c.start + 0xff);
		// The register holds the address with the space bit.
		EXPECT_EQ(f.get32(0x10), (uint32_t)c.start | 1u);
		release_resource(&dev.resource[0]);
	}
}

TEST_F(PciResourceTest, BridgeWindowsAreSizedFromWhatLiesBehind)
{
	const uint32_t MB = 0x100000;
	struct {
		const char *what;
		std::vector<std::pair<uint32_t, uint32_t>> bars;  // size, register flag bits
		unsigned long long io_size, mem_start, mem_size, pref_size;
		bool pref64;
	} cases[] = {
		{"1+1+4 MB", {{MB, 0}, {MB, 0}, {4 * MB, 0}}, 0, 2 * MB, 6 * MB, 0, false},
		// Five 256-port ranges: each needs a 1 KB block of its own past the ISA aliases.
		{"5 x 256 ports", {{0x100, 1}, {0x100, 1}, {0x100, 1}, {0x100, 1}, {0x100, 1}}, 0x2000, 0, 0,
			0, false},
		{"64+32-bit prefetch", {{MB, 0xc}, {MB, 0x8}}, 0, 0, 0, 2 * MB, false},
		{"64+64-bit prefetch", {{MB, 0xc}, {2 * MB, 0xc}}, 0, 0, 0, 3 * MB, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		remove_pci_buses();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
		space.fns.clear();
		add_bridge();
		add_behind(c.bars);
		pci_bus *bus = scan();
		ASSERT_NE(bus, nullptr);
		pci_bus_size_bridges(bus);
		pci_dev *b = bridge();
		ASSERT_NE(b, nullptr);
		const resource *w = &b->resource[PCI_BRIDGE_RESOURCES];
		EXPECT_EQ(w[0].flags ? w[0].end - w[0].start + 1 : 0, c.io_size);
		EXPECT_EQ(w[1].flags ? w[1].end - w[1].start + 1 : 0, c.mem_size);
		if (c.mem_size) {
			EXPECT_EQ(w[1].start, c.mem_start);  // the window's alignment while sizing
		}
		EXPECT_EQ(w[2].flags ? w[2].end - w[2].start + 1 : 0, c.pref_size);
		if (c.pref_size) {
			EXPECT_EQ(!!(w[2].flags & RES_MEM_64), c.pref64);
		}
		pci_dev_put(b);
	}
}

TEST_F(PciResourceTest, TheWholePassPlacesWhatIsUnplacedAndProgramsTheBridge)
{
	fake_function &b = add_bridge();
	auto fns = add_behind({{0x100000, 0}, {0x100000, 0}, {0x400000, 0}});
	// A ROM the firmware left unplaced.
	fns[0]->writable32(0x30, 0xffff0001);
	pci_bus *bus = scan();
	ASSERT_NE(bus, nullptr);
	pci_assign_unassigned_resources();

	pci_dev *br = bridge();
	ASSERT_NE(br, nullptr);
	const resource &mem = br->resource[PCI_BRIDGE_RESOURCES + 1];
	EXPECT_EQ(mem.start, 0xe0000000ull);
	EXPECT_EQ(mem.end, 0xe05fffffull);
	EXPECT_NE(mem.parent, nullptr);
	// Base and limit in megabytes; the I/O window off (base above limit).
	EXPECT_EQ(b.get32(0x20), 0xe050e000u);
	EXPECT_EQ(b.get32(0x1c) & 0xffff, 0x00f0u);
	// Largest first: the 4 MB BAR at the window's start, the others after it.
	EXPECT_EQ(fns[2]->get32(0x10), 0xe0000000u);
	EXPECT_EQ(fns[0]->get32(0x10), 0xe0400000u);
	EXPECT_EQ(fns[1]->get32(0x10), 0xe0500000u);
	// The bridge is enabled for memory once its window is placed.
	EXPECT_TRUE(b.get32(0x04) & PCI_COMMAND_MEMORY);

	// The ROM has an address in the tree, but its register is neither written nor enabled.
	pci_dev *dev = slot(1, PCI_DEVFN(0, 0));
	ASSERT_NE(dev, nullptr);
	const resource &rom = dev->resource[PCI_ROM_RESOURCE];
	EXPECT_NE(rom.parent, nullptr);
	EXPECT_NE(rom.start, 0ull);
	EXPECT_EQ(fns[0]->get32(0x30), 0u);

	// The host bridge's BAR is the firmware's business.
	pci_dev *host = slot(0, PCI_DEVFN(0, 0));
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->resource[0].parent, nullptr);
	EXPECT_EQ(space.fns[std::make_pair(0, 0)].get32(0x10), 0u);
	pci_dev_put(host);
	pci_dev_put(dev);
	pci_dev_put(br);
}

// With "pci=norom" a ROM the firmware left without an address is dropped at the bus fix-up, so
// that nothing places it; one the firmware placed keeps its address.
TEST_F(PciResourceTest, NoRomDropsOnlyTheRomsTheFirmwareLeftUnplaced)
{
	pci_probe |= PCI_OPT_NOASSIGN_ROMS;
	fake_function &placed = space.add(0, PCI_DEVFN(1, 0), 0x1234, 0x11e8, 0x00ff0010);
	placed.set32(0x30, 0xfeb00000);
	placed.writable32(0x30, 0xffff0001);
	space.add(0, PCI_DEVFN(2, 0), 0x1234, 0x11e8, 0x00ff0010).writable32(0x30, 0xffff0001);
	ASSERT_NE(scan(), nullptr);
	pci_dev *with = slot(0, PCI_DEVFN(1, 0)), *without = slot(0, PCI_DEVFN(2, 0));
	ASSERT_TRUE(with && without);
	EXPECT_EQ(with->resource[PCI_ROM_RESOURCE].start, 0xfeb00000ull);
	EXPECT_EQ(with->resource[PCI_ROM_RESOURCE].end, 0xfeb0ffffull);
	EXPECT_NE(with->resource[PCI_ROM_RESOURCE].flags, 0ul);
	EXPECT_EQ(without->resource[PCI_ROM_RESOURCE].flags, 0ul);
	EXPECT_EQ(without->resource[PCI_ROM_RESOURCE].end, 0ull);
	pci_dev_put(with);
	pci_dev_put(without);
}

TEST_F(PciResourceTest, ABridgeAlreadyEnabledIsNotReprogrammed)
{
	for (bool enabled : {false, true}) {
		SCOPED_TRACE(enabled);
		remove_pci_buses();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
		space.fns.clear();
		fake_function &b = add_bridge();
		b.set32(0x20, 0xd000d000);
		add_behind({{0x100000, 0}});
		pci_bus *bus = scan();
		ASSERT_NE(bus, nullptr);
		pci_dev *br = bridge();
		ASSERT_NE(br, nullptr);
		if (enabled)
			__atomic_store_n(&br->enable_cnt.counter, 1, __ATOMIC_SEQ_CST);
		pci_bus_size_bridges(bus);
		pci_bus_assign_resources(bus);
		if (enabled)
			EXPECT_EQ(b.get32(0x20), 0xd000d000u);
		else
			EXPECT_EQ(b.get32(0x20), 0xe000e000u);
		pci_dev_put(br);
	}
}

TEST_F(PciResourceTest, DecodesAreEnabledOnlyForPlacedResources)
{
	fake_function &f = space.add(0, 0, 0x1234, 0x11e8, 0x00ff0010);
	pci_bus bus{};
	bus.ops = &fake_pci_ops;
	pci_dev dev{};
	dev.bus = &bus;
	resource root{0, 0xffff, "io", RES_TYPE_IO, nullptr, nullptr, nullptr};
	dev.resource[0] = {0xc000, 0xc0ff, "bar0", RES_TYPE_IO, nullptr, nullptr, nullptr};
	dev.resource[1] = {0xe0000000, 0xe0000fff, "bar1", RES_TYPE_MEM, nullptr, nullptr, nullptr};
	// A ROM that does not decode counts for nothing.
	dev.resource[PCI_ROM_RESOURCE] = {0, 0xffff, "rom", RES_TYPE_MEM, nullptr, nullptr, nullptr};
	ASSERT_EQ(request_resource(&root, &dev.resource[0]), 0);

	host_log_clear();
	EXPECT_EQ(pci_enable_resources(&dev, 0x3 | (1 << PCI_ROM_RESOURCE)), -EINVAL);
	EXPECT_NE(host_log().find("device not available because of BAR 1"), std::string::npos) << host_log();
	EXPECT_EQ(f.get32(0x04) & 0xffff, 0u);

	EXPECT_EQ(pci_enable_resources(&dev, 0x1 | (1 << PCI_ROM_RESOURCE)), 0);
	EXPECT_EQ(f.get32(0x04) & 0xffff, (uint32_t)PCI_COMMAND_IO);
	release_resource(&dev.resource[0]);
}

TEST_F(PciResourceTest, BusMastersGetALatencyTimerWithinTheLimit)
{
	struct {
		uint8_t initial;
		int max_latency;
		uint8_t expected;
	} cases[] = {
		{0, 255, 64},
		{8, 32, 32},
		{200, 128, 128},
		{32, 255, 32},
	};
	int saved = pcibios_max_latency;
	for (auto &c : cases) {
		space.fns.clear();
		fake_function &f = space.add(0, 0, 0x1234, 0x11e8, 0x00ff0010);
		f.set8(PCI_LATENCY_TIMER, c.initial);
		pci_bus bus{};
		bus.ops = &fake_pci_ops;
		pci_dev dev{};
		dev.bus = &bus;
		pcibios_max_latency = c.max_latency;
		space.log.clear();
		pcibios_set_master(&dev);
		EXPECT_EQ(f.cfg[PCI_LATENCY_TIMER], c.expected) << (int)c.initial;
		// A value already in range is not written again.
		bool wrote = false;
		for (auto &a : space.log)
			wrote |= a.write;
		EXPECT_EQ(wrote, c.initial != c.expected);
	}
	pcibios_max_latency = saved;
}

// A ROM image: the signature, the pointer at 0x18 to the data structure, its length in 512-byte
// units and the last-image bit.
void put_image(std::vector<uint8_t> &rom, size_t at, uint16_t blocks, bool last, bool pcir = true,
	uint16_t pds = 0x1c)
{
	rom[at] = 0x55;
	rom[at + 1] = 0xaa;
	rom[at + 0x18] = (uint8_t)pds;
	rom[at + 0x19] = (uint8_t)(pds >> 8);
	if (at + pds + 0x16 > rom.size())
		return;
	if (pcir)
		memcpy(&rom[at + pds], "PCIR", 4);
	rom[at + pds + 0x10] = (uint8_t)blocks;
	rom[at + pds + 0x11] = (uint8_t)(blocks >> 8);
	rom[at + pds + 0x15] = last ? 0x80 : 0;
}

TEST(PciRom, ImageWalkStaysInsideTheMapping)
{
	struct {
		const char *what;
		size_t size;
		void (*build)(std::vector<uint8_t> &);
		size_t expected;
		bool invalid;
	} cases[] = {
		{"one image", 0x1000, [](std::vector<uint8_t> &r) { put_image(r, 0, 2, true); }, 0x400, false},
		{"two images", 0x1000,
			[](std::vector<uint8_t> &r) {
				put_image(r, 0, 2, false);
				put_image(r, 0x400, 4, true);
			},
			0xc00, false},
		{"second image without PCIR", 0x1000,
			[](std::vector<uint8_t> &r) {
				put_image(r, 0, 2, false);
				put_image(r, 0x400, 4, true, false);
			},
			0x400, false},
		{"no signature", 0x1000, [](std::vector<uint8_t> &) {}, 0, true},
		{"longer than the mapping", 0x1000, [](std::vector<uint8_t> &r) { put_image(r, 0, 64, true); },
			0x1000, false},
		{"chain runs to the end", 0x800,
			[](std::vector<uint8_t> &r) {
				put_image(r, 0, 2, false);
				put_image(r, 0x400, 2, false);
			},
			0x800, false},
		{"data structure past the end", 0x100,
			[](std::vector<uint8_t> &r) { put_image(r, 0, 1, true, true, 0xf0); }, 0, false},
		{"zero length", 0x1000, [](std::vector<uint8_t> &r) { put_image(r, 0, 0, false); }, 0, false},
		{"mapping of one byte", 1, [](std::vector<uint8_t> &r) { r[0] = 0x55; }, 0, false},
	};
	for (auto &c : cases) {
		host_log_clear();
		std::vector<uint8_t> rom(c.size);
		c.build(rom);
		pci_dev dev{};
		EXPECT_EQ(pci_get_rom_size(&dev, rom.data(), rom.size()), c.expected) << c.what;
		EXPECT_EQ(host_log().find("Invalid ROM contents") != std::string::npos, c.invalid) << c.what;
	}
}

TEST(PciRom, EnablingWritesTheAddressAndKeepsTheReservedBits)
{
	fake_config_space space;
	fake_space = &space;
	fake_function &f = space.add(0, 0, 0x1234, 0x11e8, 0x00ff0010);
	f.set32(0x30, 0x00000400);
	f.writable32(0x30, 0xffff07ff);
	pci_bus bus{};
	bus.ops = &fake_pci_ops;
	pci_dev dev{};
	dev.bus = &bus;
	dev.rom_base_reg = PCI_ROM_ADDRESS;
	EXPECT_EQ(pci_enable_rom(&dev), -1);  // no ROM at all
	dev.resource[PCI_ROM_RESOURCE] = {0xfebc0000, 0xfebcffff, "rom", RES_TYPE_MEM | RES_PREFETCH,
		nullptr, nullptr, nullptr};
	EXPECT_EQ(pci_enable_rom(&dev), 0);
	EXPECT_EQ(f.get32(0x30), 0xfebc0401u);
	pci_disable_rom(&dev);
	EXPECT_EQ(f.get32(0x30), 0xfebc0400u);
	fake_space = nullptr;
}

TEST(PciResourceAlignment, EntriesNameADeviceAndAnOrder)
{
	struct {
		const char *param;
		unsigned int bus, devfn;
		unsigned long long align;
		bool parse_error;
	} cases[] = {
		{"12@0000:01:00.0", 1, PCI_DEVFN(0, 0), 4096, false},
		{"0000:01:00.0", 1, PCI_DEVFN(0, 0), 4096, false},
		{"20@01:00.0", 1, PCI_DEVFN(0, 0), 1 << 20, false},
		{"16@0000:02:00.0,14@0000:01:1f.7", 1, PCI_DEVFN(31, 7), 1 << 14, false},
		{"16@0000:02:00.0;0000:01:00.0", 1, PCI_DEVFN(0, 0), 4096, false},
		{"12@0000:02:00.0", 1, PCI_DEVFN(0, 0), 0, false},
		{"16@0000:02:00.0\n", 1, PCI_DEVFN(0, 0), 0, false},  // as a sysfs write ends
		{"nonsense", 1, PCI_DEVFN(0, 0), 0, true},
		{"12@0000:02:00.0,nonsense", 1, PCI_DEVFN(0, 0), 0, true},
		// An order no alignment can have.
		{"99@0000:01:00.0", 1, PCI_DEVFN(0, 0), 0, true},
		{"-3@0000:01:00.0", 1, PCI_DEVFN(0, 0), 0, true},
	};
	pci_sysdata sd = {0, 0};
	for (auto &c : cases) {
		host_log_clear();
		pci_bus bus{};
		bus.number = (unsigned char)c.bus;
		bus.sysdata = &sd;
		pci_dev dev{};
		dev.bus = &bus;
		dev.devfn = c.devfn;
		EXPECT_EQ(pci_set_resource_alignment_param(c.param, strlen(c.param)), (ssize_t)strlen(c.param));
		EXPECT_EQ(pci_specified_resource_alignment(&dev), c.align) << c.param;
		EXPECT_EQ(pci_is_reassigndev(&dev), c.align != 0) << c.param;
		bool error = host_log().find("PCI: Can't parse resource_alignment parameter: ") != std::string::npos;
		EXPECT_EQ(error, c.parse_error) << c.param << host_log();
	}
	// Longer text is cut to what the buffer holds, and read back so.
	std::string longer(3000, ',');
	EXPECT_EQ(pci_set_resource_alignment_param(longer.c_str(), longer.size()), 2047);
	std::vector<char> out(4096);
	EXPECT_EQ(pci_get_resource_alignment_param(out.data(), out.size()), 2047);
	EXPECT_EQ(std::string(out.data()), std::string(2047, ','));
	pci_set_resource_alignment_param("", 0);
}

}
