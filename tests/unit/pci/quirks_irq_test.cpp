// The interrupt, MSI, HyperTransport-mapping and power hooks of the quirk table, reached
// through the table's phases on fake chipsets: which registers each writes, which flags and
// globals it sets, what it prints, and which switches keep it quiet.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <quorv/pci_ht.h>

#include <cstdlib>
#include <vector>

namespace {

// A capability list at 0x40 on: each entry {id, HyperTransport type byte or 0}, 8 bytes apart;
// loop_to >= 0 makes the last one point back at entry loop_to.
void caps(fake_function &f, std::vector<std::pair<u8, u8>> list, int loop_to = -1)
{
	f.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
	f.set8(PCI_CAPABILITY_LIST, 0x40);
	for (size_t i = 0; i < list.size(); i++) {
		int pos = 0x40 + 8 * (int)i;
		f.set8(pos, list[i].first);
		int next = i + 1 < list.size() ? pos + 8 : (loop_to >= 0 ? 0x40 + 8 * loop_to : 0);
		f.set8(pos + 1, (u8)next);
		f.set8(pos + 3, list[i].second);
		f.writable[pos + 2] = 0xff;
	}
}

TEST(IrqQuirks, BootInterruptHooksWriteTheirRegisterUnlessSwitchedOff)
{
	struct {
		const char *what;
		u16 vendor, device;
		u8 rev;
		pci_fixup_pass pass;
		int quirk, reroute;
		int where, size;
		u32 before, after;
		const char *line;
	} cases[] = {
		{"intel", 0x8086, 0x25ac, 0, pci_fixup_final, 0, 1, 0x40, 2, 0x0001, 0x4001,
			"disabled boot interrupts on device [8086:25ac]"},
		{"intel on resume", 0x8086, 0x25ac, 0, pci_fixup_resume, 0, 1, 0x40, 2, 0x0001, 0x4001,
			"disabled boot interrupts on device [8086:25ac]"},
		{"intel, noioapicquirk", 0x8086, 0x25ac, 0, pci_fixup_final, 1, 1, 0x40, 2, 0x0001, 0x0001, nullptr},
		{"amd 813x", 0x1022, 0x7450, 0x12, pci_fixup_final, 0, 1, 0x40, 4, 0x3, 0x2,
			"disabled boot interrupts on device [1022:7450]"},
		{"amd 813x revision 0x13", 0x1022, 0x7450, 0x13, pci_fixup_final, 0, 1, 0x40, 4, 0x3, 0x3, nullptr},
		{"amd 813x 7450 is not resumed", 0x1022, 0x7450, 0x12, pci_fixup_resume, 0, 1, 0x40, 4, 0x3, 0x3, nullptr},
		{"amd 813x 7458 on resume", 0x1022, 0x7458, 0x12, pci_fixup_resume, 0, 1, 0x40, 4, 0x3, 0x2,
			"disabled boot interrupts on device [1022:7458]"},
		{"amd 8111", 0x1022, 0x746b, 0, pci_fixup_final, 0, 1, 0x56, 2, 0x1234, 0,
			"disabled boot interrupts on device [1022:746b]"},
		{"amd 8111 already off", 0x1022, 0x746b, 0, pci_fixup_final, 0, 1, 0x56, 2, 0, 0,
			"boot interrupts on device [1022:746b] already disabled"},
		{"amd 8111, noioapicquirk", 0x1022, 0x746b, 0, pci_fixup_final, 1, 0, 0x56, 2, 0x1234, 0x1234, nullptr},
	};
	for (auto &c : cases) {
		quirk_world w;
		noioapicquirk = c.quirk;
		noioapicreroute = c.reroute;
		fake_function &f = w.add(PCI_DEVFN(3, 0), c.vendor, c.device, 0x08800000 | c.rev);
		f.set32(c.where, c.before);
		f.writable32(c.where, 0xffffffff);
		w.scan();
		host_log_clear();
		pci_fixup_device(c.pass, w.dev(PCI_DEVFN(3, 0)));
		u32 now = w.space.fns[{0, PCI_DEVFN(3, 0)}].get32(c.where) & (c.size == 2 ? 0xffff : 0xffffffff);
		EXPECT_EQ(now, c.after) << c.what;
		if (c.line) {
			EXPECT_TRUE(w.logged(c.line)) << c.what << host_log();
		} else {
			EXPECT_EQ(host_log().find("boot interrupts"), std::string::npos) << c.what << host_log();
		}
	}
}

TEST(IrqQuirks, BroadcomClearsEveryRedirectionEntryThroughItsPortsAndRestoresTheWindow)
{
	for (int quirk : {0, 1}) {
		quirk_world w;
		noioapicquirk = quirk;
		fake_function &f = w.add(PCI_DEVFN(3, 0), 0x1166, 0x0205, 0x06010000);
		f.set32(0x64, 0xa0);
		f.writable32(0x64, 0xffffffff);
		w.scan();
		host_io_reset();
		w.space.log.clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(3, 0)));
		std::vector<host_io_access> expect;
		if (!quirk)
			for (int irq = 0x10; irq < 0x30; irq++) {
				expect.push_back({true, 0xc00, 1, (u32)irq});
				expect.push_back({true, 0xc01, 1, 0});
			}
		EXPECT_EQ(host_io_log(), expect) << quirk;
		EXPECT_EQ(f.get32(0x64), 0xa0u);
		int writes = 0;
		for (auto &a : w.space.log)
			writes += a.write && a.where == 0x64;
		EXPECT_EQ(writes, quirk ? 0 : 2);
	}
}

TEST(IrqQuirks, RerouteOnlyWhenBothSwitchesAllowIt)
{
	struct {
		int quirk, reroute;
		unsigned variant;
	} cases[] = {{0, 0, 1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}};
	for (auto &c : cases) {
		quirk_world w;
		noioapicquirk = c.quirk;
		noioapicreroute = c.reroute;
		w.add(PCI_DEVFN(3, 0), 0x8086, 0x0332, 0x08800000);
		w.scan();
		host_log_clear();
		pci_dev *d = w.dev(PCI_DEVFN(3, 0));
		pci_fixup_device(pci_fixup_final, d);
		EXPECT_EQ(d->irq_reroute_variant, c.variant) << c.quirk << " " << c.reroute;
		EXPECT_EQ(w.logged("rerouting interrupts for [8086:0332]"), c.variant == 1) << host_log();
	}
}

TEST(IrqQuirks, ViaVlinkRewritesTheLineOnlyInsideTheBridgesRange)
{
	struct {
		const char *what;
		u16 bridge;     // 0: no VIA south bridge
		int slot, bus;
		unsigned irq;
		u8 line, after;
	} cases[] = {
		{"inside", 0x3227, 16, 0, 11, 5, 11},
		{"lowest slot of 3227", 0x3227, 15, 0, 11, 5, 11},
		{"below the range", 0x3227, 14, 0, 11, 5, 5},
		{"above the range", 0x3227, 19, 0, 11, 5, 5},
		{"line already right", 0x3227, 16, 0, 11, 11, 11},
		{"no interrupt", 0x3227, 16, 0, 0, 5, 5},
		{"not a legacy interrupt", 0x3227, 16, 0, 16, 5, 5},
		{"no VIA bridge seen", 0, 16, 0, 11, 5, 5},
		{"686 covers its own slot", 0x0686, 7, 0, 10, 3, 10},
		{"686 covers no other", 0x0686, 8, 0, 10, 3, 3},
	};
	for (auto &c : cases) {
		quirk_world w;
		via_vlink_dev_lo = -1;
		via_vlink_dev_hi = 18;
		if (c.bridge)
			w.add(PCI_DEVFN(c.bridge == 0x0686 ? 7 : 17, 0), 0x1106, c.bridge, 0x06010000, 0x80);
		int devfn = c.bridge == 0x0686 && c.slot == 7 ? PCI_DEVFN(7, 1) : PCI_DEVFN(c.slot, 0);
		fake_function &f = w.add(devfn, 0x1106, 0x3038, 0x0c030000);
		f.set8(PCI_INTERRUPT_LINE, c.line);
		w.scan();
		host_log_clear();
		pci_dev *d = w.dev(devfn);
		ASSERT_NE(d, nullptr) << c.what;
		d->irq = c.irq;
		pci_fixup_device(pci_fixup_enable, d);
		EXPECT_EQ(f.cfg[PCI_INTERRUPT_LINE], c.after) << c.what;
		bool changed = c.after != c.line;
		EXPECT_EQ(w.logged("VIA VLink IRQ fixup, from " + std::to_string(c.line) + " to " + std::to_string(c.irq)),
			changed) << c.what << host_log();
	}
}

// A function mapped at a host buffer: the registers a hook maps are the buffer's bytes.
struct mmio_block {
	void *mem;
	explicit mmio_block(size_t size) : mem(aligned_alloc(size, size)) { memset(mem, 0, size); }
	~mmio_block() { free(mem); }
	u8 *bytes() { return static_cast<u8 *>(mem); }
	u32 phys() { return (u32)host_phys_of(mem); }
};

TEST(IrqQuirks, E100InterruptsMaskedOnlyOnAnAwakeMappedController)
{
	struct {
		const char *what;
		u16 device, command;
		int pm_state;  // -1: no power-management capability
		u8 mask, after;
		bool warned;
	} cases[] = {
		{"left enabled", 0x1229, PCI_COMMAND_MEMORY, -1, 0, 1, true},
		{"already masked", 0x1229, PCI_COMMAND_MEMORY, -1, 1, 1, false},
		{"another e100 id", 0x1064, PCI_COMMAND_MEMORY, 0, 0, 1, true},
		{"not an e100", 0x100e, PCI_COMMAND_MEMORY, -1, 0, 0, false},
		{"memory decoding off", 0x1229, PCI_COMMAND_IO, -1, 0, 0, false},
		{"in D3", 0x1229, PCI_COMMAND_MEMORY, 3, 0, 0, false},
	};
	for (auto &c : cases) {
		mmio_block regs(4096);
		regs.bytes()[3] = c.mask;
		quirk_world w;
		fake_function &f = w.add(PCI_DEVFN(3, 0), 0x8086, c.device, 0x02000008);
		f.bar(PCI_BASE_ADDRESS_0, regs.phys(), 4096, 0);
		f.set16(PCI_COMMAND, c.command);
		if (c.pm_state >= 0) {
			caps(f, {{PCI_CAP_ID_PM, 0}});
			f.set16(0x44, (u16)c.pm_state);
		}
		w.scan();
		host_log_clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(3, 0)));
		EXPECT_EQ(regs.bytes()[3], c.after) << c.what;
		EXPECT_EQ(w.logged("Firmware left e100 interrupts enabled; disabling"), c.warned) << c.what;
		EXPECT_EQ(host_early_ioremap().io_live, 0) << c.what;
	}
}

TEST(IrqQuirks, ChipsetRegistersAndGlobalsOfTheIoApicHooks)
{
	// VIA external APIC routing follows whether there is an IO-APIC.
	for (int ioapics : {0, 1}) {
		quirk_world w;
		nr_ioapics = ioapics;
		fake_function &f = w.add(PCI_DEVFN(7, 0), 0x1106, 0x0686, 0x06010000);
		f.set8(0x58, 0x55);
		f.writable[0x58] = 0xff;
		w.scan();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(7, 0)));
		EXPECT_EQ(f.cfg[0x58], ioapics ? 0x1f : 0);
		EXPECT_TRUE(w.logged(ioapics ? "Enabling VIA external APIC routing" : "Disabling VIA external APIC routing"));
	}
	// The VT8237 de-assert bypass is set once.
	for (u8 misc : {0x00, 0x08}) {
		quirk_world w;
		fake_function &f = w.add(PCI_DEVFN(17, 0), 0x1106, 0x3227, 0x06010000);
		f.set8(0x5b, misc);
		f.writable[0x5b] = 0xff;
		w.scan();
		host_log_clear();
		pci_fixup_device(pci_fixup_resume_early, w.dev(PCI_DEVFN(17, 0)));
		EXPECT_EQ(f.cfg[0x5b], 0x08);
		EXPECT_EQ(w.logged("Bypassing VIA 8237 APIC De-Assert Message"), misc == 0);
	}
	// The AMD erratum warning from revision 2 on.
	for (u8 rev : {1, 2}) {
		quirk_world w;
		w.add(PCI_DEVFN(3, 0), 0x1022, 0x7410, 0x08000000 | rev);
		w.scan();
		host_log_clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(3, 0)));
		EXPECT_EQ(w.logged("I/O APIC: AMD Erratum #22 may be present. In the event of instability try"), rev == 2);
		EXPECT_EQ(w.logged("        : booting with the \"noapic\" option"), rev == 2);
	}
	// SiS: only the function at 00:00.0 sets the read-before-write bug.
	for (int slot : {3, 0}) {
		quirk_world w;
		sis_apic_bug = 0;
		w.add(PCI_DEVFN(slot, 0), 0x1039, 0x0630, 0x06000000);
		w.scan();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(slot, 0)));
		EXPECT_EQ(sis_apic_bug, slot == 0 ? 1 : 0);
	}
	// The VIA power-management function's interrupt comes from byte 0x42 at header time.
	for (u8 b : {0x09, 0x02, 0x00}) {
		quirk_world w;
		fake_function &f = w.add(PCI_DEVFN(7, 0), 0x1106, 0x3057, 0x06800000);
		f.set8(0x42, (u8)(0xf0 | b));
		f.set8(PCI_INTERRUPT_LINE, 5);
		f.set8(PCI_INTERRUPT_PIN, 1);
		w.scan();
		EXPECT_EQ(w.dev(PCI_DEVFN(7, 0))->irq, b == 0x09 ? 9u : 5u) << (int)b;
	}
}

TEST(IrqQuirks, IntelIrqBalanceTurnsAffinityOffWhenDevice8SaysSo)
{
	struct {
		u8 rev;
		u16 word;
		u8 f4;
		bool off;
	} cases[] = {{9, 0x0000, 0x00, true}, {9, 0x2000, 0x00, false}, {10, 0x0000, 0x00, false}, {9, 0x0000, 0x02, true}};
	for (auto &c : cases) {
		quirk_world w;
		no_irq_affinity = 0;
		noirqdebug = 0;
		fake_function &f = w.add(PCI_DEVFN(0, 0), 0x8086, 0x3590, 0x06000000 | c.rev);
		f.set8(0xf4, c.f4);
		f.writable[0xf4] = 0xff;
		w.add(PCI_DEVFN(8, 0), 0x8086, 0x3594, 0x08800000).set16(0x4c, c.word);
		w.scan();
		host_log_clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(0, 0)));
		EXPECT_EQ(no_irq_affinity, c.off ? 1 : 0) << (int)c.rev << " " << c.word;
		EXPECT_EQ(noirqdebug, c.off ? 1 : 0);
		EXPECT_EQ(w.logged("Intel E7520/7320/7525 detected; disabling irq balancing and affinity"), c.off);
		// Device 8 is hidden again unless it was visible before.
		EXPECT_EQ(f.cfg[0xf4], c.f4);
	}
}

// A bridge at 00:03.0 with bus 1 behind it.
fake_function &bridge(quirk_world &w, u16 vendor, u16 device)
{
	fake_function &f = w.add(PCI_DEVFN(3, 0), vendor, device, 0x06040000, PCI_HEADER_TYPE_BRIDGE);
	f.set8(PCI_PRIMARY_BUS, 0);
	f.set8(PCI_SECONDARY_BUS, 1);
	f.set8(PCI_SUBORDINATE_BUS, 1);
	return f;
}

TEST(IrqQuirks, MsiIsKeptOffWhereItFails)
{
	{
		quirk_world w;
		w.add(PCI_DEVFN(3, 0), 0x1106, 0x0204, 0x06000000);
		w.scan();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(3, 0)));
		EXPECT_EQ(pci_msi_enabled(), 0);
		EXPECT_TRUE(w.logged("MSI quirk detected; MSI disabled"));
	}
	// Bus 1 behind the bridge loses MSI; on the plain 5a3f and when no HT mapping is on.
	struct {
		const char *what;
		u16 vendor, device;
		int mapping;  // -1 none, else the flags byte
		bool no_msi;
	} cases[] = {
		{"5a3f", 0x1002, 0x5a3f, -1, true},
		{"ht1000 without a mapping", 0x1166, 0x0132, -1, true},
		{"ht1000 mapping off", 0x1166, 0x0132, 0, true},
		{"ht1000 mapping on", 0x1166, 0x0132, 1, false},
	};
	for (auto &c : cases) {
		quirk_world w;
		fake_function &f = bridge(w, c.vendor, c.device);
		if (c.mapping >= 0) {
			caps(f, {{PCI_CAP_ID_HT, HT_CAPTYPE_MSI_MAPPING}});
			f.set8(0x42, (u8)c.mapping);
		}
		w.scan();
		host_log_clear();
		pci_dev *d = w.dev(PCI_DEVFN(3, 0));
		ASSERT_NE(d->subordinate, nullptr) << c.what;
		pci_fixup_device(pci_fixup_final, d);
		EXPECT_EQ((d->subordinate->bus_flags & PCI_BUS_FLAGS_NO_MSI) != 0, c.no_msi) << c.what;
		EXPECT_EQ(w.logged("MSI quirk detected; subordinate MSI disabled"), c.no_msi) << c.what;
		if (c.mapping >= 0) {
			EXPECT_TRUE(w.logged(c.mapping ? "Found enabled HT MSI Mapping" : "Found disabled HT MSI Mapping"));
		}
	}
}

TEST(IrqQuirks, IntxDisableBugFlags)
{
	struct {
		u16 vendor, device;
		int sb_rev;  // revision of a 1002:4385 present, -1 none
		bool bug;
	} cases[] = {
		{0x14e4, 0x1679, -1, true}, {0x1002, 0x4373, -1, true}, {0x1002, 0x4390, 0x30, true},
		{0x1002, 0x4390, 0x3a, true}, {0x1002, 0x4390, 0x3b, false}, {0x1002, 0x4390, -1, false},
	};
	for (auto &c : cases) {
		quirk_world w;
		w.add(PCI_DEVFN(3, 0), c.vendor, c.device, 0x02000000);
		if (c.sb_rev >= 0)
			w.add(PCI_DEVFN(20, 0), 0x1002, 0x4385, 0x0c050000 | c.sb_rev);
		w.scan();
		pci_dev *d = w.dev(PCI_DEVFN(3, 0));
		pci_fixup_device(pci_fixup_final, d);
		EXPECT_EQ((d->dev_flags & PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG) != 0, c.bug)
			<< std::hex << c.device << " " << c.sb_rev;
	}
}

TEST(IrqQuirks, MchAndPxhTurnMsiOffInTheFunction)
{
	struct {
		u16 device;
		pci_fixup_pass pass;
		bool warns;
	} cases[] = {{0x3592, pci_fixup_final, false}, {0x0329, pci_fixup_early, true}};
	for (auto &c : cases) {
		quirk_world w;
		fake_function &f = w.add(PCI_DEVFN(3, 0), 0x8086, c.device, 0x08800009);
		caps(f, {{PCI_CAP_ID_MSI, 0}, {PCI_CAP_ID_MSIX, 0}});
		f.set16(0x42, PCI_MSI_FLAGS_ENABLE | PCI_MSI_FLAGS_64BIT);
		f.set16(0x4a, PCI_MSIX_FLAGS_ENABLE | 3);
		f.writable[0x43] = 0xff;
		f.writable[0x4b] = 0xff;
		host_log_clear();
		w.scan();  // the early phase runs in the scan
		pci_dev *d = w.dev(PCI_DEVFN(3, 0));
		if (c.pass == pci_fixup_final)
			pci_fixup_device(c.pass, d);
		EXPECT_EQ(d->no_msi, 1u) << std::hex << c.device;
		EXPECT_EQ(f.get32(0x40) >> 16, (u32)PCI_MSI_FLAGS_64BIT);
		EXPECT_EQ(f.get32(0x48) >> 16, 3u);
		EXPECT_EQ(w.logged("PXH quirk detected; SHPC device MSI disabled"), c.warns);
	}
}

TEST(IrqQuirks, HtMsiMappingsFollowTheHostBridge)
{
	struct {
		const char *what;
		bool host_on_ht;
		u16 vendor;
		u8 flags, after;
		const char *line;
	} cases[] = {
		{"off the link an enabled mapping goes off", false, 0x10de, 1, 0, "Disabling HT MSI Mapping"},
		{"off the link a disabled one stays", false, 0x10de, 0, 0, nullptr},
		{"ALi on the link: a disabled one goes on", true, 0x10b9, 0, 1, "Enabling HT MSI Mapping"},
		{"ALi on the link: an enabled one stays", true, 0x10b9, 1, 1, nullptr},
		{"NVIDIA leaf whose host has none on", true, 0x10de, 0, 1, "Enabling HT MSI Mapping"},
	};
	for (auto &c : cases) {
		quirk_world w;
		fake_function &host = w.add(PCI_DEVFN(0, 0), 0x1022, 0x1100, 0x06000000);
		if (c.host_on_ht)
			caps(host, {{PCI_CAP_ID_HT, HT_CAPTYPE_SLAVE}});
		fake_function &f = w.add(PCI_DEVFN(5, 0), c.vendor, 0x0369, 0x08800000);
		caps(f, {{PCI_CAP_ID_HT, HT_CAPTYPE_MSI_MAPPING}});
		f.set8(0x42, c.flags);
		w.scan();
		host_log_clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(5, 0)));
		EXPECT_EQ(f.cfg[0x42], c.after) << c.what;
		if (c.line) {
			EXPECT_TRUE(w.logged(c.line)) << c.what << host_log();
		} else {
			EXPECT_EQ(host_log().find("HT MSI Mapping\n"), std::string::npos) << c.what << host_log();
		}
	}
	// With MSI off system-wide nothing is touched.
	quirk_world w;
	pci_msi_enable = 0;
	w.add(PCI_DEVFN(0, 0), 0x1022, 0x1100, 0x06000000);
	fake_function &f = w.add(PCI_DEVFN(5, 0), 0x10de, 0x0369, 0x08800000);
	caps(f, {{PCI_CAP_ID_HT, HT_CAPTYPE_MSI_MAPPING}});
	f.set8(0x42, 1);
	w.scan();
	pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(5, 0)));
	EXPECT_EQ(f.cfg[0x42], 1);
}

TEST(IrqQuirks, HeaderPhaseEnablesEveryMappingAndALoopingListEnds)
{
	for (int loop : {-1, 1}) {
		quirk_world w;
		fake_function &f = w.add(PCI_DEVFN(3, 0), 0x1022, 0x7458, 0x08800000);
		caps(f, {{PCI_CAP_ID_HT, HT_CAPTYPE_MSI_MAPPING}, {PCI_CAP_ID_HT, HT_CAPTYPE_MSI_MAPPING}}, loop);
		host_log_clear();
		w.scan();
		EXPECT_EQ(f.cfg[0x42], 1) << loop;
		EXPECT_EQ(f.cfg[0x4a], 1) << loop;
		EXPECT_TRUE(w.logged("Enabling HT MSI Mapping"));
	}
}

TEST(IrqQuirks, PowerHooks)
{
	{
		quirk_world w;
		pci_pm_d3_delay = 10;
		w.add(PCI_DEVFN(3, 0), 0x8086, 0x2601, 0x08800000);
		w.add(PCI_DEVFN(4, 0), 0x1234, 0x0001, 0x02000000);
		w.scan();
		pci_dev *d = w.dev(PCI_DEVFN(3, 0));
		pci_fixup_device(pci_fixup_final, d);
		EXPECT_EQ(pci_pm_d3_delay, 120);
		EXPECT_EQ(d->no_d1d2, 1u);
		EXPECT_EQ(w.dev(PCI_DEVFN(4, 0))->no_d1d2, 0u);
	}
	// TigerPoint: bus-master status cleared through the power-management I/O block.
	for (u16 pm1a : {0x0010, 0x0001}) {
		quirk_world w;
		host_io_reset();
		host_io_queue(0x500, {pm1a});
		w.add(PCI_DEVFN(31, 0), 0x8086, 0x27bc, 0x06010000).set32(0x40, 0x0501);
		host_log_clear();
		w.scan();
		bool cleared = pm1a & 0x10;
		EXPECT_EQ(w.logged("[Firmware Bug]: TigerPoint LPC.BM_STS cleared"), cleared);
		std::vector<host_io_access> writes;
		for (auto &a : host_io_log())
			if (a.write)
				writes.push_back(a);
		std::vector<host_io_access> expect;
		if (cleared)
			expect.push_back({true, 0x500, 2, 0x10});
		EXPECT_EQ(writes, expect);
	}
	// The error-reporting capability gets linked once.
	for (u8 b : {0x00, 0x20}) {
		quirk_world w;
		fake_function &f = w.add(PCI_DEVFN(14, 0), 0x10de, 0x005d, 0x08800000);
		f.set8(0xf41, b);
		f.writable[0xf41] = 0xff;
		w.scan();
		host_log_clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(14, 0)));
		EXPECT_EQ(f.cfg[0xf41], 0x20);
		EXPECT_EQ(w.logged("Linking AER extended capability"), b == 0);
	}
}

}  // namespace
