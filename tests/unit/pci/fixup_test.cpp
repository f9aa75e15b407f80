// The quirk table's walker: each phase runs its own run, every entry matching by vendor and
// device (0xffff in either matching anything) in table order, and a scan runs the early and
// header phases while the final one waits for its initcall.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pci/pci_internal.h"

#include <string>

namespace {
// Only while a test records: the wildcard entries below meet every device other tests scan.
bool recording;
std::string calls;

void note(pci_dev *dev, const char *what)
{
	if (!recording)
		return;
	char buf[48];
	// Four hex digits and a closing space make each call one token, so device 1 in the header
	// phase adds "header:0001 "; the expected strings below end in a space for that reason.
	snprintf(buf, sizeof(buf), "%s:%04x ", what, dev->device);
	calls += buf;
}

void early_exact(pci_dev *dev) { note(dev, "early_exact"); }
void early_vendor(pci_dev *dev) { note(dev, "early_vendor"); }
void early_any(pci_dev *dev) { note(dev, "early_any"); }
void header_exact(pci_dev *dev) { note(dev, "header"); }
void final_exact(pci_dev *dev) { note(dev, "final"); }
void enable_exact(pci_dev *dev) { note(dev, "enable"); }
void suspend_exact(pci_dev *dev) { note(dev, "suspend"); }
void resume_exact(pci_dev *dev) { note(dev, "resume"); }
void resume_early_exact(pci_dev *dev) { note(dev, "resume_early"); }
void early_device_any_vendor(pci_dev *dev) { note(dev, "early_device"); }
}  // namespace

// Order matters within a phase: the tests expect the early hooks in the order declared here. So
// 8086:fe02 skips the first two, meets early_device_any_vendor and then early_any.
DECLARE_PCI_FIXUP_EARLY(0xfee1, 0x0001, early_exact);
DECLARE_PCI_FIXUP_EARLY(0xfee1, PCI_ANY_ID, early_vendor);
DECLARE_PCI_FIXUP_EARLY(PCI_ANY_ID, 0xfe02, early_device_any_vendor);
DECLARE_PCI_FIXUP_EARLY(PCI_ANY_ID, PCI_ANY_ID, early_any);
DECLARE_PCI_FIXUP_HEADER(0xfee1, 0x0001, header_exact);
DECLARE_PCI_FIXUP_FINAL(0xfee1, 0x0001, final_exact);
DECLARE_PCI_FIXUP_ENABLE(0xfee1, 0x0001, enable_exact);
DECLARE_PCI_FIXUP_SUSPEND(0xfee1, 0x0001, suspend_exact);
DECLARE_PCI_FIXUP_RESUME(0xfee1, 0x0001, resume_exact);
DECLARE_PCI_FIXUP_RESUME_EARLY(0xfee1, 0x0001, resume_early_exact);

namespace {

// Opens a recording for the life of a scope. The destructor stops it even when a failed ASSERT
// leaves the test early, so devices of later tests add nothing to calls.
struct Recording {
	Recording()
	{
		calls.clear();
		recording = true;
	}
	~Recording() { recording = false; }
};

TEST(PciFixups, EntriesMatchByIdOrWildcardInTableOrder)
{
	Recording r;
	struct {
		u16 vendor, device;
		const char *calls;
	} cases[] = {
		{0xfee1, 0x0001, "early_exact:0001 early_vendor:0001 early_any:0001 "},
		{0xfee1, 0x0007, "early_vendor:0007 early_any:0007 "},
		{0x8086, 0xfe02, "early_device:fe02 early_any:fe02 "},
		{0x8086, 0x7000, "early_any:7000 "},
	};
	for (auto &c : cases) {
		// The ids alone are filled in, with no bus behind the device: matching goes by vendor and
		// device, and the hooks read just device.
		pci_dev dev{};
		dev.vendor = c.vendor;
		dev.device = c.device;
		calls.clear();
		pci_fixup_device(pci_fixup_early, &dev);
		EXPECT_EQ(calls, c.calls) << std::hex << c.vendor << ":" << c.device;
	}
}

TEST(PciFixups, EachPhaseRunsItsOwnRunAndUnknownPhasesNothing)
{
	Recording r;
	struct {
		// Held as an int so the table can carry 7, a value for which none of the hooks above may
		// run.
		int pass;
		const char *calls;
	} cases[] = {
		{pci_fixup_header, "header:0001 "},
		{pci_fixup_final, "final:0001 "},
		{pci_fixup_enable, "enable:0001 "},
		{pci_fixup_resume, "resume:0001 "},
		{pci_fixup_suspend, "suspend:0001 "},
		{pci_fixup_resume_early, "resume_early:0001 "},
		{7, ""},
	};
	pci_dev dev{};
	dev.vendor = 0xfee1;
	dev.device = 0x0001;
	for (auto &c : cases) {
		calls.clear();
		pci_fixup_device(static_cast<pci_fixup_pass>(c.pass), &dev);
		EXPECT_EQ(calls, c.calls) << c.pass;
	}
}

class PciFixupScan : public ::testing::Test {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};

	void SetUp() override
	{
		host_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
	void TearDown() override
	{
		// The buses go while fake_space is still set, because fake_read and fake_write dereference
		// it unchecked and removal may touch configuration space. This also unregisters the class
		// and bus type, letting the next SetUp register them again.
		remove_pci_buses();
		fake_space = nullptr;
	}
};

TEST_F(PciFixupScan, ScanRunsEarlyAndHeaderAndTheInitcallRunsFinal)
{
	// devfn is slot times 8 plus function, so 0x18 is slot 3 and 0x20 is slot 4, both function 0;
	// the scan meets them in that order.
	space.add(0, 0x18, 0xfee1, 0x0001, 0x00ff0000);
	space.add(0, 0x20, 0x1234, 0x11e8, 0x00ff0000);
	Recording r;
	pci_bus *bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
	ASSERT_NE(bus, nullptr);
	// One device finishes both phases before the next begins. 1234:11e8 meets just the full
	// wildcard, which is declared for the early phase alone.
	EXPECT_EQ(calls, "early_exact:0001 early_vendor:0001 early_any:0001 header:0001 early_any:11e8 ");
	pci_bus_add_devices(bus);
	calls.clear();
	EXPECT_EQ(pci_apply_final_quirks(), 0);
	EXPECT_EQ(calls, "final:0001 ");
}

TEST_F(PciFixupScan, HotAddedDevicesNeverGetTheFinalPhase)
{
	space.add(0, 0x18, 0x1234, 0x11e8, 0x00ff0000);
	pci_bus *bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
	ASSERT_NE(bus, nullptr);
	pci_bus_add_devices(bus);
	// The initcall runs while slot 3 holds the sole device and before recording starts, so the
	// final phase is over when slot 4 appears.
	EXPECT_EQ(pci_apply_final_quirks(), 0);
	Recording r;
	space.add(0, 0x20, 0xfee1, 0x0001, 0x00ff0000);
	pci_rescan_bus(bus);
	// No early_any:11e8 here: the rescan leaves the device it already knows alone.
	EXPECT_EQ(calls, "early_exact:0001 early_vendor:0001 early_any:0001 header:0001 ");
	pci_dev *dev = pci_get_slot(bus, 0x20);
	ASSERT_NE(dev, nullptr);
	calls.clear();
	ASSERT_EQ(pci_enable_device(dev), 0);
	EXPECT_EQ(calls, "enable:0001 ");
	pci_disable_device(dev);
	pci_dev_put(dev);
}

}
