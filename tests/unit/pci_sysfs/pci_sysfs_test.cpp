// PCI in the real sysfs: a hot-plug driver's slot links to its module's directory under
// /sys/module (and the link goes with the driver or the slot), and the framebuffer on the
// boot display is the one whose device's "boot_vga" file says 1.
#include "fake_config.h"
#include "host_kernel.h"
#include "ramfs_world.h"

#include <quorv/err.h>
#include <quorv/fb.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/mount.h>
#include <quorv/pci.h>
#include <quorv/pci_hotplug.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

#include "../../../drivers/base/base.h"
#include "../../../drivers/pci/pci_internal.h"
#include "../../../kernel/module_internal.h"

#include <string>

namespace {

class PciSysfsTest : public RamfsWorld {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_bus *bus = nullptr;
	module mod{};  // a loaded hot-plug driver, with its directory in /sys/module

	void SetUp() override
	{
		RamfsWorld::SetUp();
		if (!ve0.sysfs_mnt) {
			register_filesystem(&sysfs_fs_type);
			ve0.sysfs_mnt = vfs_kern_mount(&sysfs_fs_type, MS_KERNMOUNT, "sysfs", nullptr);
			ASSERT_FALSE(IS_ERR(ve0.sysfs_mnt));
		}
		// Path names start at the sysfs root.
		fs.root = fs.pwd = {ve0.sysfs_mnt, ve0.sysfs_mnt->mnt_root};
		// /sys/bus and /sys/devices exist from start-up on: made once, by the first test.
		static const int buses = buses_init();
		ASSERT_EQ(buses, 0);
		ASSERT_EQ(device_core_up(), 0);
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		sysfs_initialized = 0;  // each test's devices get their files as at start-up
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
		ASSERT_EQ(pci_slot_init(), 0);
		ASSERT_EQ(param_sysfs_init(), 0);
		snprintf(mod.name, sizeof(mod.name), "hpdrv");
		ASSERT_EQ(mod_sysfs_init(&mod), 0);
	}

	void TearDown() override
	{
		if (mod.mkobj.kobj.state_in_sysfs)
			mod_sysfs_fini(&mod);
		// The built-in parameters' directories and /sys/module itself.
		if (module_kset) {
			while (!list_empty(&module_kset->list))
				kobject_put(list_first_entry(&module_kset->list, kobject, entry));
			kset_unregister(module_kset);
			module_kset = nullptr;
			module_sysfs_initialized = 0;
		}
		if (pci_slots_kset) {
			kset_unregister(pci_slots_kset);
			pci_slots_kset = nullptr;
		}
		remove_pci_buses();
		fake_space = nullptr;
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		mntput(ve0.sysfs_mnt);
		ve0.sysfs_mnt = nullptr;
		RamfsWorld::TearDown();
	}

	void scan()
	{
		bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		ASSERT_NE(bus, nullptr);
		pci_bus_add_devices(bus);
	}

	static int lookup(const std::string &name, unsigned flags = 0, path *out = nullptr)
	{
		path p;
		int err = kern_path(name.c_str(), flags, &p);
		if (err)
			return err;
		if (out)
			*out = p;
		else
			path_put(&p);
		return 0;
	}

	static std::string readlink(const std::string &name)
	{
		path p;
		if (lookup(name, 0, &p))
			return "(none)";
		char buf[256] = {};
		int n = p.dentry->d_inode->i_op->readlink(p.dentry, buf, sizeof(buf));
		path_put(&p);
		return std::string(buf, n > 0 ? (size_t)n : 0);
	}

	// The whole text of a file, or "(none)" when it cannot be opened.
	static std::string read(const std::string &name)
	{
		file *f = filp_open(name.c_str(), O_RDONLY, 0);
		if (IS_ERR(f))
			return "(none)";
		char buf[64] = {};
		loff_t pos = 0;
		ssize_t n = vfs_read(f, buf, sizeof(buf), &pos);
		fput(f);
		return n < 0 ? "error " + std::to_string(n) : std::string(buf, (size_t)n);
	}
};

TEST_F(PciSysfsTest, HotPlugSlotLinksToItsDriversModuleUntilRemovedOrDestroyed)
{
	space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	scan();
	hotplug_slot_ops ops = {.owner = &mod};
	hotplug_slot hp = {.ops = &ops};
	pci_slot *slot = pci_create_slot(bus, 1, "hp1", &hp);
	ASSERT_FALSE(IS_ERR(slot));
	pci_hp_create_module_link(slot);
	EXPECT_EQ(readlink("/bus/pci/slots/hp1/module"), "../../../../module/hpdrv");
	// The walk reaches the module's own directory through it.
	path via, dir;
	ASSERT_EQ(lookup("/bus/pci/slots/hp1/module", LOOKUP_FOLLOW, &via), 0);
	ASSERT_EQ(lookup("/module/hpdrv", 0, &dir), 0);
	EXPECT_EQ(via.dentry, dir.dentry);
	path_put(&via);
	path_put(&dir);

	host_log_clear();
	pci_hp_remove_module_link(slot);
	EXPECT_EQ(lookup("/bus/pci/slots/hp1/module"), -ENOENT);
	EXPECT_EQ(lookup("/bus/pci/slots/hp1/address"), 0);
	// Removing it again, or from a slot that never had one, does nothing.
	pci_hp_remove_module_link(slot);
	EXPECT_EQ(lookup("/bus/pci/slots/hp1"), 0);
	EXPECT_EQ(host_log(), "");

	// Destroying the slot takes the link with its directory; the module keeps its own.
	pci_hp_create_module_link(slot);
	ASSERT_EQ(lookup("/bus/pci/slots/hp1/module"), 0);
	pci_destroy_slot(slot);
	EXPECT_EQ(lookup("/bus/pci/slots/hp1/module"), -ENOENT);
	EXPECT_EQ(lookup("/bus/pci/slots/hp1"), -ENOENT);
	EXPECT_EQ(lookup("/module/hpdrv"), 0);
}

TEST_F(PciSysfsTest, SlotsWithoutAModuleGetNoLink)
{
	space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	scan();
	module unlisted{};  // a module record that has no /sys/module directory
	snprintf(unlisted.name, sizeof(unlisted.name), "unlisted");
	hotplug_slot_ops built_in = {.owner = nullptr}, no_dir = {.owner = &unlisted};
	hotplug_slot with_built_in = {.ops = &built_in}, without_ops = {.ops = nullptr},
		     with_no_dir = {.ops = &no_dir};
	struct {
		const char *what;
		hotplug_slot *hp;
	} cases[] = {
		{"no hot-plug driver", nullptr},
		{"a driver without operations", &without_ops},
		{"a driver built into the image", &with_built_in},
		{"a module without its directory", &with_no_dir},
	};
	int nr = 1;
	for (auto &c : cases) {
		std::string name = "s" + std::to_string(nr);
		pci_slot *slot = pci_create_slot(bus, nr++, name.c_str(), c.hp);
		ASSERT_FALSE(IS_ERR(slot)) << c.what;
		host_log_clear();
		pci_hp_create_module_link(slot);
		EXPECT_EQ(lookup("/bus/pci/slots/" + name), 0) << c.what;
		EXPECT_EQ(lookup("/bus/pci/slots/" + name + "/module"), -ENOENT) << c.what;
		pci_hp_remove_module_link(slot);
		EXPECT_EQ(host_log(), "") << c.what;
		pci_destroy_slot(slot);
	}
}

TEST_F(PciSysfsTest, PrimaryFramebufferIsOnTheDeviceBootVgaNames)
{
	space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	// The display the firmware used decodes; a second one it left off; a network card.
	space.add(0, PCI_DEVFN(2, 0), 0x1234, 0x1111, 0x03000002).set16(PCI_COMMAND,
		PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	space.add(0, PCI_DEVFN(3, 0), 0x1234, 0x1111, 0x03000002);
	space.add(0, PCI_DEVFN(4, 0), 0x8086, 0x100e, 0x02000003).set16(PCI_COMMAND,
		PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	scan();
	// Start-up's order: the final fix-ups find the boot display, then the files appear.
	ASSERT_EQ(pci_apply_final_quirks(), 0);
	ASSERT_EQ(pci_sysfs_init(), 0);

	struct {
		unsigned int devfn;
		int primary;
		const char *boot_vga;
	} cases[] = {
		{PCI_DEVFN(2, 0), 1, "1\n"},
		{PCI_DEVFN(3, 0), 0, "0\n"},
		{PCI_DEVFN(4, 0), 0, "(none)"},  // only displays have the file
	};
	for (auto &c : cases) {
		pci_dev *pdev = pci_get_slot(bus, c.devfn);
		ASSERT_NE(pdev, nullptr);
		fb_info info = {.device = &pdev->dev};
		EXPECT_EQ(fb_is_primary_device(&info), c.primary) << pci_name(pdev);
		EXPECT_EQ(read(std::string("/bus/pci/devices/") + pci_name(pdev) + "/boot_vga"), c.boot_vga)
			<< pci_name(pdev);
		pci_dev_put(pdev);
	}

	// Devices that are not PCI functions: the bus's own device, and one in a record laid out
	// like the boot display's but on no PCI bus.
	fb_info bus_device = {.device = &bus->dev};
	EXPECT_EQ(fb_is_primary_device(&bus_device), 0);
	pci_dev look_alike{};
	look_alike.resource[PCI_ROM_RESOURCE].flags = RES_ROM_SHADOW;
	fb_info not_pci = {.device = &look_alike.dev};
	EXPECT_EQ(fb_is_primary_device(&not_pci), 0);
	fb_info no_device = {.device = nullptr};
	EXPECT_EQ(fb_is_primary_device(&no_device), 0);
}

// Port and memory space below 1 MB are not offered per bus on this machine: a scanned bus's
// directory has neither legacy file, and the bus keeps no attribute for them.
TEST_F(PciSysfsTest, BusesOfferNoLegacyPortOrMemoryFiles)
{
	space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	scan();
	ASSERT_EQ(pci_sysfs_init(), 0);
	char *where = kobject_get_path(&bus->dev.kobj, GFP_KERNEL);
	ASSERT_NE(where, nullptr);
	const std::string dir = where;
	kfree(where);
	ASSERT_EQ(lookup(dir), 0) << dir;
	EXPECT_EQ(lookup(dir + "/cpuaffinity"), 0) << "the bus's own files are there";
	for (const char *name : {"legacy_io", "legacy_mem"})
		EXPECT_EQ(lookup(dir + "/" + name), -ENOENT) << name;
	EXPECT_EQ(bus->legacy_io, nullptr);
	EXPECT_EQ(bus->legacy_mem, nullptr);
}

}  // namespace
