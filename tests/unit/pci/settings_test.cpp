// Device settings on a fake configuration space: transfer sizes of PCI Express and PCI-X with
// their limits, memory-write-invalidate against a cache line the device does not take, and
// HyperTransport capabilities found by type in a list that loops.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/pci.h>

namespace {

constexpr int CAP = 0x40;

class SettingsTest : public ::testing::Test {
protected:
	fake_config_space space;
	pci_bus bus{};
	pci_dev dev{};
	fake_function *f = nullptr;

	void SetUp() override
	{
		host_reset();
		fake_space = &space;
		f = &space.add(0, 0x18, 0x8086, 0x1234, 0x02000000);
		f->set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		f->set8(PCI_CAPABILITY_LIST, CAP);
		bus.ops = &fake_pci_ops;
		dev.bus = &bus;
		dev.devfn = 0x18;
		dev.cfg_size = 256;
	}
	void TearDown() override { fake_space = nullptr; }
	void cap(int pos, int id, int next)
	{
		f->set8(pos, (u8)id);
		f->set8(pos + 1, (u8)next);
	}
};

TEST_F(SettingsTest, ExpressReadRequestSize)
{
	cap(CAP, PCI_CAP_ID_EXP, 0);
	f->set16(CAP + 8, 0x2810);  // 512 bytes, other bits set
	f->writable32(CAP + 8, 0xffff);
	struct {
		int rq;
		int result;
		u16 devctl;
	} cases[] = {
		{128, 0, 0x0810}, {4096, 0, 0x5810}, {512, 0, 0x2810}, {100, -EINVAL, 0x2810},
		{8192, -EINVAL, 0x2810}, {384, -EINVAL, 0x2810},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.rq);
		f->set16(CAP + 8, 0x2810);
		space.log.clear();
		EXPECT_EQ(pcie_set_readrq(&dev, c.rq), c.result);
		EXPECT_EQ((u16)f->get32(CAP + 8), c.devctl);
		if (c.rq == 512) {
			for (auto &a : space.log)
				EXPECT_FALSE(a.write);  // already so: nothing written
		}
		EXPECT_EQ(pcie_get_readrq(&dev), 128 << ((c.devctl >> 12) & 7));
	}
}

TEST_F(SettingsTest, PcixReadByteCountWithinTheDesignedMaximum)
{
	cap(CAP, PCI_CAP_ID_PCIX, 0);
	f->set32(CAP + 4, 2u << 21);  // designed for 2048
	f->writable32(CAP, 0xffff0000);
	struct {
		int mmrbc;
		unsigned short bus_flags;
		int result;
		int after;
	} cases[] = {
		{1024, 0, 0, 1024}, {2048, 0, 0, 2048}, {4096, 0, -E2BIG, 512}, {1000, 0, -EINVAL, 512},
		{1024, PCI_BUS_FLAGS_NO_MMRBC, -EIO, 512},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.mmrbc);
		f->set16(CAP + 2, 0);
		bus.bus_flags = c.bus_flags;
		EXPECT_EQ(pcix_set_mmrbc(&dev, c.mmrbc), c.result);
		EXPECT_EQ(pcix_get_mmrbc(&dev), c.after);
	}
	EXPECT_EQ(pcix_get_max_mmrbc(&dev), 2048);
	f->set16(PCI_STATUS, 0);
	EXPECT_EQ(pcix_get_max_mmrbc(&dev), -EINVAL);
	EXPECT_EQ(pcie_get_readrq(&dev), -EINVAL);
}

TEST_F(SettingsTest, MemoryWriteInvalidate)
{
	unsigned int saved = pci_cache_line_size;
	struct {
		u8 line;  // what the device holds
		u8 writable;
		int result;
		bool mwi;
	} cases[] = {
		{8, 0x00, 0, true},       // already the size
		{16, 0x00, 0, true},      // a multiple
		{0, 0xff, 0, true},       // programmed
		{4, 0x00, -EINVAL, false},  // smaller and fixed
	};
	pci_cache_line_size = 8;
	for (auto &c : cases) {
		SCOPED_TRACE(c.line);
		f->set8(PCI_CACHE_LINE_SIZE, c.line);
		f->writable32(0x0c, c.writable);
		f->set16(PCI_COMMAND, 0);
		EXPECT_EQ(pci_set_mwi(&dev), c.result);
		EXPECT_EQ(!!(f->get32(PCI_COMMAND) & PCI_COMMAND_INVALIDATE), c.mwi);
		pci_clear_mwi(&dev);
		EXPECT_EQ(f->get32(PCI_COMMAND) & PCI_COMMAND_INVALIDATE, 0u);
	}
	pci_cache_line_size = 0;
	EXPECT_EQ(pci_set_mwi(&dev), -EINVAL);
	pci_cache_line_size = saved;
}

// Types 0x00 and 0x20 compare three bits, the others five; a list that points back at itself
// ends.
TEST_F(SettingsTest, HyperTransportByType)
{
	cap(0x40, PCI_CAP_ID_HT, 0x50);
	f->set8(0x43, 0x08);  // slave (3-bit code 000, low bits set)
	cap(0x50, PCI_CAP_ID_MSI, 0x60);
	cap(0x60, PCI_CAP_ID_HT, 0x60);  // loops
	f->set8(0x63, 0xa8);  // 5-bit type 0xa8
	EXPECT_EQ(pci_find_ht_capability(&dev, 0x00), 0x40);
	EXPECT_EQ(pci_find_ht_capability(&dev, 0xa8), 0x60);
	EXPECT_EQ(pci_find_ht_capability(&dev, 0x20), 0);
	EXPECT_EQ(pci_find_next_ht_capability(&dev, 0x40, 0x00), 0);
	EXPECT_EQ(pci_find_ht_capability(&dev, 0xb0), 0);
}

}  // namespace
