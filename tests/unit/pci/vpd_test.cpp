// Vital product data against a device that answers through the capability's flag: the
// ranges taken, the dwords asked for, the flag polled until the device flips it, and the
// deadline when it never does.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/pci.h>

#include <vector>

namespace {

constexpr int VPD_POS = 0x50;

// A VPD device: an address write with the flag clear fetches a dword, one with the flag set
// stores the data register; the flag flips after the given number of polls (never when
// negative), and each poll moves the clock one tick.
struct vpd_device {
	u8 rom[0x8000];
	int polls_to_flip = 2;
	int polls = 0;
	bool pending = false;
	u16 addr = 0;
	std::vector<u16> addresses;  // address words written, in order
};

vpd_device *vpd_dev;

int vpd_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	int ret = fake_space->read(bus->number, devfn, where, size, val);
	if (where == VPD_POS + 2 && size == 2) {
		jiffies_64 = jiffies_64 + 1;
		if (vpd_dev->pending && vpd_dev->polls_to_flip >= 0 && ++vpd_dev->polls >= vpd_dev->polls_to_flip) {
			vpd_dev->pending = false;
			fake_function &f = fake_space->fns[{0, 0x18}];
			u16 a = vpd_dev->addr;
			if (a & 0x8000) {
				u32 d = f.get32(VPD_POS + 4);
				memcpy(vpd_dev->rom + (a & 0x7ffc), &d, 4);
			} else {
				u32 d;
				memcpy(&d, vpd_dev->rom + (a & 0x7ffc), 4);
				f.set32(VPD_POS + 4, d);
			}
			f.set16(VPD_POS + 2, (u16)(a ^ 0x8000));
		}
		ret = fake_space->read(bus->number, devfn, where, size, val);
	}
	return ret;
}

int vpd_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	int ret = fake_space->write(bus->number, devfn, where, size, val);
	if (where == VPD_POS + 2 && size == 2) {
		vpd_dev->addresses.push_back((u16)val);
		vpd_dev->addr = (u16)val;
		vpd_dev->pending = true;
		vpd_dev->polls = 0;
	}
	return ret;
}

const pci_ops vpd_ops = {.read = vpd_read, .write = vpd_write};

class VpdTest : public ::testing::Test {
protected:
	fake_config_space space;
	vpd_device device;
	pci_bus bus{};
	pci_dev dev{};

	void SetUp() override
	{
		host_reset();
		fake_space = &space;
		vpd_dev = &device;
		for (int i = 0; i < 0x8000; i++)
			device.rom[i] = (u8)(i * 7 + 1);
		fake_function &f = space.add(0, 0x18, 0x8086, 0x100e, 0x02000003);
		f.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		f.set8(PCI_CAPABILITY_LIST, VPD_POS);
		f.set8(VPD_POS, PCI_CAP_ID_VPD);
		f.writable32(VPD_POS, 0xffff0000);
		f.writable32(VPD_POS + 4, 0xffffffff);
		bus.ops = &vpd_ops;
		dev.bus = &bus;
		dev.devfn = 0x18;
		ASSERT_EQ(pci_vpd_pci22_init(&dev), 0);
	}
	void TearDown() override
	{
		pci_vpd_release(&dev);
		fake_space = nullptr;
		vpd_dev = nullptr;
	}
};

TEST_F(VpdTest, ReadsTheBytesAskedThroughWholeDwords)
{
	struct {
		const char *what;
		long long pos;
		size_t count;
		ssize_t result;
		std::vector<u16> addresses;
	} cases[] = {
		{"3 bytes inside one dword", 5, 3, 3, {4}},
		{"across two dwords", 2, 4, 4, {0, 4}},
		{"the last byte", 0x7fff, 1, 1, {0x7ffc}},
		{"nothing at the end", 0x8000, 0, 0, {}},
		{"past the end", 0x7fff, 2, -EINVAL, {}},
		{"before the start", -1, 1, -EINVAL, {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		device.addresses.clear();
		u8 buf[8];
		memset(buf, 0xee, sizeof(buf));
		EXPECT_EQ(pci_read_vpd(&dev, c.pos, c.count, buf), c.result);
		EXPECT_EQ(device.addresses, c.addresses);
		for (size_t i = 0; c.result > 0 && i < c.count; i++)
			EXPECT_EQ(buf[i], device.rom[c.pos + i]) << i;
		EXPECT_EQ(buf[c.result > 0 ? c.count : 0], 0xee);
	}
}

TEST_F(VpdTest, WritesWholeDwordsWithTheFlagSet)
{
	const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	struct {
		const char *what;
		long long pos;
		size_t count;
		ssize_t result;
		std::vector<u16> addresses;
	} cases[] = {
		{"two dwords", 0x100, 8, 8, {0x8100, 0x8104}},
		{"misaligned start", 2, 4, -EINVAL, {}},
		{"part of a dword", 0x100, 3, -EINVAL, {}},
		{"past the end", 0x7ffc, 8, -EINVAL, {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		device.addresses.clear();
		EXPECT_EQ(pci_write_vpd(&dev, c.pos, c.count, data), c.result);
		EXPECT_EQ(device.addresses, c.addresses);
		if (c.result > 0) {
			EXPECT_EQ(memcmp(device.rom + c.pos, data, c.count), 0);
		}
	}
}

// A device that never flips the flag: the read gives up at the deadline, and the next one
// waits for the same transfer again before it starts its own.
TEST_F(VpdTest, FlagThatNeverFlipsTimesOut)
{
	device.polls_to_flip = -1;
	u8 buf[4];
	u64 start = jiffies_64;
	EXPECT_EQ(pci_read_vpd(&dev, 0, 4, buf), -ETIMEDOUT);
	EXPECT_GE(jiffies_64 - start, (u64)(HZ / 20 + 2));
	EXPECT_EQ(device.addresses, std::vector<u16>{0});
	device.addresses.clear();
	EXPECT_EQ(pci_read_vpd(&dev, 8, 4, buf), -ETIMEDOUT);
	EXPECT_TRUE(device.addresses.empty());
	device.polls_to_flip = 3;
	device.pending = true;
	EXPECT_EQ(pci_read_vpd(&dev, 8, 4, buf), 4);
	EXPECT_EQ(memcmp(buf, device.rom + 8, 4), 0);
}

TEST_F(VpdTest, TruncateShrinksTheSpace)
{
	EXPECT_EQ(pci_vpd_truncate(&dev, 0x8001), -EINVAL);
	EXPECT_EQ(pci_vpd_truncate(&dev, 128), 0);
	u8 buf[40];
	EXPECT_EQ(pci_read_vpd(&dev, 100, 40, buf), -EINVAL);
	EXPECT_EQ(pci_read_vpd(&dev, 100, 28, buf), 28);
	pci_dev none{};
	EXPECT_EQ(pci_read_vpd(&none, 0, 1, buf), -ENODEV);
	EXPECT_EQ(pci_vpd_truncate(&none, 1), -EINVAL);
}

}  // namespace
