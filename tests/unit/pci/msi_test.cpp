// Message interrupts on a fake configuration space: the capable-vector masks, the x86 message
// for a vector and a CPU, the refusals before anything is touched, the way back to the pin
// when the platform grants fewer vectors, the message layouts of both capability widths, and
// where an MSI-X table may lie.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/msi.h>
#include <quorv/pci.h>

namespace {

TEST(MsiFormat, CapableMask)
{
	struct {
		u16 control;
		u32 mask;
	} cases[] = {
		{0x0000, 0x1}, {0x0002, 0x3}, {0x0004, 0xf}, {0x0006, 0xff}, {0x0008, 0xffff},
		{0x000a, 0xffffffff}, {0x000e, 0xffffffff}, {0x0180 | 0x0004, 0xf},
	};
	for (auto &c : cases)
		EXPECT_EQ(msi_capable_mask(c.control), c.mask) << std::hex << c.control;
}

TEST(MsiFormat, MessageForVectorAndCpu)
{
	struct {
		unsigned int dest, vector;
		bool logical, lowest;
		u32 address_lo, data;
	} cases[] = {
		{0, 0x31, false, false, 0xfee00000, 0x4031},
		{1, 0x41, true, true, 0xfee0100c, 0x4141},
		{0xff, 0xef, true, false, 0xfeeff004, 0x40ef},
		{3, 0x59, false, true, 0xfee03008, 0x4159},
		{0x1ff, 0x1ff, false, false, 0xfeeff000, 0x40ff},  // nothing spills out of its field
	};
	for (auto &c : cases) {
		msi_msg msg = {1, 1, 1};
		msi_format_msg(&msg, c.dest, c.vector, c.logical, c.lowest);
		EXPECT_EQ(msg.address_hi, 0u);
		EXPECT_EQ(msg.address_lo, c.address_lo) << c.dest << " " << c.vector;
		EXPECT_EQ(msg.data, c.data) << c.dest << " " << c.vector;
	}
}

constexpr int MSI_POS = 0x50;
constexpr int MSIX_POS = 0x70;

class MsiTest : public ::testing::Test {
protected:
	fake_config_space space;
	pci_bus bus{};
	pci_dev dev{};
	fake_function *f = nullptr;

	void SetUp() override
	{
		host_reset();
		fake_space = &space;
		pci_msi_enable = 1;
		f = &space.add(0, 0x20, 0x1234, 0x11e8, 0x00ff0010);
		f->set16(0x06, 0x0010);  // capability list
		f->set8(0x34, MSI_POS);
		bus.ops = &fake_pci_ops;
		dev.bus = &bus;
		dev.devfn = 0x20;
		dev.irq = 11;
		dev.current_state = PCI_D0;
		pci_msi_init_pci_dev(&dev);
	}
	void TearDown() override
	{
		pci_msi_enable = 1;
		fake_space = nullptr;
	}
	// An MSI capability with the given control word, writable where the device lets it be.
	void msi_cap(u16 control, u8 next = 0)
	{
		f->set8(MSI_POS, PCI_CAP_ID_MSI);
		f->set8(MSI_POS + 1, next);
		f->set16(MSI_POS + 2, control);
		f->writable32(MSI_POS, 0x00710000);  // enable and vectors enabled
		f->writable32(MSI_POS + 4, 0xfffffffc);
		f->writable32(MSI_POS + 8, 0xffffffff);
		f->writable32(MSI_POS + 12, 0xffffffff);
		f->writable32(MSI_POS + 16, 0xffffffff);
	}
	void msix_cap(u16 table_size_minus_1, u32 table)
	{
		f->set8(MSI_POS, PCI_CAP_ID_MSIX);
		f->set8(MSI_POS + 1, 0);
		f->set16(MSI_POS + 2, table_size_minus_1);
		f->set32(MSI_POS + 4, table);
	}
	void mem_bar(int bar, u64 start, u64 len, unsigned long flags = RES_TYPE_MEM)
	{
		dev.resource[bar].start = start;
		dev.resource[bar].end = start + len - 1;
		dev.resource[bar].flags = flags;
	}
	u16 control() { return (u16)f->get32(MSI_POS + 2); }
};

// Refusals change nothing in the device: no descriptor, no enable bit, the pin kept.
TEST_F(MsiTest, RefusedBeforeTouchingTheDevice)
{
	msi_cap(0x0002 | PCI_MSI_FLAGS_64BIT | PCI_MSI_FLAGS_MASKBIT);  // two vectors
	EXPECT_EQ(pci_enable_msi_block(&dev, 4), 2);
	EXPECT_EQ(pci_enable_msi_block(&dev, 0), -ERANGE);
	pci_no_msi();
	EXPECT_EQ(pci_msi_enabled(), 0);
	EXPECT_EQ(pci_enable_msi(&dev), -EINVAL);
	pci_msi_enable = 1;
	pci_bus parent{};
	parent.bus_flags = PCI_BUS_FLAGS_NO_MSI;
	bus.parent = &parent;
	EXPECT_EQ(pci_enable_msi(&dev), -EINVAL);
	msix_entry e[1] = {{0, 0}};
	EXPECT_EQ(pci_enable_msix(&dev, e, 1), -EINVAL);
	bus.parent = nullptr;
	dev.no_msi = 1;
	EXPECT_EQ(pci_enable_msi(&dev), -EINVAL);
	dev.no_msi = 0;
	EXPECT_EQ(pci_enable_msix(&dev, nullptr, 1), -EINVAL);
	EXPECT_EQ(pci_enable_msix(&dev, e, 1), -EINVAL);  // no MSI-X capability
	EXPECT_TRUE(list_empty(&dev.msi_list));
	EXPECT_FALSE(dev.msi_enabled);
	EXPECT_EQ(dev.irq, 11u);
	EXPECT_EQ(control() & PCI_MSI_FLAGS_ENABLE, 0);
	EXPECT_EQ(f->get32(MSI_POS + PCI_MSI_MASK_64), 0u);
}

// The platform grants one vector of an MSI block: asked for two, the caller hears 1 and the
// device is back in pin mode with every vector unmasked.
TEST_F(MsiTest, BlockOfTwoFallsBackToPin)
{
	msi_cap(0x0004 | PCI_MSI_FLAGS_64BIT | PCI_MSI_FLAGS_MASKBIT);  // four vectors
	EXPECT_EQ(pci_enable_msi_block(&dev, 2), 1);
	EXPECT_TRUE(list_empty(&dev.msi_list));
	EXPECT_FALSE(dev.msi_enabled);
	EXPECT_EQ(dev.irq, 11u);
	EXPECT_EQ(control() & PCI_MSI_FLAGS_ENABLE, 0);
	EXPECT_EQ(f->get32(MSI_POS + PCI_MSI_MASK_64), 0xfffffff0u);
}

// A message lands where the capability's width puts it; the control word keeps its vectors.
TEST_F(MsiTest, MessageLayoutOfBothWidths)
{
	for (bool is_64 : {false, true}) {
		SCOPED_TRACE(is_64);
		for (int i = 4; i < 24; i++)
			f->set8(MSI_POS + i, 0);
		msi_cap(0x0004 | (is_64 ? PCI_MSI_FLAGS_64BIT : 0));
		msi_desc desc{};
		desc.dev = &dev;
		desc.msi_attrib.pos = MSI_POS;
		desc.msi_attrib.is_64 = is_64;
		msi_msg msg = {0xfee01004, 0x12345678, 0x4151};
		write_msi_msg_desc(&desc, &msg);
		EXPECT_EQ(f->get32(MSI_POS + PCI_MSI_ADDRESS_LO), 0xfee01004u);
		EXPECT_EQ(f->get32(MSI_POS + PCI_MSI_ADDRESS_HI) & (is_64 ? 0xffffffffu : 0xffffu),
			is_64 ? 0x12345678u : 0x4151u);
		if (is_64) {
			EXPECT_EQ(f->get32(MSI_POS + PCI_MSI_DATA_64) & 0xffff, 0x4151u);
		}
		msi_msg back{};
		read_msi_msg_desc(&desc, &back);
		EXPECT_EQ(back.address_lo, msg.address_lo);
		EXPECT_EQ(back.address_hi, is_64 ? msg.address_hi : 0u);
		EXPECT_EQ(back.data, msg.data);
		msi_msg cached{};
		get_cached_msi_msg_desc(&desc, &cached);
		EXPECT_EQ(cached.data, msg.data);
	}
}

// A device in a low-power state takes no message: only the cache holds it for the restore.
TEST_F(MsiTest, MessageWhilePoweredDownIsOnlyCached)
{
	msi_cap(PCI_MSI_FLAGS_64BIT);
	msi_desc desc{};
	desc.dev = &dev;
	desc.msi_attrib.pos = MSI_POS;
	desc.msi_attrib.is_64 = 1;
	dev.current_state = PCI_D3cold;
	msi_msg msg = {0xfee00000, 0, 0x4031};
	write_msi_msg_desc(&desc, &msg);
	EXPECT_EQ(f->get32(MSI_POS + PCI_MSI_ADDRESS_LO), 0u);
	EXPECT_EQ(desc.msg.data, 0x4031u);
}

// The table's BAR indicator must name one of the six BARs, a memory one, and the whole table
// must lie inside it.
TEST_F(MsiTest, MsixTablePlace)
{
	struct {
		const char *what;
		u32 table;
		int entries;
		int result;
		u64 phys;
	} cases[] = {
		{"at the start of BAR 0", 0x0000, 4, 0, 0xfebf0000},
		{"in BAR 2 at 0x800", 0x0802, 4, 0, 0xfeb00800},
		{"filling BAR 2 to its end", 0x0fc2, 4, 0, 0xfeb00fc0},
		{"one entry past BAR 2", 0x0fc2, 5, -EINVAL, 0},
		{"offset past BAR 2", 0x1002, 1, -EINVAL, 0},
		{"offset that wraps", 0xfffffff2, 1, -EINVAL, 0},
		{"BAR 6 does not exist", 0x0006, 1, -EINVAL, 0},
		{"BAR 7 does not exist", 0x0007, 1, -EINVAL, 0},
		{"an I/O BAR", 0x0001, 1, -EINVAL, 0},
		{"an empty BAR", 0x0003, 1, -EINVAL, 0},
		{"2048 entries in a 32 KiB BAR", 0x0004, 2048, 0, 0xfe000000},
	};
	mem_bar(0, 0xfebf0000, 0x1000);
	mem_bar(1, 0xc000, 0x40, RES_TYPE_IO);
	mem_bar(2, 0xfeb00000, 0x1000);
	mem_bar(4, 0xfe000000, 0x8000);
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		msix_cap((u16)(c.entries - 1), c.table);
		u64 phys = 0;
		EXPECT_EQ(pci_msix_table_place(&dev, MSI_POS, c.entries, &phys), c.result);
		if (!c.result) {
			EXPECT_EQ(phys, c.phys);
		}
		EXPECT_EQ(pci_msix_table_size(&dev), c.entries);
	}
}

// Entries the table does not have, or asked for twice, are refused before the table is
// mapped; more vectors than the table has give its size.
TEST_F(MsiTest, MsixEntriesChecked)
{
	mem_bar(0, 0xfebf0000, 0x1000);
	msix_cap(3, 0x0000);
	msix_entry too_many[5] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
	EXPECT_EQ(pci_enable_msix(&dev, too_many, 5), 4);
	msix_entry past_end[1] = {{0, 4}};
	EXPECT_EQ(pci_enable_msix(&dev, past_end, 1), -EINVAL);
	msix_entry twice[2] = {{0, 2}, {0, 2}};
	EXPECT_EQ(pci_enable_msix(&dev, twice, 2), -EINVAL);
	msix_cap(3, 0x0007);
	msix_entry one[1] = {{0, 0}};
	EXPECT_EQ(pci_enable_msix(&dev, one, 1), -EINVAL);
	EXPECT_TRUE(list_empty(&dev.msi_list));
	EXPECT_FALSE(dev.msix_enabled);
}

}  // namespace
