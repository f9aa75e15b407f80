// Physical slots on a scanned fake bus: unique names for slots created under a name already
// taken, one object per slot number, and the devices of the slot pointing at it.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/err.h>
#include <quorv/pci.h>
#include <quorv/pci_hotplug.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <string>

namespace {

class SlotTest : public ::testing::Test {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_bus *bus = nullptr;

	void SetUp() override
	{
		host_reset();
		host_io_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
		ASSERT_EQ(pci_slot_init(), 0);
		space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
		space.add(0, PCI_DEVFN(3, 0), 0x1234, 0x11e8, 0x00ff0010, 0x80);
		space.add(0, PCI_DEVFN(3, 1), 0x1234, 0x11e8, 0x00ff0010);
		bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		ASSERT_NE(bus, nullptr);
	}
	void TearDown() override
	{
		kset_unregister(pci_slots_kset);
		pci_slots_kset = nullptr;
		remove_pci_buses();
		fake_space = nullptr;
	}
};

TEST_F(SlotTest, NamesAreMadeUnique)
{
	hotplug_slot hp = {.ops = nullptr};
	pci_slot *a = pci_create_slot(bus, 1, "1", nullptr);
	pci_slot *b = pci_create_slot(bus, 2, "1", nullptr);
	pci_slot *c = pci_create_slot(bus, 4, "1", nullptr);
	ASSERT_FALSE(IS_ERR(a) || IS_ERR(b) || IS_ERR(c));
	EXPECT_STREQ(kobject_name(&a->kobj), "1");
	EXPECT_STREQ(kobject_name(&b->kobj), "1-1");
	EXPECT_STREQ(kobject_name(&c->kobj), "1-2");
	// The same number again is the same slot; a hot-plug driver takes it over once.
	pci_slot *again = pci_create_slot(bus, 2, "other", nullptr);
	EXPECT_EQ(again, b);
	pci_destroy_slot(again);
	pci_slot *owned = pci_create_slot(bus, 2, "hp2", &hp);
	EXPECT_EQ(owned, b);
	EXPECT_STREQ(kobject_name(&b->kobj), "hp2");
	EXPECT_EQ(PTR_ERR(pci_create_slot(bus, 2, "hp3", &hp)), -EBUSY);
	pci_destroy_slot(owned);
	for (pci_slot *s : {a, b, c})
		pci_destroy_slot(s);
	EXPECT_TRUE(list_empty(&bus->slots));
}

TEST_F(SlotTest, DevicesOfTheSlotPointAtIt)
{
	pci_slot *s = pci_create_slot(bus, 3, "3", nullptr);
	ASSERT_FALSE(IS_ERR(s));
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		EXPECT_EQ(dev->slot, PCI_SLOT(dev->devfn) == 3 ? (void *)s : nullptr) << pci_name(dev);
	pci_destroy_slot(s);
	list_for_each_entry(dev, &bus->devices, bus_list)
		EXPECT_EQ(dev->slot, nullptr);
}

}  // namespace
