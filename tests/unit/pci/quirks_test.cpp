// The quirk hooks on fake chipsets: the configuration registers each writes, the device-record
// fields and globals it sets, the I/O ranges it claims, each through the phase that runs it
// (a scan runs early and header; the others are run as their callers run them).
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pci/quirks.h"

#include <string>
#include <vector>

namespace {

// Searches the whole log gathered so far, so loops that check messages clear the log at the top of
// each case; otherwise a message from an earlier case would satisfy a later one.
bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

// Passes a root-bus access on to the fake space, as conf1 would reach it.
int raw_fake_read(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 *val)
{
	return fake_space->read((int)bus, devfn, reg, len, val);
}
int raw_fake_write(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 val)
{
	return fake_space->write((int)bus, devfn, reg, len, val);
}
// Installed as raw_pci_ops by the ASPM test. The bus operations put on the port's secondary bus
// there bypass fake_pci_ops and need a raw path that still ends in the fake space.
const pci_raw_ops raw_fake_ops = {.read = raw_fake_read, .write = raw_fake_write};

// Each test adds functions to space, calls scan() to build device records from them, then looks
// records up with dev() and reads registers back with cfg(). Functions must be added before
// scan(), because the early and header hooks run during it.
class PciQuirks : public ::testing::Test {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_bus *bus = nullptr;
	// One entry for each reference taken through dev(). They are dropped before the buses are
	// removed, both in TearDown and between the cases of a loop.
	std::vector<pci_dev *> held;
	// Hooks change these globals and a change outlives the devices, so each test puts back the
	// values it found.
	int saved_problems = 0, saved_isa_dma = 0;
	const pci_raw_ops *saved_raw = nullptr;

	void SetUp() override
	{
		host_reset();
		host_io_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		saved_problems = pci_pci_problems;
		saved_isa_dma = isa_dma_bridge_buggy;
		saved_raw = raw_pci_ops;
		asus_hides_smbus = 0;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
	void TearDown() override
	{
		// The order matters: references go first, then the buses. fake_space is cleared last of
		// the three, since the raw accessors dereference it without a check.
		for (pci_dev *d : held)
			pci_dev_put(d);
		remove_pci_buses();
		fake_space = nullptr;
		pci_pci_problems = saved_problems;
		isa_dma_bridge_buggy = saved_isa_dma;
		raw_pci_ops = saved_raw;
		asus_hides_smbus = 0;
	}

	// A function whose registers at where..where+size-1 hold value and take any write.
	fake_function &add(int busnr, int devfn, u16 vendor, u16 device, u32 class_rev, u8 hdr = 0)
	{
		return space.add(busnr, devfn, vendor, device, class_rev, hdr);
	}
	// Stores value low byte first, as configuration space does: 0x0207 with size 2 puts 0x07 at
	// where and 0x02 at where+1. Each byte also gets a full write mask, so what a hook writes
	// there can be read back.
	static void reg(fake_function &f, int where, int size, u32 value)
	{
		for (int i = 0; i < size; i++) {
			f.cfg[where + i] = (u8)(value >> (8 * i));
			f.writable[where + i] = 0xff;
		}
	}
	// Reads the stored bytes directly and not through the bus operations, so the result shows what
	// was really written even where a bus has replaced operations. Starting from 0 keeps the upper
	// bytes clear when size is below 4.
	u32 cfg(int busnr, int devfn, int where, int size)
	{
		u32 v = 0;
		memcpy(&v, space.fns[{busnr, devfn}].cfg + where, size);
		return v;
	}
	pci_dev *scan()
	{
		bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		EXPECT_NE(bus, nullptr);
		// EXPECT_NE records a failure but does not stop the test, hence the separate check before
		// the bus is used.
		if (bus)
			pci_bus_add_devices(bus);
		return nullptr;
	}
	pci_dev *dev(int busnr, int devfn)
	{
		// The lookup returns a counted reference. Asking twice for the same device stores it twice
		// in held, and each entry is put once, so the count still balances.
		pci_dev *d = pci_get_bus_and_slot((unsigned)busnr, (unsigned)devfn);
		EXPECT_NE(d, nullptr) << busnr << ":" << devfn;
		if (d)
			held.push_back(d);
		return d;
	}
};

// One register a hook reads and writes: its value before and after.
struct reg_effect {
	// Offset and width in bytes; the cases use widths of 1, 2 and 4.
	int where, size;
	u32 before, after;
};

struct register_case {
	const char *what;
	u16 vendor, device;
	// Laid out like the configuration dword at offset 8: class code in the upper three bytes,
	// revision in the low one. 0x06000081 is a host bridge of revision 0x81.
	u32 class_rev;
	// Otherwise the phase to run by hand after the scan, on top of early and header.
	int pass;  // -1: the scan's early and header phases only
	// Equal before and after values assert that the register ends as it began, which is how the
	// cases that must be left alone are written.
	std::vector<reg_effect> regs;
	const char *message;  // null: none expected of this hook
};

// Runs each case as a single function at 00:03.0 on a freshly built bus: preset the registers,
// scan, run the extra phase if there is one, then compare registers and log.
TEST_F(PciQuirks, ChipsetRegistersAreSetRight)
{
	// The values show which bits change. For the write queue, 0xff & 0x1f leaves 0x1f, while the
	// KL133 mask 0x3f spares bit 5. nForce2 replaces only the third byte: 0x12345678 becomes
	// 0x12015678. For IDE, offset 0x09 is the programming interface, where bits 0 and 2 mark the
	// two channels native: 0x81 has just one set and drops to 0x80, 0x85 has both and stays. Those
	// bytes repeat the ones in class_rev and must agree with them, since reg() overwrites them.
	const register_case cases[] = {
		{"MediaGX disconnect boundary", 0x1078, 0x0001, 0x06000000, pci_fixup_final, {{0x41, 1, 0x03, 0x01}},
			"Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x01)"},
		{"AMD ordering", 0x1022, 0x700c, 0x06000000, pci_fixup_resume_early,
			{{0x4c, 4, 0x0, 0x6}, {0x84, 4, 0x1, 0x00800001}},
			"BIOS failed to enable PCI standards compliance; fixing this error"},
		{"AMD ordering already right", 0x1022, 0x700c, 0x06000000, pci_fixup_final,
			{{0x4c, 4, 0x6, 0x6}, {0x84, 4, 0x1, 0x1}}, nullptr},
		{"450NX C0 restreaming", 0x8086, 0x84cb, 0x06000004, pci_fixup_final, {{0x40, 2, 0x0041, 0x0001}},
			"C0 revision 450NX. Disabling PCI restreaming"},
		{"450NX other revision", 0x8086, 0x84cb, 0x06000005, pci_fixup_final, {{0x40, 2, 0x0041, 0x0041}}, nullptr},
		{"CX700 parking and caching", 0x1106, 0x324e, 0x06000000, -1,
			{{0x76, 1, 0x41, 0x01}, {0x72, 1, 0x05, 0x00}, {0x75, 1, 0x00, 0x01}, {0x77, 1, 0xff, 0x00}},
			"Disabling VIA CX700 PCI caching"},
		{"MCH overflow device", 0x8086, 0x2578, 0x06000000, -1, {{0xf4, 1, 0x01, 0x03}},
			"Enabling MCH 'Overflow' Device"},
		{"VT-d spurious error mask", 0x8086, 0x3c28, 0x08800000, -1, {{0x1ac, 4, 0x1, 0x80000001}}, nullptr},
		{"SiS 96x SMBus", 0x1039, 0x0018, 0x06010000, -1, {{0x77, 1, 0x13, 0x03}}, "Enabling SiS 96x SMBus"},
		{"KT266 write queue and latency", 0x1106, 0x3112, 0x06000000, -1,
			{{0x95, 1, 0xff, 0x1f}, {0x0d, 1, 0x40, 0x00}},
			"Disabling VIA memory write queue (PCI ID 3112, rev 00): [95] ff & 1f -> 1f"},
		{"KL133 keeps bit 5", 0x1106, 0x0305, 0x06000081, pci_fixup_resume, {{0x55, 1, 0xff, 0x3f}},
			"Disabling VIA memory write queue (PCI ID 0305, rev 81): [55] ff & 3f -> 3f"},
		{"nForce2 halt disconnect", 0x10de, 0x01e0, 0x06000000, -1, {{0x6c, 4, 0x12345678, 0x12015678}},
			"nForce2 C1 Halt Disconnect fixup"},
		{"Cyrix 5530", 0x1078, 0x0100, 0x06010000, -1, {{0x42, 1, 0x03, 0x01}}, nullptr},
		{"IDE channels in mixed mode", 0x8086, 0x248a, 0x01018100, -1, {{0x09, 1, 0x81, 0x80}},
			"IDE mode mismatch; forcing legacy mode"},
		{"IDE channels both native", 0x8086, 0x248a, 0x01018500, -1, {{0x09, 1, 0x85, 0x85}}, nullptr},
		{"CSB5 IDE to legacy", 0x1166, 0x0212, 0x01018f00, -1, {{0x09, 1, 0x8f, 0x8a}}, nullptr},
		{"SB600 SATA to AHCI", 0x1002, 0x4390, 0x01018f00, -1,
			{{0x09, 1, 0x8f, 0x01}, {0x0a, 1, 0x01, 0x06}, {0x40, 1, 0x00, 0x00}}, "set SATA to AHCI mode"},
		{"SB600 already AHCI", 0x1002, 0x4390, 0x01060100, -1, {{0x09, 1, 0x01, 0x01}, {0x0a, 1, 0x06, 0x06}},
			nullptr},
	};
	for (const register_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_log_clear();
		fake_function &f = add(0, PCI_DEVFN(3, 0), c.vendor, c.device, c.class_rev);
		// Presets must be in place before scan(), or the early and header hooks would see the
		// wrong contents.
		for (const reg_effect &r : c.regs)
			reg(f, r.where, r.size, r.before);
		scan();
		// The scan does not reach the later phases, so they are started here directly on the
		// device record.
		if (c.pass >= 0)
			pci_fixup_device(static_cast<pci_fixup_pass>(c.pass), dev(0, PCI_DEVFN(3, 0)));
		for (const reg_effect &r : c.regs)
			EXPECT_EQ(cfg(0, PCI_DEVFN(3, 0), r.where, r.size), r.after) << std::hex << r.where;
		// A null message skips the log check altogether; it does not assert that the log is
		// silent.
		if (c.message) {
			EXPECT_TRUE(logged(c.message)) << host_log();
		}
		for (pci_dev *d : held)
			pci_dev_put(d);
		// Emptied so that TearDown does not put the same references a second time. The buses, the
		// fake functions and the class and driver setup are then renewed, giving the next case the
		// state SetUp left.
		held.clear();
		remove_pci_buses();
		space.fns.clear();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
}

TEST_F(PciQuirks, ClassAndModeFixesChangeTheDeviceRecord)
{
	// The NCR 53c810 rev 1 reports class 0; Netmos cards with parallel ports are no plain
	// serial ports, except IBM's; IDE functions of these vendors never enter D3.
	add(0, PCI_DEVFN(1, 0), 0x1000, 0x0001, 0x00000001);
	// The subsystem ID carries the port counts: 0x0012 reads as 1 parallel and 2 serial, matching
	// the message below. Read the same way, IBM's 0x0299 would also show parallel ports, so only
	// its subsystem vendor keeps it a serial device.
	fake_function &netmos = add(0, PCI_DEVFN(2, 0), 0x9710, 0x9835, 0x07000200);
	netmos.set16(PCI_SUBSYSTEM_VENDOR_ID, 0x1000);
	netmos.set16(PCI_SUBSYSTEM_ID, 0x0012);
	fake_function &ibm = add(0, PCI_DEVFN(3, 0), 0x9710, 0x9835, 0x07000200);
	ibm.set16(PCI_SUBSYSTEM_VENDOR_ID, 0x1014);
	ibm.set16(PCI_SUBSYSTEM_ID, 0x0299);
	add(0, PCI_DEVFN(4, 0), 0x1106, 0x0571, 0x01018a00);
	add(0, PCI_DEVFN(5, 0), 0x1106, 0x3038, 0x0c030000);
	add(0, PCI_DEVFN(6, 0), 0x8086, 0x0482, 0x00000000);
	scan();
	// class_ holds the 24-bit class without the revision, so a configuration value of 0x07000200
	// appears here as 0x070002.
	EXPECT_EQ(dev(0, PCI_DEVFN(1, 0))->class_, 0x010000u);
	// The core's hook and the x86 one both mend it; which speaks depends on the link order.
	EXPECT_TRUE(logged("NCR 53c810 rev 1 detected; setting PCI class") || logged("Fixing NCR 53C810 class code"));
	// Only the base and subclass part moves, from 0x0700 to 0x0780; the programming interface 0x02
	// is kept.
	EXPECT_EQ(dev(0, PCI_DEVFN(2, 0))->class_, 0x078002u);
	EXPECT_TRUE(logged("0000:00:02.0: Netmos 9835 (1 parallel, 2 serial); changing class SERIAL to OTHER "
			   "(use parport_serial)"));
	EXPECT_EQ(dev(0, PCI_DEVFN(3, 0))->class_, 0x070002u);
	EXPECT_EQ(dev(0, PCI_DEVFN(4, 0))->dev_flags & PCI_DEV_FLAGS_NO_D3, (unsigned)PCI_DEV_FLAGS_NO_D3);
	// Same vendor as the IDE function above but a USB class, so the flag must stay clear.
	EXPECT_EQ(dev(0, PCI_DEVFN(5, 0))->dev_flags & PCI_DEV_FLAGS_NO_D3, 0u);
	EXPECT_EQ(dev(0, PCI_DEVFN(6, 0))->class_, 0x060200u);
	// Called directly as well: a host test links the entries of the files it names.
	pci_dev *usb = dev(0, PCI_DEVFN(5, 0));
	// The hook checks the class itself and does not rely on which devices it is registered for, so
	// a direct call still leaves a USB function unflagged.
	quirk_no_ata_d3(usb);
	EXPECT_EQ(usb->dev_flags & PCI_DEV_FLAGS_NO_D3, 0u);
}

TEST_F(PciQuirks, JMicronModeIsSetThroughFunctionZeroOnly)
{
	for (int fn : {0, 1}) {
		// Header type 0x80 sets the multifunction bit. Both functions get identical registers, so
		// a difference after the scan can only come from the hook treating them differently.
		fake_function &f = add(0, PCI_DEVFN(4, fn), 0x197b, 0x2361, 0x01018500, 0x80);
		reg(f, 0x40, 4, 0xffffffff);
		reg(f, 0x80, 4, 0xffffffff);
	}
	scan();
	// The hook clears the bits outside the mask and then sets its own: 0xffffffff becomes
	// 0xff300cfd, then 0xfff2adff. At 0x80 it clears bit 24 alone.
	EXPECT_EQ(cfg(0, PCI_DEVFN(4, 0), 0x40, 4), (0xffffffffu & 0xff300cfd) | 0x00c2a1b3);
	EXPECT_EQ(cfg(0, PCI_DEVFN(4, 0), 0x80, 4), 0xfeffffffu);
	EXPECT_EQ(cfg(0, PCI_DEVFN(4, 1), 0x40, 4), 0xffffffffu);
	EXPECT_EQ(cfg(0, PCI_DEVFN(4, 1), 0x80, 4), 0xffffffffu);
	pci_dev *d = dev(0, PCI_DEVFN(4, 0));
	EXPECT_TRUE(d->multifunction);
	EXPECT_EQ(d->class_, 0x010185u);
}

struct region_case {
	const char *what;
	u16 vendor, device;
	u32 class_rev;
	// Offset and 32-bit value, stored before the scan.
	std::vector<std::pair<int, u32>> regs;
	// A case with fewer than three entries also asserts that the remaining slots stay empty.
	std::vector<std::pair<u32, u32>> claimed;  // slots 13, 14, 15 in order: start, end
	std::vector<const char *> messages;
};

TEST_F(PciQuirks, DecodedRangesAreClaimedOrReported)
{
	// A base register has its low bits masked off before use: 0x0601 gives 0x600 and a 64-byte
	// block up to 0x63f, while 0x0021 masks to 0 and claims nothing. The ALi dword holds two
	// 16-bit bases, 0x8001 at 0xe0 and 0x8041 at 0xe2. Device resources and generic decodes are
	// only reported in the log, so they appear under messages and not under claimed. The two VIA
	// entries with 0x4001 at 0x48 differ in outcome: the one with revision 0 claims nothing.
	const region_case cases[] = {
		{"PIIX4 power management", 0x8086, 0x7113, 0x06800003, {{0x40, 0x0601}, {0x90, 0x0701}},
			{{0x600, 0x63f}, {0x700, 0x70f}},
			{"quirk: region 0600-063f claimed by PIIX4 ACPI", "quirk: region 0700-070f claimed by PIIX4 SMB"}},
		{"PIIX4 device resources", 0x8086, 0x7113, 0x06800003,
			{{0x5c, 1u << 29}, {0x60, 0x00640100 | (3u << 21)}, {0x68, 0x00150220}, {0x6c, 0xfed00083}},
			{}, {"PIIX4 devres B PIO at 0100-0107", "PIIX4 devres E PIO at 0220-0227", "PIIX4 devres F MMIO at fed00000-fed3ffff"}},
		{"base masking to 0", 0x8086, 0x7113, 0x06800003, {{0x40, 0x0021}}, {}, {}},
		{"VT82C686", 0x1106, 0x3057, 0x06010010, {{0x48, 0x4001}, {0x70, 0x5001}, {0x90, 0x6001}},
			{{0x4000, 0x40ff}, {0x5000, 0x507f}, {0x6000, 0x600f}},
			{"claimed by vt82c586 ACPI", "claimed by vt82c686 HW-mon", "claimed by vt82c686 SMB"}},
		{"VT82C586 without a PM block", 0x1106, 0x3040, 0x06010000, {{0x48, 0x4001}}, {}, {}},
		{"ICH6 LPC", 0x8086, 0x2640, 0x06010000, {{0x40, 0x0801}, {0x48, 0x0481}, {0x84, 0x0c81}, {0x88, 0x0295}},
			{{0x800, 0x87f}, {0x480, 0x4bf}},
			{"claimed by ICH6 ACPI/GPIO/TCO", "claimed by ICH6 GPIO", "LPC Generic IO decode 1 PIO at 0c80-0cff",
				"LPC Generic IO decode 2 PIO at 0290-029f"}},
		{"ICH7 LPC generic decode", 0x8086, 0x27b8, 0x06010000, {{0x84, 0x00fc0a01}}, {},
			{"ICH7 LPC Generic IO decode 1 PIO at 0a00 (mask 00ff)"}},
		{"ALi M7101", 0x10b9, 0x7101, 0x06800000, {{0xe0, 0x80418001}}, {{0x8000, 0x803f}, {0x8040, 0x805f}},
			{"claimed by ali7101 ACPI", "claimed by ali7101 SMB"}},
	};
	for (const region_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_log_clear();
		fake_function &f = add(0, PCI_DEVFN(7, 0), c.vendor, c.device, c.class_rev);
		for (auto &r : c.regs)
			f.set32(r.first, r.second);
		scan();
		pci_dev *d = dev(0, PCI_DEVFN(7, 0));
		for (int i = 0; i < 3; i++) {
			resource *res = &d->resource[PCI_BRIDGE_RESOURCES + i];
			if (i < (int)c.claimed.size()) {
				EXPECT_EQ(res->start, c.claimed[i].first) << i;
				EXPECT_EQ(res->end, c.claimed[i].second) << i;
				EXPECT_EQ(res->flags & RES_TYPE_BITS, RES_TYPE_IO);
				// A parent shows that the range was really inserted into the I/O resource tree and
				// not merely written into the record.
				EXPECT_NE(res->parent, nullptr) << i;
			} else {
				EXPECT_EQ(res->flags, 0u) << i;
			}
		}
		for (const char *m : c.messages)
			EXPECT_TRUE(logged(m)) << m << "\n" << host_log();
		// Catches a claim that was announced without filling any of the three slots.
		if (c.claimed.empty()) {
			EXPECT_FALSE(logged("claimed by")) << host_log();
		}
		for (pci_dev *x : held)
			pci_dev_put(x);
		held.clear();
		remove_pci_buses();
		space.fns.clear();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
}

TEST_F(PciQuirks, ARegionThatMasksToZeroIsNotClaimed)
{
	add(0, PCI_DEVFN(7, 0), 0x1234, 0x5678, 0x06800000);
	scan();
	pci_dev *d = dev(0, PCI_DEVFN(7, 0));
	// The base is rounded down to the region size: 0x00fe with 256 bytes gives 0, which counts as
	// no region. The slot stays empty and can be used by the next call.
	quirk_io_region(d, 0x00fe, 256, PCI_BRIDGE_RESOURCES + 2, "test");
	EXPECT_EQ(d->resource[PCI_BRIDGE_RESOURCES + 2].flags, 0u);
	EXPECT_FALSE(logged("claimed by test"));
	// 0x01fe rounds down to 0x100, so the claim covers 0x100 to 0x1ff.
	quirk_io_region(d, 0x01fe, 256, PCI_BRIDGE_RESOURCES + 2, "test");
	EXPECT_EQ(d->resource[PCI_BRIDGE_RESOURCES + 2].start, 0x100u);
	EXPECT_TRUE(logged("quirk: region 0100-01ff claimed by test"));
}

TEST_F(PciQuirks, BarsThatLieAreCorrected)
{
	// An S3 Trio with 32 MB at a 64 MB-unaligned place, one already right, a Dunord card, the
	// TC86C001's 8-byte IDE BAR and the Alder's interrupt-controller function.
	add(0, PCI_DEVFN(1, 0), 0x5333, 0x8880, 0x03000000).bar(0x10, 0xe2000000, 0x2000000, 0);
	add(0, PCI_DEVFN(2, 0), 0x5333, 0x88f0, 0x03000000).bar(0x10, 0xe4000000, 0x4000000, 0);
	add(0, PCI_DEVFN(3, 0), 0x5544, 0x0001, 0x04800000).bar(0x14, 0xd0000000, 0x1000, 0);
	// 0x1008 is aligned to 8 bytes but not to the 16 that the corrected BAR spans.
	add(0, PCI_DEVFN(4, 0), 0x102f, 0x0105, 0x01018f00).bar(0x10, 0x1008, 8, PCI_BASE_ADDRESS_SPACE_IO);
	fake_function &alder = add(0, PCI_DEVFN(5, 0), 0x8086, 0x0008, 0xff000000);
	alder.bar(0x10, 0xfec00000, 0x1000, 0);
	alder.bar(0x14, 0xd1000000, 0x1000, 0);
	scan();
	pci_dev *s3 = dev(0, PCI_DEVFN(1, 0));
	// Start 0 drops the bad address and keeps only the size, here 64 MB. 0xe2000000 is not a
	// multiple of 0x4000000; 0xe4000000 is, so the second card keeps its place.
	EXPECT_EQ(s3->resource[0].start, 0u);
	EXPECT_EQ(s3->resource[0].end, 0x3ffffffu);
	pci_dev *s3ok = dev(0, PCI_DEVFN(2, 0));
	EXPECT_EQ(s3ok->resource[0].start, 0xe4000000u);
	EXPECT_EQ(s3ok->resource[0].end, 0xe7ffffffu);
	pci_dev *dunord = dev(0, PCI_DEVFN(3, 0));
	EXPECT_EQ(dunord->resource[1].start, 0u);
	EXPECT_EQ(dunord->resource[1].end, 0xffffffu);
	pci_dev *tc = dev(0, PCI_DEVFN(4, 0));
	EXPECT_EQ(tc->resource[0].start, 0u);
	EXPECT_EQ(tc->resource[0].end, 0xfu);
	pci_dev *ad = dev(0, PCI_DEVFN(5, 0));
	EXPECT_EQ(ad->resource[0].start, 0xfec00000u);
	// The first BAR must keep its address and be entered in the resource tree, while the one after
	// it is wiped completely.
	EXPECT_NE(ad->resource[0].parent, nullptr);
	EXPECT_EQ(ad->resource[1].flags, 0u);
	EXPECT_EQ(ad->resource[1].start, 0u);
}

TEST_F(PciQuirks, AtiNorthBridgeReservesTheVgaPorts)
{
	add(0, PCI_DEVFN(0, 0), 0x1002, 0xcab0, 0x06000000);
	scan();
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(0, 0)));
	EXPECT_TRUE(logged("ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb"));
	// Both ranges are taken: nobody else gets them.
	EXPECT_EQ(request_region(0x3b0, 12, "other"), nullptr);
	EXPECT_EQ(request_region(0x3d3, 1, "other"), nullptr);
	// The hook leaves both ranges taken in the global port tree, so they are released here by
	// hand; otherwise they would stay busy for later tests.
	__release_region(&ioport_resource, 0x3b0, 12);
	__release_region(&ioport_resource, 0x3d3, 1);
}

TEST_F(PciQuirks, TransferLimitsAreSetOnceEach)
{
	// The hooks add bits to these globals and the ALi one skips its work if its bit is already
	// set, so the test has to start from zero.
	pci_pci_problems = 0;
	isa_dma_bridge_buggy = 0;
	add(0, PCI_DEVFN(0, 0), 0x10b9, 0x1651, 0x06000000);
	add(0, PCI_DEVFN(1, 0), 0x1022, 0x7454, 0x06000013);
	add(0, PCI_DEVFN(2, 0), 0x1022, 0x7454, 0x06000012);
	add(0, PCI_DEVFN(3, 0), 0x8086, 0x7000, 0x06010000);
	scan();
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(0, 0)));
	EXPECT_EQ(pci_pci_problems, PCIPCI_ALIMAGIK | PCIPCI_TRITON);
	EXPECT_TRUE(logged("Limiting direct PCI/PCI transfers"));
	// The second run is skipped on the ALi bit alone.
	pci_pci_problems = PCIPCI_ALIMAGIK;
	// PCIPCI_TRITON was dropped from the mask above. Had the hook run in full it would have set
	// that bit again and logged its message, so the unchanged mask proves the skip.
	host_log_clear();
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(0, 0)));
	EXPECT_EQ(pci_pci_problems, PCIPCI_ALIMAGIK);
	EXPECT_FALSE(logged("Limiting"));
	// The AGP erratum is revision 0x13's alone.
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(2, 0)));
	// Revision 0x12 is run before 0x13 because the bit stays set once added; in the other order
	// this check could not tell the two apart.
	EXPECT_EQ(pci_pci_problems & PCIAGP_FAIL, 0);
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(1, 0)));
	EXPECT_EQ(pci_pci_problems & PCIAGP_FAIL, PCIAGP_FAIL);
	EXPECT_TRUE(logged("Chipset erratum: Disabling direct PCI/AGP transfers"));
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(3, 0)));
	EXPECT_EQ(isa_dma_bridge_buggy, 1);
	EXPECT_TRUE(logged("Activating ISA DMA hang workarounds"));
}

TEST_F(PciQuirks, BridgeFixesReachTheSecondaryBus)
{
	// The 440FX makes every PIIX3 release passively; a VIA north bridge works around a buggy
	// south bridge revision; AMD 8131 and XIO2000a bridges restrict their secondary bus.
	add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
	reg(add(0, PCI_DEVFN(1, 0), 0x8086, 0x7000, 0x06010000), 0x82, 1, 0x01);
	add(0, PCI_DEVFN(2, 0), 0x1106, 0x0686, 0x06010040);
	reg(add(0, PCI_DEVFN(3, 0), 0x1106, 0x3112, 0x06000000), 0x76, 1, 0x20);
	fake_function &amd = add(0, PCI_DEVFN(4, 0), 0x1022, 0x7450, 0x06040012, 1);
	// The dword at 0x18 holds the primary, secondary and subordinate bus numbers from the low byte
	// up: 0x00010100 means 0, 1, 1. Header type 1 above makes the function a bridge.
	amd.set32(0x18, 0x00010100);
	fake_function &xio = add(0, PCI_DEVFN(5, 0), 0x104c, 0x8231, 0x06040000, 1);
	xio.set32(0x18, 0x00020200);
	reg(add(2, PCI_DEVFN(0, 0), 0x1234, 0x11e8, 0x00ff0000), PCI_COMMAND, 2, 0x0207);
	scan();
	// The hook runs on the host bridge at slot 0, but the register it changes belongs to the PIIX3
	// at slot 1, where bit 1 is added to 0x01.
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(0, 0)));
	EXPECT_EQ(cfg(0, PCI_DEVFN(1, 0), 0x82, 1), 0x03u);
	EXPECT_TRUE(logged("PIIX3: Enabling Passive Release"));
	pci_fixup_device(pci_fixup_resume, dev(0, PCI_DEVFN(3, 0)));
	// Bit 5 is cleared and bit 4 set: 0x20 becomes 0x10. The south bridge at slot 2, revision
	// 0x40, is what makes the workaround apply.
	EXPECT_EQ(cfg(0, PCI_DEVFN(3, 0), 0x76, 1), 0x10u);
	EXPECT_TRUE(logged("Applying VIA southbridge workaround"));
	pci_dev *amd_bridge = dev(0, PCI_DEVFN(4, 0));
	ASSERT_NE(amd_bridge->subordinate, nullptr);
	pci_fixup_device(pci_fixup_final, amd_bridge);
	// The flag is placed on the bus behind the bridge and not on the bridge's own record.
	EXPECT_EQ(amd_bridge->subordinate->bus_flags & PCI_BUS_FLAGS_NO_MMRBC, PCI_BUS_FLAGS_NO_MMRBC);
	EXPECT_TRUE(logged("AMD8131 rev 12 detected; disabling PCI-X MMRBC"));
	pci_fixup_device(pci_fixup_final, dev(0, PCI_DEVFN(5, 0)));
	// Only the fast back-to-back bit, 0x0200, is removed from the device behind the bridge; the
	// I/O, memory and bus master bits in 0x0007 survive.
	EXPECT_EQ(cfg(2, PCI_DEVFN(0, 0), PCI_COMMAND, 2), 0x0007u);
}

TEST_F(PciQuirks, HiddenSmbusIsUnhiddenOnlyOnListedBoards)
{
	// Bit 3 of the word at 0xf2 on the LPC function hides the SMBus device. The cases are a listed
	// board, a listed board whose register ignores the write, and an unlisted board.
	struct {
		u16 subsystem_vendor, subsystem_device;
		bool sticks;
		u32 after;
		const char *message;
	} cases[] = {
		{0x103c, 0x006a, false, 0x0000, "Enabled i801 SMBus device"},
		{0x103c, 0x006a, true, 0x0008, "i801 SMBus device continues to play 'hide and seek'! 0x8"},
		{0x103c, 0x0001, false, 0x0008, nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.subsystem_device);
		host_log_clear();
		// The host bridge's hook sets this for a listed board and nothing in the loop clears it,
		// so a listed case would otherwise carry over into the unlisted one.
		asus_hides_smbus = 0;
		fake_function &host = add(0, PCI_DEVFN(0, 0), 0x8086, 0x2570, 0x06000002);
		host.set16(PCI_SUBSYSTEM_VENDOR_ID, c.subsystem_vendor);
		host.set16(PCI_SUBSYSTEM_ID, c.subsystem_device);
		// At slot 31 it is scanned after the host bridge at slot 0, so the board has already been
		// recognised when the LPC hook runs.
		fake_function &lpc = add(0, PCI_DEVFN(31, 0), 0x8086, 0x24d0, 0x06010002);
		lpc.set16(0xf2, 0x0008);
		// A write mask of 0 makes the fake register drop the hook's write, so reading it back
		// still gives 0x8 and the failure message is logged.
		lpc.writable[0xf2] = c.sticks ? 0 : 0xff;
		scan();
		EXPECT_EQ(cfg(0, PCI_DEVFN(31, 0), 0xf2, 2), c.after);
		if (c.message) {
			EXPECT_TRUE(logged(c.message)) << host_log();
		} else {
			EXPECT_EQ(asus_hides_smbus, 0);
		}
		for (pci_dev *x : held)
			pci_dev_put(x);
		held.clear();
		remove_pci_buses();
		space.fns.clear();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
}

TEST_F(PciQuirks, Ich6HooksDoNothingOnBoardsThatHideNothing)
{
	reg(add(0, PCI_DEVFN(31, 0), 0x8086, 0x2641, 0x06010000), 0xf0, 4, 0xfed1c001);
	scan();
	pci_dev *d = dev(0, PCI_DEVFN(31, 0));
	// Runs the phases in the order of a sleep cycle. With asus_hides_smbus at 0, suspend must not
	// map anything, and the two resume phases must cope with the null base it leaves.
	pci_fixup_device(pci_fixup_suspend, d);
	EXPECT_EQ(asus_rcba_base, nullptr);
	pci_fixup_device(pci_fixup_resume_early, d);
	pci_fixup_device(pci_fixup_resume, d);
	EXPECT_FALSE(logged("ICH6/i801"));
}

TEST_F(PciQuirks, Sb600HidesItsHpetBarBelowRevision2f)
{
	for (u8 rev : {0x20, 0x2f}) {
		host_io_reset();
		add(0, PCI_DEVFN(20, 0), 0x1002, 0x4385, 0x0c050000 | rev);
		// Queues the byte that the next read of port 0xcd7 returns, since this register is reached
		// through an index and data port pair and not through configuration space.
		host_io_queue(0xcd7, {0x11});
		scan();
		std::vector<host_io_access> expect;
		// The fields are write flag, port, size and value. Index 0x55 is selected, 0x11 is read,
		// the index is selected again and 0x11 | 0x80 = 0x91 is written. For revision 0x2f the
		// list stays empty, so even a read would fail the test.
		if (rev < 0x2f)
			expect = {{true, 0xcd6, 1, 0x55}, {false, 0xcd7, 1, 0x11}, {true, 0xcd6, 1, 0x55},
				{true, 0xcd7, 1, 0x91}};
		// Keeps only the two ports of interest, so other port accesses in the log do not disturb
		// the comparison.
		std::vector<host_io_access> pm;
		for (const host_io_access &a : host_io_log())
			if (a.port == 0xcd6 || a.port == 0xcd7)
				pm.push_back(a);
		EXPECT_EQ(pm, expect) << std::hex << (int)rev;
		remove_pci_buses();
		space.fns.clear();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
}

TEST_F(PciQuirks, PiixPowerManagementSignalsOnIrq9)
{
	add(0, PCI_DEVFN(1, 0), 0x8086, 0x7113, 0x06800003);
	scan();
	// The test gives the function no interrupt line, so the 9 has to come from a hook run during
	// the scan.
	EXPECT_EQ(dev(0, PCI_DEVFN(1, 0))->irq, 9u);
}

TEST_F(PciQuirks, RootPortAspmWritesBelowThePortKeepAspmOff)
{
	raw_pci_ops = &raw_fake_ops;
	fake_function &port = add(0, PCI_DEVFN(2, 0), 0x8086, 0x3596, 0x06040000, 1);
	port.set32(0x18, 0x00010100);
	fake_function &nic = add(1, PCI_DEVFN(0, 0), 0x8086, 0x10d3, 0x02000000);
	// Builds the capability chain that the hook walks: the status bit announces a list, the
	// pointer leads to 0x40, and the PCI Express ID sits there. Link Control lies 0x10 into that
	// capability, hence the register at 0x50.
	nic.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
	nic.set8(PCI_CAPABILITY_LIST, 0x40);
	nic.set8(0x40, PCI_CAP_ID_EXP);
	reg(nic, 0x50, 2, 0x0000);
	fake_function &empty = add(0, PCI_DEVFN(3, 0), 0x8086, 0x3597, 0x06040000, 1);
	empty.set32(0x18, 0x00020200);
	scan();
	pci_dev *rp = dev(0, PCI_DEVFN(2, 0));
	ASSERT_NE(rp->subordinate, nullptr);
	pci_fixup_device(pci_fixup_final, rp);
	// The table keeps eight entries for each port. The Link Control offset found below this port
	// lands in the first entry of group 1, and the bus gets operations that filter writes to that
	// offset.
	EXPECT_EQ(quirk_aspm_offset[1 * 8 + 0], 0x50u);
	EXPECT_EQ(rp->subordinate->ops, &quirk_pcie_aspm_ops);
	pci_dev *d = dev(1, PCI_DEVFN(0, 0));
	pci_write_config_word(d, 0x50, 0x0043);
	// The two ASPM bits are stripped on the way down, so 0x0043 is stored as 0x0040. Checking the
	// raw bytes first shows that the write was altered and not just the later read.
	EXPECT_EQ(cfg(1, PCI_DEVFN(0, 0), 0x50, 2), 0x0040u);
	u16 v;
	pci_read_config_word(d, 0x50, &v);
	EXPECT_EQ(v, 0x0040);
	pci_dev *ep = dev(0, PCI_DEVFN(3, 0));
	ASSERT_NE(ep->subordinate, nullptr);
	// Plants a stale offset for a port with nothing below it. The hook must clear it and leave the
	// bus on its ordinary operations.
	quirk_aspm_offset[2 * 8 + 5] = 0x60;
	pci_fixup_device(pci_fixup_final, ep);
	EXPECT_EQ(quirk_aspm_offset[2 * 8 + 5], 0u);
	EXPECT_EQ(ep->subordinate->ops, bus->ops);
}

}  // namespace
