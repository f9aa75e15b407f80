// PCI in the real sysfs: the framebuffer on the boot display is the one whose device's
// "boot_vga" file says 1.
#include "fake_config.h"
#include "host_kernel.h"
#include "ramfs_world.h"

#include <quorv/err.h>
#include <quorv/fb.h>
#include <quorv/kobject.h>
#include <quorv/mount.h>
#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

#include "../../../drivers/base/base.h"
#include "../../../drivers/pci/pci_internal.h"

#include <string>

namespace {

class PciSysfsTest : public RamfsWorld {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_bus *bus = nullptr;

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
		current->ve_task_exec = &ve0;
		fake_space = &space;
		sysfs_initialized = 0;  // each test's devices get their files as at start-up
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}

	void TearDown() override
	{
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

}  // namespace
