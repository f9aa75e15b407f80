// PCI on a fake configuration space: the type-1 and type-2 port sequences, the accessors'
// alignment rule, the access pattern of user reads, BAR sizing, bus numbering behind bridges,
// capability walks, id matching and the "pci=" words.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pci/pci_internal.h"

#include <string>
#include <vector>

namespace {

// Drives the PCI core against a configuration space held in memory and checks return codes,
// decoded fields and the order of port or register accesses. A test fills the space with
// functions, then either calls an accessor through a bare device or runs a scan and looks at the
// buses and devices it made. The fake operations reach the space through one global pointer, set
// before anything is scanned and cleared only after the buses are gone. Settings that the option
// parser can change are put back after each test, so that cases do not depend on their order.
class PciTest : public ::testing::Test {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	unsigned int saved_probe = 0;

	void SetUp() override
	{
		host_reset();
		host_io_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		saved_probe = pci_probe;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
	void TearDown() override
	{
		// The buses go first, while the global pointer still leads to a live space; the space
		// itself is a member and dies only after this method.
		remove_pci_buses();
		pci_probe = saved_probe;
		pci_routeirq = false;
		fake_space = nullptr;
	}

	// The scan sees only functions that are in the space when it runs, so a test adds them first.
	// The bus is given a pointer to the fixture's sysdata, not a temporary.
	pci_bus *scan() { return pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata); }
};

// A device on a bus of its own, not in the device model: enough for accessors and sizing.
struct bare_device {
	pci_bus bus{};
	pci_dev dev{};
	explicit bare_device(int devfn = 0)
	{
		bus.ops = &fake_pci_ops;
		// This points into the same object, so a bare_device must not be copied or moved: the
		// copy's device would still name the old bus.
		dev.bus = &bus;
		dev.devfn = devfn;
		dev.hdr_type = 0;
		// Conventional space only, registers 0x00 to 0xff.
		dev.cfg_size = 256;
	}
};

TEST_F(PciTest, Type1AddressWordCarriesBusDeviceFunctionAndRegister)
{
	// The address word is the enable bit 31, bus << 16, devfn << 8 and the register with its low
	// two bits cleared. Those two bits choose the data port instead: register 0x3d gives address
	// 0x3c and port 0xcfc + 1. In the first row devfn is 3 << 3 | 1 = 0x19 and bit 8 of 0x104
	// moves to bit 24.
	struct {
		unsigned int bus, devfn;
		int reg, len;
		uint32_t address;
		int data_port;
	} cases[] = {
		{2, PCI_DEVFN(3, 1), 0x104, 4, 0x81021904, 0xcfc},  // extended register bits 8-11 to 24-27
		{0, PCI_DEVFN(0, 0), 0x3d, 1, 0x8000003c, 0xcfd},
		{0, PCI_DEVFN(31, 7), 0x0e, 2, 0x0000ff0c | 0x80000000, 0xcfe},
		{255, PCI_DEVFN(0, 0), 0x08, 4, 0x80ff0008, 0xcfc},
	};
	for (auto &c : cases) {
		host_io_reset();
		u32 val;
		EXPECT_EQ(pci_conf1_read(0, c.bus, c.devfn, c.reg, c.len, &val), 0);
		auto log = host_io_log();
		// Exactly one address write and one data access: the data port means nothing until the
		// address has been latched.
		ASSERT_EQ(log.size(), 2u);
		EXPECT_EQ(log[0], (host_io_access{true, 0xcf8, 4, c.address})) << std::hex << c.address;
		EXPECT_FALSE(log[1].write);
		EXPECT_EQ(log[1].port, c.data_port);
		EXPECT_EQ(log[1].width, c.len);
	}
}

TEST_F(PciTest, OutOfRangeAccessesTouchNoPort)
{
	u32 val = 0;
	host_io_reset();
	EXPECT_EQ(pci_conf1_read(0, 256, 0, 0, 4, &val), -EINVAL);
	// A refused read still stores all ones, the value an absent device gives, so a caller that
	// ignores the error does not use stale data.
	EXPECT_EQ(val, 0xffffffffu);
	// 4096 is the first register past the extended space, and 256 on the next line the first past
	// what mechanism #2 can address.
	EXPECT_EQ(pci_conf1_read(0, 0, 0, 4096, 4, &val), -EINVAL);
	EXPECT_EQ(pci_conf2_read(0, 0, 0, 256, 1, &val), -EINVAL);
	// Mechanism #2 reaches device numbers 0-15 only.
	EXPECT_EQ(pci_conf2_read(0, 0, PCI_DEVFN(16, 0), 0, 4, &val), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(pci_conf2_write(0, 0, PCI_DEVFN(16, 0), 0, 4, 0), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_TRUE(host_io_log().empty());
	// Without an extended method, another domain has no access at all.
	const pci_raw_ops *saved = raw_pci_ops, *saved_ext = raw_pci_ext_ops;
	// These are globals shared with every other test. Only EXPECT is used until they are restored,
	// because a failing ASSERT would return early and leave them changed.
	raw_pci_ops = &pci_direct_conf1;
	raw_pci_ext_ops = nullptr;
	EXPECT_EQ(raw_pci_read(1, 0, 0, 0, 4, &val), -EINVAL);
	raw_pci_ops = saved;
	raw_pci_ext_ops = saved_ext;
}

TEST_F(PciTest, Type2SelectsFunctionAndBusThenUsesTheWindow)
{
	host_io_reset();
	u32 val;
	EXPECT_EQ(pci_conf2_read(0, 5, PCI_DEVFN(3, 2), 0x10, 4, &val), 0);
	auto log = host_io_log();
	ASSERT_EQ(log.size(), 4u);
	// The function goes in bits 1-3 below the 0xf0 key: 0xf0 | 2 << 1 = 0xf4. This opens the
	// window at 0xc000.
	EXPECT_EQ(log[0], (host_io_access{true, 0xcf8, 1, 0xf4}));
	EXPECT_EQ(log[1], (host_io_access{true, 0xcfa, 1, 5}));
	// The window port is 0xc000 | device << 8 | register, here 0xc000 | 0x300 | 0x10.
	EXPECT_EQ(log[2].port, 0xc310);
	// Writing 0 closes the window again, so that ports from 0xc000 up go back to ordinary I/O.
	EXPECT_EQ(log[3], (host_io_access{true, 0xcf8, 1, 0}));
}

TEST_F(PciTest, MisalignedAccessesAreRefusedAndLeaveTheValue)
{
	bare_device d;
	space.add(0, 0, 0x8086, 0x1237, 0x06000002);
	u32 dword = 0x12345678;
	u16 word = 0x4242;
	EXPECT_EQ(pci_read_config_dword(&d.dev, 2, &dword), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(dword, 0x12345678u);
	EXPECT_EQ(pci_read_config_word(&d.dev, 1, &word), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(word, 0x4242);
	EXPECT_EQ(pci_write_config_dword(&d.dev, 6, 0), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(pci_user_read_config_dword(&d.dev, 1, &dword), PCIBIOS_BAD_REGISTER_NUMBER);
	// Must stay ahead of the byte read below, which does log an access. An empty log here shows
	// that the refusal comes before the configuration space is touched.
	EXPECT_TRUE(space.log.empty());
	u8 byte;
	// Bytes have no alignment to break. The space is little-endian, so the id dword 0x12378086 has
	// 0x12 at offset 3.
	EXPECT_EQ(pci_read_config_byte(&d.dev, 3, &byte), 0);
	EXPECT_EQ(byte, 0x12);
}

// While a reset holds a device, user accesses sleep and reach the device only after the
// unblock (a read returns what the device holds then); the kernel's own accessors go on.
TEST_F(PciTest, UserAccessesToABlockedDeviceWaitForTheUnblock)
{
	bare_device d;
	fake_function &f = space.add(0, 0, 0x8086, 0x100e, 0x02000003);
	f.set32(0x40, 0x11111111);
	f.writable32(0x44, 0xffffffff);
	pci_block_user_cfg_access(&d.dev);
	space.log.clear();
	u32 seen = 0;
	// Starting from -1 makes a later 0 proof that the task really finished its call.
	int read_ret = -1, write_ret = -1;
	fake_task *reader = fake_task_start("reader", [&] { read_ret = pci_user_read_config_dword(&d.dev, 0x40, &seen); });
	fake_task *writer = fake_task_start("writer", [&] { write_ret = pci_user_write_config_word(&d.dev, 0x44, 0xbeef); });
	// Both tasks must be seen asleep before the log is checked; otherwise an empty log could just
	// mean that they had not started yet.
	fake_task_wait_asleep(fake_task_struct(reader), TASK_UNINTERRUPTIBLE);
	fake_task_wait_asleep(fake_task_struct(writer), TASK_UNINTERRUPTIBLE);
	EXPECT_TRUE(space.log.empty());

	u32 now;
	EXPECT_EQ(pci_read_config_dword(&d.dev, 0x40, &now), 0);
	EXPECT_EQ(now, 0x11111111u);
	// Changed while the reader sleeps, so the value it returns tells whether it read before or
	// after the unblock.
	f.set32(0x40, 0x22222222);
	pci_unblock_user_cfg_access(&d.dev);
	// The tasks write to locals of this function, so both must be joined before those are read or
	// go out of scope.
	fake_task_join(reader);
	fake_task_join(writer);
	EXPECT_EQ(read_ret, 0);
	EXPECT_EQ(seen, 0x22222222u);
	EXPECT_EQ(write_ret, 0);
	// The word write fills the low half only, and the upper half keeps its 0.
	EXPECT_EQ(f.get32(0x44), 0xbeefu);
	EXPECT_EQ(d.dev.block_ucfg_access, 0u);
}

TEST_F(PciTest, UnblockingADeviceNotBlockedWarnsAndLeavesItUnblocked)
{
	bare_device d;
	space.add(0, 0, 0x8086, 0x100e, 0x02000003);
	host_log_clear();
	pci_unblock_user_cfg_access(&d.dev);
	// The warning is recognised by the source file it names, so moving the unblock function to
	// another file breaks this check.
	EXPECT_NE(host_log().find("drivers/pci/access.cpp:"), std::string::npos) << host_log();
	EXPECT_EQ(d.dev.block_ucfg_access, 0u);
	u32 v;
	// A spare unblock must not upset the blocked state: if it did, this user read would sleep and
	// the test would hang.
	EXPECT_EQ(pci_user_read_config_dword(&d.dev, 0, &v), 0);
	EXPECT_EQ(v, 0x100e8086u);
}

TEST_F(PciTest, UserReadsSplitASpanIntoByteWordDword)
{
	bare_device d;
	fake_function &f = space.add(0, 0, 0x8086, 0x100e, 0x02000003);
	// Each byte holds its own offset, so a byte that lands in the wrong place in the buffer gives
	// itself away.
	for (int i = 0; i < 256; i++)
		f.cfg[i] = (uint8_t)i;
	// Accesses are as wide as alignment and the remaining count allow. From offset 1 a byte and a
	// word reach the dword boundary at 4; from offset 0 the dword comes first and the tail is a
	// word and a byte. The count is cut at the limit: 16 bytes at 250 become 6.
	struct {
		int off, count;
		size_t limit;
		int moved;
		std::vector<fake_access> accesses;
	} cases[] = {
		{1, 7, 256, 7, {{false, 1, 1}, {false, 2, 2}, {false, 4, 4}}},
		{0, 7, 256, 7, {{false, 0, 4}, {false, 4, 2}, {false, 6, 1}}},
		{2, 2, 256, 2, {{false, 2, 2}}},
		// An unprivileged reader sees the 64-byte header: 10 bytes at 60 give 4.
		{60, 10, 64, 4, {{false, 60, 4}}},
		{64, 4, 64, 0, {}},
		{250, 16, 256, 6, {{false, 250, 2}, {false, 252, 4}}},
	};
	for (auto &c : cases) {
		space.log.clear();
		char buf[32] = {};
		EXPECT_EQ(pci_config_read_bytes(&d.dev, buf, c.off, c.count, c.limit), c.moved) << c.off;
		EXPECT_EQ(space.log, c.accesses) << c.off;
		for (int i = 0; i < c.moved; i++)
			EXPECT_EQ((uint8_t)buf[i], (uint8_t)(c.off + i));
	}
}

TEST_F(PciTest, UserWritesSplitASpanAsReadsDo)
{
	bare_device d;
	fake_function &f = space.add(0, 0, 0x8086, 0x100e, 0x02000003);
	// Only registers from 0x40 up accept writes here; the header stays as added, and no case
	// starts below 0x41.
	for (int i = 0x40; i < 0x100; i++)
		f.writable[i] = 0xff;
	// Same splitting and clipping as for reads: 4 bytes at 0xfe leave room for one word, and a
	// start at the limit moves nothing and makes no access.
	struct {
		int off, count;
		size_t limit;
		int moved;
		std::vector<fake_access> accesses;
	} cases[] = {
		{0x41, 7, 256, 7, {{true, 0x41, 1}, {true, 0x42, 2}, {true, 0x44, 4}}},
		{0x50, 3, 256, 3, {{true, 0x50, 2}, {true, 0x52, 1}}},
		{0xfe, 4, 256, 2, {{true, 0xfe, 2}}},
		{0x100, 4, 256, 0, {}},
	};
	for (auto &c : cases) {
		space.log.clear();
		char buf[8];
		// Distinct bytes, so that a word or dword stored in the wrong byte order would show.
		for (int i = 0; i < 8; i++)
			buf[i] = (char)(0xa0 + i);
		EXPECT_EQ(pci_config_write_bytes(&d.dev, buf, c.off, c.count, c.limit), c.moved) << c.off;
		EXPECT_EQ(space.log, c.accesses) << c.off;
		for (int i = 0; i < c.moved; i++)
			EXPECT_EQ(f.cfg[c.off + i], (uint8_t)(0xa0 + i)) << c.off + i;
	}
}

TEST_F(PciTest, BarSizingTakesTheBaseWithoutItsFlagBits)
{
	// Sizing writes all ones and takes the size from the address bits that stick. For 0x100000
	// bytes 0xfff00000 reads back, and the end is base + size - 1 = 0xe00fffff. The low flag bits
	// are kept in the resource flags but are no part of the address.
	struct {
		uint32_t base, size, flags;
		unsigned long long start, end;
		unsigned long res_flags;
	} cases[] = {
		// 16 ports: all ones read back as 0xfffffff1, masked to the 16-bit port space.
		{0xc000, 16, 0x1, 0xc000, 0xc00f, RES_TYPE_IO | RES_SIZEALIGN | 0x1},
		{0xe0000000, 0x100000, 0x0, 0xe0000000, 0xe00fffff, RES_TYPE_MEM | RES_SIZEALIGN},
		// Prefetchable: the flag bit 3 must not move the end.
		{0xe0000000, 0x100000, 0x8, 0xe0000000, 0xe00fffff,
			RES_TYPE_MEM | RES_PREFETCH | RES_SIZEALIGN | 0x8},
	};
	for (auto &c : cases) {
		// Each case starts from an empty space, so no register contents carry over from the case
		// before.
		space.fns.clear();
		bare_device d;
		fake_function &f = space.add(0, 0, 0x1234, 0x11e8, 0x00ff0010);
		f.bar(0x10, c.base, c.size, c.flags);
		resource res{};
		// With pci_bar_unknown the kind of BAR comes from the register's own flag bits, which is
		// why one call serves both port and memory cases.
		EXPECT_EQ(__pci_read_base(&d.dev, pci_bar_unknown, &res, 0x10), 0);
		EXPECT_EQ(res.start, c.start) << std::hex << c.base;
		EXPECT_EQ(res.end, c.end) << std::hex << c.base;
		EXPECT_EQ(res.flags, c.res_flags);
		// The register holds what it held before sizing.
		EXPECT_EQ(f.get32(0x10), c.base | c.flags);
	}
}

TEST_F(PciTest, ScanReadsBarsSkippingTheUpperHalfOfA64BitOne)
{
	fake_function &host = space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	(void)host;
	fake_function &f = space.add(0, PCI_DEVFN(4, 0), 0x1234, 0x11e8, 0x00ff0010);
	f.bar(0x10, 0xfe000000, 0x4000, 0x4 | 0x8);  // 64-bit prefetchable
	// The upper half takes part in sizing, so it has to accept the all-ones write. Its base bits
	// stay 0, keeping the BAR below 4 GB.
	f.writable32(0x14, 0xffffffff);
	f.bar(0x18, 0xd000, 0x20, 0x1);
	f.set8(0x3d, 1);
	f.set8(0x3c, 11);
	pci_bus *bus = scan();
	ASSERT_NE(bus, nullptr);
	pci_dev *dev = pci_get_slot(bus, PCI_DEVFN(4, 0));
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->resource[0].start, 0xfe000000ull);
	EXPECT_EQ(dev->resource[0].end, 0xfe003fffull);
	EXPECT_TRUE(dev->resource[0].flags & RES_MEM_64);
	// Resource indexes follow register positions: 0x14 was used up as the upper half, so slot 1
	// stays empty and the BAR at 0x18 is resource 2, not 1.
	EXPECT_EQ(dev->resource[1].flags, 0u);
	EXPECT_EQ(dev->resource[2].start, 0xd000ull);
	EXPECT_EQ(dev->resource[2].end, 0xd01full);
	EXPECT_EQ(dev->pin, 1);
	EXPECT_EQ(dev->irq, 11u);
	EXPECT_STREQ(pci_name(dev), "0000:00:04.0");
	// Gives back the reference that pci_get_slot took.
	pci_dev_put(dev);
}

TEST_F(PciTest, SlotsWithoutFunctionZeroOrSingleFunctionAreNotProbedFurther)
{
	space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	space.add(0, PCI_DEVFN(1, 0), 0x8086, 0x7000, 0x06010000, 0x80);  // multifunction
	space.add(0, PCI_DEVFN(1, 1), 0x8086, 0x7010, 0x01018000);
	space.add(0, PCI_DEVFN(2, 0), 0x1234, 0x1111, 0x03000002);        // single function
	space.add(0, PCI_DEVFN(2, 3), 0x1234, 0x2222, 0x03000002);        // not seen
	fake_function &odd = space.add(0, PCI_DEVFN(3, 0), 0xffff, 0x0000, 0);  // 0x0000ffff: nobody
	(void)odd;
	pci_bus *bus = scan();
	ASSERT_NE(bus, nullptr);
	std::vector<std::string> names;
	pci_dev *dev;
	// Comparing the whole list checks three things at once: which functions were found, that no
	// others were, and that they are in devfn order.
	list_for_each_entry(dev, &bus->devices, bus_list)
		names.push_back(pci_name(dev));
	EXPECT_EQ(names, (std::vector<std::string>{"0000:00:00.0", "0000:00:01.0", "0000:00:01.1",
				 "0000:00:02.0"}));
}

TEST_F(PciTest, BridgesAreNumberedInTheSecondPass)
{
	space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	// Two bridges left unnumbered by the firmware, the first with a bridge behind it.
	for (int slot : {5, 6}) {
		fake_function &b = space.add(0, PCI_DEVFN(slot, 0), 0x1b36, 0x0001, 0x06040000, 1);
		b.writable32(0x18, 0xffffffff);
	}
	// The space is keyed by bus number, so functions behind bridges are placed under the numbers
	// the scan is going to assign: 1 behind slot 5, 2 behind this bridge, then 3 behind slot 6.
	fake_function &inner = space.add(1, PCI_DEVFN(1, 0), 0x1b36, 0x0001, 0x06040000, 1);
	inner.writable32(0x18, 0xffffffff);
	space.add(2, PCI_DEVFN(0, 0), 0x1234, 0x11e8, 0x00ff0010);
	pci_bus *bus = scan();
	ASSERT_NE(bus, nullptr);
	EXPECT_EQ(bus->subordinate, 3);
	// primary | secondary << 8 | subordinate << 16
	auto numbers = [&](int bus, int devfn) { return space.fns[std::make_pair(bus, devfn)].get32(0x18) & 0xffffff; };
	// Primary 0, secondary 1, subordinate 2: the range must cover the inner bridge's bus too, or
	// accesses to bus 2 would not be forwarded. Slot 6 can be numbered only after this whole
	// branch is done.
	EXPECT_EQ(numbers(0, PCI_DEVFN(5, 0)), 0x020100u);
	EXPECT_EQ(numbers(1, PCI_DEVFN(1, 0)), 0x020201u);
	EXPECT_EQ(numbers(0, PCI_DEVFN(6, 0)), 0x030300u);
	pci_bus *b2 = pci_find_bus(0, 2);
	ASSERT_NE(b2, nullptr);
	EXPECT_EQ(b2->primary, 1);
	EXPECT_EQ(pci_bus_max_busnr(bus), 3);
	pci_dev *dev = pci_get_slot(b2, PCI_DEVFN(0, 0));
	ASSERT_NE(dev, nullptr);
	EXPECT_STREQ(pci_name(dev), "0000:02:00.0");
	// The pin at the root: rotated by slot 0 on bus 2, then by slot 1 on bus 1 (INTA -> INTB),
	// arriving through the bridge in slot 5.
	dev->pin = 1;
	pci_dev *root_bridge = nullptr;
	// Each bridge crossed maps the pin to (pin - 1 + slot) % 4 + 1: slot 0 keeps 1, slot 1 makes
	// it 2.
	EXPECT_EQ(pci_get_interrupt_pin(dev, &root_bridge), 2);
	ASSERT_NE(root_bridge, nullptr);
	EXPECT_EQ(root_bridge->devfn, (unsigned)PCI_DEVFN(5, 0));
	pci_dev_put(dev);
}

TEST_F(PciTest, FirmwareNumberingIsKept)
{
	space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	fake_function &b = space.add(0, PCI_DEVFN(5, 0), 0x1b36, 0x0001, 0x06040000, 1);
	// Primary 0, secondary 4, subordinate 4. The register is writable, so a renumbering would
	// stick and fail the last check.
	b.set32(0x18, 0x00040400);
	b.writable32(0x18, 0xffffffff);
	space.add(4, PCI_DEVFN(3, 0), 0x1234, 0x11e8, 0x00ff0010);
	pci_bus *bus = scan();
	ASSERT_NE(bus, nullptr);
	EXPECT_NE(pci_find_bus(0, 4), nullptr);
	// The highest bus number counts, not how many buses exist: 1 to 3 are unused here.
	EXPECT_EQ(bus->subordinate, 4);
	EXPECT_EQ(b.get32(0x18), 0x00040400u);
}

TEST_F(PciTest, CapabilityWalksEndOnLoopsAndBadPointers)
{
	// In the last row the id 0xff, which is what an absent device reads as, ends the walk although
	// the wanted capability follows at 0x50.
	struct {
		std::vector<std::pair<int, std::pair<int, int>>> caps;  // offset -> (id, next)
		int want_id;
		int found;
	} cases[] = {
		{{{0x40, {0x01, 0x50}}, {0x50, {0x05, 0x00}}}, 0x05, 0x50},
		// A list that points back at itself ends after the bounded walk.
		{{{0x40, {0x01, 0x40}}}, 0x05, 0},
		// A pointer into the header ends the walk.
		{{{0x40, {0x01, 0x10}}}, 0x05, 0},
		{{{0x40, {0xff, 0x50}}, {0x50, {0x05, 0x00}}}, 0x05, 0},
	};
	for (auto &c : cases) {
		space.fns.clear();
		bare_device d;
		fake_function &f = space.add(0, 0, 0x1234, 0x11e8, 0x00ff0010);
		// Without this status bit the pointer at 0x34 is not to be followed at all.
		f.set16(0x06, PCI_STATUS_CAP_LIST);
		f.set8(0x34, 0x40);
		for (auto &[off, cap] : c.caps) {
			f.set8(off, (uint8_t)cap.first);
			f.set8(off + 1, (uint8_t)cap.second);
		}
		EXPECT_EQ(pci_find_capability(&d.dev, c.want_id), c.found);
	}
}

TEST_F(PciTest, IdTablesMatchByFieldAndEndAtTheTerminator)
{
	bare_device d;
	d.dev.vendor = 0x1234;
	d.dev.device = 0x11e8;
	d.dev.subsystem_vendor = 0x1af4;
	d.dev.subsystem_device = 0x1100;
	d.dev.class_ = 0x00ff00;
	// The empty last entry is the terminator; a table without one would be read past its end.
	const pci_device_id by_id[] = {{0x1234, 0x11e8, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 7}, {}};
	// The mask leaves out the low byte, so any programming interface of class 0x00ff matches.
	const pci_device_id by_class[] = {{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x00ff00, 0xffff00, 1}, {}};
	const pci_device_id wrong_sub[] = {{0x1234, 0x11e8, 0x8086, PCI_ANY_ID, 0, 0, 0}, {}};
	// Vendor, subvendor and class mask all 0 end the table whatever the device fields say.
	const pci_device_id ended[] = {{0, 0x11e8, 0, 0, 0, 0, 0}, {0x1234, 0x11e8, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0}, {}};
	EXPECT_EQ(pci_match_id(by_id, &d.dev), &by_id[0]);
	EXPECT_EQ(pci_match_id(by_class, &d.dev), &by_class[0]);
	EXPECT_EQ(pci_match_id(wrong_sub, &d.dev), nullptr);
	EXPECT_EQ(pci_match_id(ended, &d.dev), nullptr);
}

TEST_F(PciTest, OptionWordsSetTheProbeWordOrAreReported)
{
	// Words apply from left to right on top of 0x000f. An access method such as "conf1" replaces
	// that value, "assign-busses" only adds its bit, and the empty word between two commas is
	// skipped without a message.
	struct {
		const char *value;
		unsigned int probe;
		bool routeirq;
		const char *message;
	} cases[] = {
		{"conf1,nommconf,routeirq", PCI_OPT_CONF1 | PCI_OPT_NO_CHECKS, true, nullptr},
		{"off", 0, false, nullptr},
		{"bios", PCI_OPT_BIOS, false, nullptr},
		{"foo", 0x000f, false, "PCI: Unknown option `foo'"},
		{"nomsi,,assign-busses", 0x000f | PCI_OPT_ASSIGN_BUSSES, false, nullptr},
	};
	for (auto &c : cases) {
		host_log_clear();
		pci_probe = 0x000f;
		pci_routeirq = false;
		// The parser takes a writable string, so it gets a copy and never the literal.
		char buf[64];
		snprintf(buf, sizeof(buf), "%s", c.value);
		pci_setup(buf);
		EXPECT_EQ(pci_probe, c.probe) << c.value;
		EXPECT_EQ(pci_routeirq, c.routeirq) << c.value;
		if (c.message)
			EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
		else
			EXPECT_EQ(host_log().find("Unknown option"), std::string::npos) << host_log();
	}
	// The "nomsi" case acts on this global, which TearDown does not restore.
	pci_msi_enable = 1;
}

}

namespace {

TEST(PciResources, ParentWindowByTypeRangeAndPrefetch)
{
	resource io{0x1000, 0x1fff, "io", RES_TYPE_IO, nullptr, nullptr, nullptr};
	resource mem{0xe0000000, 0xe0ffffff, "mem", RES_TYPE_MEM, nullptr, nullptr, nullptr};
	resource pref{0xf0000000, 0xf0ffffff, "pref", RES_TYPE_MEM | RES_PREFETCH, nullptr, nullptr, nullptr};
	pci_bus bus{};
	// The windows are locals the bus only points to. The remaining slots are null and must be
	// skipped by the search.
	bus.resource[0] = &io;
	bus.resource[1] = &mem;
	bus.resource[2] = &pref;
	pci_dev dev{};
	dev.bus = &bus;
	struct {
		unsigned long long start, end;
		unsigned long flags;
		resource *parent;
	} cases[] = {
		{0x1100, 0x110f, RES_TYPE_IO, &io},
		{0x2000, 0x200f, RES_TYPE_IO, nullptr},                      // outside every window
		{0xe0100000, 0xe01fffff, RES_TYPE_MEM, &mem},
		{0xf0000000, 0xf00fffff, RES_TYPE_MEM | RES_PREFETCH, &pref},  // exact prefetch match
		// A prefetchable BAR in a plain window is allowed; a plain one never in a prefetchable.
		{0xe0200000, 0xe02fffff, RES_TYPE_MEM | RES_PREFETCH, &mem},
		{0xf0100000, 0xf01fffff, RES_TYPE_MEM, nullptr},
		{0xe0ff0000, 0xe100ffff, RES_TYPE_MEM, nullptr},              // straddles the end
	};
	for (auto &c : cases) {
		resource r{c.start, c.end, "bar", c.flags, nullptr, nullptr, nullptr};
		EXPECT_EQ(pci_find_parent_resource(&dev, &r), c.parent) << std::hex << c.start;
	}
}

// Virtual functions past devfn 255 land on a bus made for them, which has no bridge: they still
// hang below their physical function's parent, and the bus goes with the last of them.
TEST_F(PciTest, VirtualFunctionsOnANewBusHangBelowThePhysicalFunctionsParent)
{
	constexpr int SRIOV = 0x100;
	fake_function &f = space.add(0, 0xf8, 0x1b36, 0x0010, 0x01080200);
	f.set16(0x06, 0x0010);  // capability list
	f.set8(0x34, 0x40);
	f.set8(0x40, PCI_CAP_ID_EXP);
	f.set16(0x40 + PCI_EXP_FLAGS, 0x0002);  // an endpoint
	// An extended capability header has the id in bits 0-15, the version in 16-19 and the next
	// offset from bit 20, here 0 for the end of the list.
	f.set32(SRIOV, PCI_EXT_CAP_ID_SRIOV | 1u << 16);
	f.writable32(SRIOV + PCI_SRIOV_CTRL, 0x0000ffff);
	f.set16(SRIOV + PCI_SRIOV_INITIAL_VF, 2);
	f.set16(SRIOV + PCI_SRIOV_TOTAL_VF, 2);
	// Function numbers count on from the physical function: 0xf8 + 8 = 0x100, which is bus 1,
	// devfn 0.
	f.set16(SRIOV + PCI_SRIOV_VF_OFFSET, 8);  // devfn 0x100 and 0x101: bus 1
	f.set16(SRIOV + PCI_SRIOV_VF_STRIDE, 1);
	f.set8(SRIOV + PCI_SRIOV_FUNC_LINK, 0xf8);  // depends on no other function
	f.set32(SRIOV + PCI_SRIOV_SUP_PGSIZE, 1);
	f.writable32(SRIOV + PCI_SRIOV_SYS_PGSIZE, 0xffffffff);
	f.writable32(SRIOV + PCI_SRIOV_NUM_VF, 0x0000ffff);
	f.bar(SRIOV + PCI_SRIOV_BAR, 0xe0000000, 0x4000, 0);
	for (int devfn : {0, 1})
		space.add(1, devfn, 0x1b36, 0x0011, 0x01080200);
	pci_bus *bus = scan();
	ASSERT_NE(bus, nullptr);
	// No bridge leads to bus 1, yet the scan already counts it so that no later bridge is given
	// that number.
	EXPECT_EQ(bus->subordinate, 1);
	pci_bus_add_devices(bus);
	pci_dev *pf = pci_get_slot(bus, 0xf8);
	ASSERT_NE(pf, nullptr);
	ASSERT_TRUE(pf->is_physfn);
	// The range behind the virtual functions' BARs has to be in the resource tree before they are
	// enabled.
	ASSERT_EQ(request_resource(&iomem_resource, &pf->resource[PCI_IOV_RESOURCES]), 0);

	ASSERT_EQ(pci_enable_sriov(pf, 2), 0);
	pci_bus *vf_bus = pci_find_bus(0, 1);
	ASSERT_NE(vf_bus, nullptr);
	for (int devfn : {0, 1}) {
		pci_dev *vf = pci_get_slot(vf_bus, devfn);
		ASSERT_NE(vf, nullptr) << devfn;
		EXPECT_EQ(vf->physfn, pf);
		// Keeps the next check from passing on two null parents.
		EXPECT_NE(pf->dev.parent, nullptr);
		EXPECT_EQ(vf->dev.parent, pf->dev.parent) << devfn;
		// The BAR describes one function's share, and the functions lie back to back: the second
		// starts at 0xe0004000.
		EXPECT_EQ(vf->resource[0].start, 0xe0000000u + 0x4000u * devfn);
		pci_dev_put(vf);
	}
	// Disabling comes before the range is released and the last reference dropped, since the
	// virtual functions use both.
	pci_disable_sriov(pf);
	EXPECT_EQ(pci_find_bus(0, 1), nullptr);
	release_resource(&pf->resource[PCI_IOV_RESOURCES]);
	pci_dev_put(pf);
}

}
