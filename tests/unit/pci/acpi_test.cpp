// Root buses ACPI hands over: which windows a bridge's current resources give its root bus
// (translation, prefetch, refusals and their messages, the slot limit), "pci=use_crs", a bus
// found earlier, and a segment other than 0.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "kit_fixture.h"
#include "host_kernel.h"

#include <quorv/acpi_pci.h>
#include <quorv/ioport.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/slab.h>

#include <string>
#include <vector>

namespace {

// The fake space answers raw accesses of one segment only; others find nothing.
int served_domain;

// A foreign segment reads as all ones yet the call reports success, which is how an absent
// function looks to a PCI scan, so scanning the wrong segment finds no devices rather than
// failing.
int raw_read(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 *val)
{
	if ((int)domain != served_domain) {
		*val = 0xffffffff;
		return 0;
	}
	return fake_space->read((int)bus, devfn, reg, len, val);
}

// Writes to a foreign segment are dropped and still reported as done, matching raw_read.
int raw_write(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 val)
{
	if ((int)domain != served_domain)
		return 0;
	return fake_space->write((int)bus, devfn, reg, len, val);
}

const pci_raw_ops fake_raw_ops = {raw_read, raw_write};

// Builds an address-range descriptor from a start and a length. The maximum is inclusive: 0xd00
// with length 0xf300 gives 0xffff. A length of 0 puts the maximum one below the minimum, which is
// how the tests describe an empty range.
acpi_resource address(u32 type, u8 space, u8 producer, u64 min, u64 len, u64 offset = 0, u8 caching = 0)
{
	acpi_resource r{};
	r.type = type;
	r.data.address.resource_type = space;
	r.data.address.producer_consumer = producer;
	r.data.address.caching = caching;
	r.data.address.minimum = min;
	r.data.address.maximum = min + len - 1;
	r.data.address.translation_offset = offset;
	r.data.address.address_length = len;
	return r;
}

// Fixed port descriptor, as opposed to the address ranges above. The sum is computed as int and
// cut back to 16 bits, so 0xcf8 with length 8 ends at 0xcff.
acpi_resource io_ports(u16 min, u8 len)
{
	acpi_resource r{};
	r.type = ACPI_RESOURCE_TYPE_IO;
	r.data.io.minimum = min;
	r.data.io.maximum = (u16)(min + len - 1);
	r.data.io.address_length = len;
	return r;
}

// Value copy of a bus resource, with an inclusive end. The defaulted comparison lets whole vectors
// be checked at once, and flags must match exactly, so one extra flag bit fails a test.
struct window {
	u64 start, end;
	unsigned long flags;
	bool operator==(const window &) const = default;
};

class PciAcpiTest : public ::testing::Test {
protected:
	fake_config_space space;
	acpi_device bridge{};
	const pci_raw_ops *saved_ops = nullptr, *saved_ext_ops = nullptr;
	unsigned int saved_probe = 0;

	void SetUp() override
	{
		host_reset();
		fake_space = &space;
		// Reset for each test because SegmentOtherThanZero moves it to 1.
		served_domain = 0;
		saved_ops = raw_pci_ops;
		saved_ext_ops = raw_pci_ext_ops;
		// Segments other than 0 are reached only through the extended method.
		raw_pci_ops = raw_pci_ext_ops = &fake_raw_ops;
		// Tests switch PCI_OPT_USE_CRS in this global, so its starting value is kept for TearDown
		// to put back.
		saved_probe = pci_probe;
		pci_domains_supported = 1;
		ASSERT_EQ(dev_set_name(&bridge.dev, "PNP0A03:00"), 0);
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
	void TearDown() override
	{
		// Windows sit in the global port and memory trees and are reached here through their
		// buses, so they have to be released before the buses are removed.
		for (pci_bus *b = nullptr; (b = pci_find_next_bus(b)) != nullptr;)
			release_windows(b);
		remove_pci_buses();
		// The bridge is a plain fixture member, so the name that dev_set_name gave it in SetUp is
		// freed by hand.
		kfree(const_cast<char *>(bridge.dev.kobj.name));
		raw_pci_ops = saved_ops;
		raw_pci_ext_ops = saved_ext_ops;
		pci_probe = saved_probe;
		pci_domains_supported = 1;
		fake_space = nullptr;
	}

	// Returns void because the ASSERT macros need that. A failed assertion leaves only this
	// helper, not the calling test.
	void set_crs(std::vector<acpi_resource> list)
	{
		bridge.handle = kit_device_with_crs(list);
		ASSERT_NE(bridge.handle, nullptr);
	}
	// Takes a bus's windows out of the resource trees. The two root resources are skipped since
	// they are shared defaults and not windows, and a slot without a parent is not in a tree, so
	// there is nothing to release.
	static void release_windows(pci_bus *b)
	{
		for (resource *r : b->resource)
			if (r && r != &ioport_resource && r != &iomem_resource && r->parent) {
				ASSERT_EQ(release_resource(r), 0);
			}
	}
	// Lists the windows in slot order, leaving out empty slots and the two defaults, so expected
	// lists must follow the order of the slots.
	static std::vector<window> windows(pci_bus *b)
	{
		std::vector<window> w;
		for (resource *r : b->resource)
			if (r && r != &ioport_resource && r != &iomem_resource)
				w.push_back({r->start, r->end, r->flags});
		return w;
	}
};

constexpr u32 A16 = ACPI_RESOURCE_TYPE_ADDRESS16, A32 = ACPI_RESOURCE_TYPE_ADDRESS32,
	      A64 = ACPI_RESOURCE_TYPE_ADDRESS64;
constexpr u8 MEM = ACPI_MEMORY_RANGE, IO = ACPI_IO_RANGE, BUSNR = ACPI_BUS_NUMBER_RANGE;
constexpr u8 PROD = ACPI_PRODUCER, CONS = ACPI_CONSUMER, PREF = ACPI_PREFETCHABLE_MEMORY;
constexpr unsigned long WIO = RES_TYPE_IO, WMEM = RES_TYPE_MEM, WPREF = RES_TYPE_MEM | RES_PREFETCH;

TEST_F(PciAcpiTest, RootBusTakesTheWindowsItsBridgeProduces)
{
	struct {
		const char *what;
			std::vector<acpi_resource> crs;
		// Expected windows in slot order, with translation already added: ports 0x1000-0x1fff with
		// offset 0x4000 become 0x5000-0x5fff.
		std::vector<window> want;
		// Texts that must each appear in the log. An empty list is a check too: no allocation
		// failure may be logged at all.
		std::vector<std::string> messages;
	} cases[] = {
		{"a typical host bridge: its own ports, bus range, consumed and empty ranges give nothing",
			{address(A16, BUSNR, PROD, 0, 0x100), io_ports(0xcf8, 8), address(A16, IO, PROD, 0, 0xcf8),
				address(A16, IO, PROD, 0xd00, 0xf300), address(A32, MEM, PROD, 0xa0000, 0x20000),
				address(A32, MEM, CONS, 0xfed00000, 0x1000), address(A32, MEM, PROD, 0xfee00000, 0),
				address(A64, MEM, PROD, 0xe0000000, 0x10000000, 0, PREF)},
			{{0, 0xcf7, WIO}, {0xd00, 0xffff, WIO}, {0xa0000, 0xbffff, WMEM},
				{0xe0000000, 0xefffffff, WPREF}},
			{}},
		{"translation offsets move both ends",
			{address(A16, IO, PROD, 0x1000, 0x1000, 0x4000),
				address(A32, MEM, PROD, 0x40000000, 0x1000000, 0x80000000)},
			{{0x5000, 0x5fff, WIO}, {0xc0000000, 0xc0ffffff, WMEM}}, {}},
		{"an overlap and a range beyond the port space are refused",
			{address(A32, MEM, PROD, 0xc0000000, 0x1000000), address(A32, MEM, PROD, 0xc0800000, 0x1000000),
				address(A32, IO, PROD, 0x10000, 0x1000)},
			{{0xc0000000, 0xc0ffffff, WMEM}},
			{"PCI: Failed to allocate 0xc0800000-0xc17fffff from PCI mem for PCI Bus 0000:00\n",
				"PCI: Failed to allocate 0x10000-0x10fff from PCI IO for PCI Bus 0000:00\n"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		set_crs(c.crs);
		pci_bus bus{};
		// The defaults are put in first so that the check below can tell a slot that was left
		// alone from one that was filled.
		bus.resource[0] = &ioport_resource;
		bus.resource[1] = &iomem_resource;
		host_log_clear();
		pci_acpi_read_root_windows(&bridge, &bus, 0, 0);
		EXPECT_EQ(windows(&bus), c.want);
		// With one window only slot 0 is replaced, so slot 1 must still hold the default.
		if (c.want.size() == 1) {
			EXPECT_EQ(bus.resource[1], &iomem_resource) << "slots past the windows keep their defaults";
		}
		for (auto &m : c.messages)
			EXPECT_NE(host_log().find(m), std::string::npos) << m << host_log();
		if (c.messages.empty()) {
			EXPECT_EQ(host_log().find("PCI: Failed"), std::string::npos) << host_log();
		}
		for (resource *r : bus.resource)
			if (r && r != &ioport_resource && r != &iomem_resource) {
				EXPECT_STREQ(r->name, "PCI Bus 0000:00");
			}
		// The bus is a local, but its windows hang in global trees. Left there, they would take
		// part in the next case's allocations.
		release_windows(&bus);
	}
}

// Windows inside one another, in either order, and repeated ones all stay: each lands below the
// window holding it (a repeat adopts the earlier one), and giving them back first to last or last
// to first empties both trees.
TEST_F(PciAcpiTest, NestedAndRepeatedWindowsNestAndReleaseInEitherOrder)
{
	struct {
		const char *what;
			std::vector<acpi_resource> crs;
		// In "inner first", {1, 2, -1} means window 0 lies in window 1, which lies in window 2,
		// which lies directly below the root. In "repeats", the later equal range becomes the
		// parent, giving 0 in 2 in 4.
		std::vector<int> parent;  // per window, the index of the window it lies in; -1: the root
	} cases[] = {
		{"outer first", {address(A32, MEM, PROD, 0xc0000000, 0x10000000), address(A32, MEM, PROD, 0xc8000000, 0x1000000),
			address(A32, MEM, PROD, 0xc8800000, 0x10000)}, {-1, 0, 1}},
		{"inner first", {address(A32, MEM, PROD, 0xc8800000, 0x10000), address(A32, MEM, PROD, 0xc8000000, 0x1000000),
			address(A32, MEM, PROD, 0xc0000000, 0x10000000)}, {1, 2, -1}},
		{"repeats", {address(A64, MEM, PROD, 0xe0000000, 0x10000000, 0, PREF), address(A16, IO, PROD, 0xd00, 0xf300),
			address(A64, MEM, PROD, 0xe0000000, 0x10000000, 0, PREF), address(A16, IO, PROD, 0xd00, 0xf300),
			address(A64, MEM, PROD, 0xe0000000, 0x10000000, 0, PREF)}, {2, 3, 4, -1, -1}},
		{"ports inside ports beside", {address(A16, IO, PROD, 0x1000, 0x1000), address(A16, IO, PROD, 0x1800, 0x100),
			address(A16, IO, PROD, 0, 0x1000), address(A16, IO, PROD, 0x1000, 0x800)}, {-1, 0, -1, 0}},
	};
	for (auto &c : cases) {
		// The descriptors are read afresh for each release order, and the checks at the end of a
		// pass confirm that the next one starts with empty trees.
		for (bool last_first : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (last_first ? ", released last first" : ""));
			set_crs(c.crs);
			pci_bus bus{};
			host_log_clear();
			pci_acpi_read_root_windows(&bridge, &bus, 0, 0);
			EXPECT_EQ(host_log().find("PCI: Failed"), std::string::npos) << host_log();
			// Must stop the test on a mismatch, since the loops below dereference one slot per
			// expected window.
			ASSERT_EQ(windows(&bus).size(), c.parent.size());
			for (size_t i = 0; i < c.parent.size(); i++) {
				resource *w = bus.resource[i];
				resource *root = (w->flags & RES_TYPE_IO) ? &ioport_resource : &iomem_resource;
				EXPECT_EQ(w->parent, c.parent[i] < 0 ? root : bus.resource[c.parent[i]]) << i;
			}
			// The first window is also the start of the block holding them all, and they share one
			// name, so one kfree for each is enough. The name pointer is read before the block
			// that contains it is freed.
			resource *array = bus.resource[0];
			const char *name = array->name;
			for (size_t n = 0; n < c.parent.size(); n++) {
				resource *w = bus.resource[last_first ? c.parent.size() - 1 - n : n];
				// Has to succeed both for a window that still holds others and for one whose
				// holder has already been released.
				EXPECT_EQ(release_resource(w), 0);
			}
			EXPECT_EQ(ioport_resource.child, nullptr);
			EXPECT_EQ(iomem_resource.child, nullptr);
			kfree(const_cast<char *>(name));
			kfree(array);
		}
	}
}

TEST_F(PciAcpiTest, WindowsBeyondTheBusSlotsAreRefused)
{
	// Twenty adjacent 1 MiB windows from 0xd0000000, more than either bus below can keep. None
	// overlap, so running out of slots is the only reason for refusal.
	std::vector<acpi_resource> twenty;
	for (u64 i = 0; i < 20; i++)
		twenty.push_back(address(A32, MEM, PROD, 0xd0000000 + i * 0x100000, 0x100000));
	set_crs(twenty);
	pci_dev transparent_bridge{};
	transparent_bridge.transparent = 1;
	struct {
		pci_dev *self;
		// Windows that fit: 16 on a plain bus, three fewer when the bus sits behind a transparent
		// bridge.
		size_t kept;
	} cases[] = {{nullptr, 16}, {&transparent_bridge, 13}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.kept);
		pci_bus bus{};
		bus.self = c.self;
		host_log_clear();
		pci_acpi_read_root_windows(&bridge, &bus, 0, 0);
		auto w = windows(&bus);
		ASSERT_EQ(w.size(), c.kept);
		// The earliest windows are the ones kept: with 16 slots the last starts at 0xd0f00000,
		// with 13 at 0xd0c00000.
		EXPECT_EQ(w.back().start, 0xd0000000 + (c.kept - 1) * 0x100000);
		char first_refused[160];
		// The window with index kept is the first refused, so 16 slots give 0xd1000000-0xd10fffff
		// and 13 give 0xd0d00000-0xd0dfffff.
		snprintf(first_refused, sizeof(first_refused),
			"PCI: Failed to allocate 0x%llx-0x%llx from PCI mem for PCI Bus 0000:00 due to _CRS returning more "
			"than %zu resource descriptors\n",
			0xd0000000ULL + c.kept * 0x100000, 0xd0000000ULL + (c.kept + 1) * 0x100000 - 1, c.kept);
		EXPECT_NE(host_log().find(first_refused), std::string::npos) << host_log();
		release_windows(&bus);
	}
}

TEST_F(PciAcpiTest, UseCrsDecidesWhetherTheScannedRootBusTakesTheWindows)
{
	space.add(0, PCI_DEVFN(3, 0), 0x8086, 0x100e, 0x02000003);
	set_crs({address(A32, MEM, PROD, 0xc0000000, 0x10000000)});
	for (bool use_crs : {false, true}) {
		SCOPED_TRACE(use_crs);
		// Derived from the saved value on each pass, so only this one bit differs between the two
		// runs.
		pci_probe = use_crs ? (saved_probe | PCI_OPT_USE_CRS) : (saved_probe & ~PCI_OPT_USE_CRS);
		host_log_clear();
		pci_bus *bus = pci_acpi_scan_root(&bridge, 0, 0);
		ASSERT_NE(bus, nullptr);
		EXPECT_EQ(pci_domain_nr(bus), 0);
		EXPECT_TRUE(list_is_singular(&bus->devices));
		if (use_crs) {
			EXPECT_EQ(windows(bus), (std::vector<window>{{0xc0000000, 0xcfffffff, WMEM}}));
		} else {
			EXPECT_EQ(bus->resource[0], &ioport_resource);
		}
		EXPECT_NE(host_log().find("PNP0A03:00: on NUMA node 0\n"), std::string::npos) << host_log();
		release_windows(bus);
		// Removal comes after the release, and both init calls are then repeated as in SetUp, so
		// that the next pass, or TearDown after the last one, finds the same starting state.
		remove_pci_buses();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
}

TEST_F(PciAcpiTest, BusFoundEarlierKeepsItsWindowsAndTakesTheDomain)
{
	space.add(0, PCI_DEVFN(3, 0), 0x8086, 0x100e, 0x02000003);
	pci_probe |= PCI_OPT_USE_CRS;
	set_crs({address(A32, MEM, PROD, 0xc0000000, 0x10000000)});
	// Scans bus 0 without ACPI first. The ACPI scan must then return this same bus, and although
	// use_crs is on, slot 1 must keep the memory default instead of the bridge's window.
	pci_bus *legacy = pcibios_scan_root(0);
	ASSERT_NE(legacy, nullptr);
	EXPECT_EQ(pci_acpi_scan_root(&bridge, 0, 0), legacy);
	EXPECT_EQ(legacy->resource[1], &iomem_resource);
	EXPECT_EQ(pci_find_next_bus(legacy), nullptr) << "no second root bus";
}

TEST_F(PciAcpiTest, SegmentOtherThanZero)
{
	space.add(0, PCI_DEVFN(3, 0), 0x8086, 0x100e, 0x02000003);
	// Bus 0 of segment 0 exists before segment 1 is scanned, so the lookups below must tell two
	// buses with the same number apart by segment.
	ASSERT_NE(pci_acpi_scan_root(&bridge, 0, 0), nullptr);
	// From now on only segment 1's reads reach the space, and it holds another device.
	served_domain = 1;
	space.fns.erase({0, PCI_DEVFN(3, 0)});
	space.add(0, PCI_DEVFN(5, 0), 0x1af4, 0x1000, 0x02000000);

	pci_domains_supported = 0;
	host_log_clear();
	EXPECT_EQ(pci_acpi_scan_root(&bridge, 1, 0), nullptr);
	EXPECT_NE(host_log().find("PCI: Multiple domains not supported (dom 1, bus 0)\n"), std::string::npos)
		<< host_log();

	pci_domains_supported = 1;
	pci_bus *seg1 = pci_acpi_scan_root(&bridge, 1, 0);
	ASSERT_NE(seg1, nullptr);
	EXPECT_EQ(pci_domain_nr(seg1), 1);
	EXPECT_EQ(pci_find_bus(1, 0), seg1);
	// An assertion that stops the test, because taking the first entry of an empty list would not
	// yield a real device.
	ASSERT_TRUE(list_is_singular(&seg1->devices));
	pci_dev *dev = list_first_entry(&seg1->devices, pci_dev, bus_list);
	// Segment 1, bus 0, slot 5, function 0. Slot 5 also shows that the device came from segment
	// 1's reads, since segment 0 was scanned with slot 3.
	EXPECT_STREQ(pci_name(dev), "0001:00:05.0");
}

} // namespace
