// Managed PCI devices on a scanned fake bus: enabling brings a device the scan found in D3hot
// to D0, a region request that fails part-way leaves nothing behind, and what the driver held
// goes back when its records are released, unless the device is pinned.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/errno.h>
#include <quorv/iomap.h>
#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

namespace {

constexpr int PM_POS = 0x40;
constexpr u32 PORTS = 0xd000;  // BAR 0
constexpr u32 MEM = 0xfe000000;  // BAR 2: the host's mapping layer maps no device memory

class PcimTest : public ::testing::Test {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_dev *dev = nullptr;
	fake_function *f = nullptr;

	void SetUp() override
	{
		host_reset();
		host_io_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
		space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
		// BAR 0 ports, BAR 1 empty, BAR 2 memory; a PM capability, the device in D3hot.
		f = &space.add(0, PCI_DEVFN(4, 0), 0x1234, 0x11e8, 0x00ff0010);
		f->bar(0x10, PORTS, 0x20, 0x1);
		f->bar(0x18, MEM, 0x1000, 0);
		f->set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		f->set8(PCI_CAPABILITY_LIST, PM_POS);
		f->set8(PM_POS, PCI_CAP_ID_PM);
		f->set16(PM_POS + PCI_PM_PMC, 0x0003);
		f->set16(PM_POS + PCI_PM_CTRL, PCI_D3hot | PCI_PM_CTRL_NO_SOFT_RESET);
		f->writable32(PM_POS + PCI_PM_CTRL, PCI_PM_CTRL_STATE_MASK);
		pci_bus *bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		ASSERT_NE(bus, nullptr);
		dev = pci_get_slot(bus, PCI_DEVFN(4, 0));
		ASSERT_NE(dev, nullptr);
		// Where the boot survey puts the firmware's BARs: a device enables only with them placed.
		ASSERT_EQ(pci_claim_resource(dev, 0), 0);
		ASSERT_EQ(pci_claim_resource(dev, 2), 0);
	}
	void TearDown() override
	{
		if (dev) {
			devres_release_all(&dev->dev);
			pci_dev_put(dev);
		}
		remove_pci_buses();
		fake_space = nullptr;
	}
	// Whether nobody holds the range in the tree.
	static bool range_free(resource *tree, u32 start, u32 len)
	{
		resource *r = __request_region(tree, start, len, "probe", 0);
		if (r)
			__release_region(tree, start, len);
		return r != nullptr;
	}
	bool bars_free() { return range_free(&ioport_resource, PORTS, 0x20) && range_free(&iomem_resource, MEM, 0x1000); }
	int enabled() { return __atomic_load_n(&dev->enable_cnt.counter, __ATOMIC_SEQ_CST); }
};

TEST_F(PcimTest, EnablingBringsTheDeviceToD0)
{
	EXPECT_EQ(dev->pm_cap, PM_POS);
	EXPECT_EQ(dev->current_state, PCI_UNKNOWN);
	ASSERT_EQ(pcim_enable_device(dev), 0);
	EXPECT_EQ(dev->current_state, PCI_D0);
	EXPECT_EQ(f->get32(PM_POS + PCI_PM_CTRL) & PCI_PM_CTRL_STATE_MASK, (u32)PCI_D0);
	EXPECT_TRUE(f->get32(PCI_COMMAND) & PCI_COMMAND_MEMORY);
	EXPECT_EQ(pcim_enable_device(dev), 0);  // once only
	EXPECT_EQ(enabled(), 1);
}

TEST_F(PcimTest, RegionsTakenAllOrNone)
{
	ASSERT_EQ(pcim_enable_device(dev), 0);
	struct {
		const char *what;
		u16 mask;
		int result;
	} cases[] = {
		{"an empty BAR after a good one", 0x3, -EINVAL},
		{"an empty BAR alone", 0x2, -EINVAL},
		{"a BAR that cannot be mapped after a good one", 0x5, -ENOMEM},
		{"ports someone else holds", 0x1, -EBUSY},
	};
	resource *taken = nullptr;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.result == -EBUSY)
			taken = __request_region(&ioport_resource, PORTS, 0x20, "other", 0);
		EXPECT_EQ(pcim_iomap_regions(dev, c.mask, "pcim_test"), c.result);
		void *const *table = pcim_iomap_table(dev);
		ASSERT_NE(table, nullptr);
		EXPECT_EQ(table[0], nullptr);
		EXPECT_EQ(table[2], nullptr);
		if (!taken) {
			EXPECT_TRUE(bars_free());
		}
	}
	ASSERT_NE(taken, nullptr);
	__release_region(&ioport_resource, PORTS, 0x20);
	ASSERT_EQ(pcim_iomap_regions(dev, 0x1, "pcim_test"), 0);
	EXPECT_FALSE(range_free(&ioport_resource, PORTS, 0x20));
	void *const *table = pcim_iomap_table(dev);
	EXPECT_NE(table[0], nullptr);
	EXPECT_EQ(pcim_iomap(dev, 0, 0), nullptr);  // mapped already
	pcim_iounmap_regions(dev, 0x1);
	EXPECT_TRUE(bars_free());
	EXPECT_EQ(table[0], nullptr);
}

// The driver goes: its mappings, regions and the enable go back; a pinned device stays on.
TEST_F(PcimTest, ReleaseGivesBackWhatTheDriverHeld)
{
	for (bool pinned : {false, true}) {
		SCOPED_TRACE(pinned);
		ASSERT_EQ(pcim_enable_device(dev), 0);
		ASSERT_EQ(pcim_iomap_regions(dev, 0x1, "pcim_test"), 0);
		pci_intx(dev, 0);
		if (pinned)
			pcim_pin_device(dev);
		devres_release_all(&dev->dev);
		EXPECT_TRUE(bars_free());
		EXPECT_EQ(f->get32(PCI_COMMAND) & PCI_COMMAND_INTX_DISABLE, 0u);
		EXPECT_EQ(enabled(), pinned ? 1 : 0);
		if (pinned)
			pci_disable_device(dev);
	}
}

}  // namespace
