// The quirk table's interrupt, MSI and power fix-ups: boot interrupts of IO-APIC bridges turned
// off or used, interrupt lines a chipset routes its own way, MSI kept away from devices and
// buses where it fails, HyperTransport MSI mappings set right, and power-state timings.
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <quorv/dmi.h>
#include <quorv/irq.h>
#include <quorv/kernel.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/pci_ht.h>
#include <quorv/pci_irq_quirks.h>
#include <quorv/printk.h>

extern "C" {
// Inclusive slot range on bus 0 whose interrupt lines quirk_via_vlink keeps in step. The -1 means
// quirk_via_bridge has recognised no bridge yet, and quirk_via_vlink then does nothing.
int via_vlink_dev_lo = -1;
// Only device 0x0686 changes this upper end; the other bridges move just the lower one. Device
// 0x3177, for instance, gives slots 16 to 18.
int via_vlink_dev_hi = 18;
}

namespace {

// Every walk over a device's MSI mappings stops after this many.
constexpr int HT_MSI_MAPPING_TTL = 48;

// Boot interrupts: a bridge that still sends the legacy interrupt for a device routed through
// the IO-APIC either stops sending it or takes the device's interrupt itself.

void boot_interrupt_disabled(pci_dev *dev)
{
	dev_info(&dev->dev, "disabled boot interrupts on device [%04x:%04x]\n", dev->vendor, dev->device);
}

// Leaves the bridge's registers alone and only records which rerouting scheme applies to it.
// noioapicquirk turns off all the boot-interrupt hooks here, noioapicreroute only this one.
void quirk_reroute_to_boot_interrupts_intel(pci_dev *dev)
{
	if (noioapicquirk || noioapicreroute)
		return;
	dev->irq_reroute_variant = INTEL_IRQ_REROUTE_VARIANT;
	dev_info(&dev->dev, "rerouting interrupts for [%04x:%04x]\n", dev->vendor, dev->device);
}

// Sets bit 14 of word 0x40 and keeps the others, so a second run on resume ends with the same
// value.
void quirk_disable_intel_boot_interrupt(pci_dev *dev)
{
	if (noioapicquirk)
		return;
	u16 cfg;
	pci_read_config_word(dev, 0x40, &cfg);
	pci_write_config_word(dev, 0x40, (u16)(cfg | (1u << 14)));
	boot_interrupt_disabled(dev);
}

void quirk_disable_broadcom_boot_interrupt(pci_dev *dev)
{
	if (noioapicquirk)
		return;
	u32 cfg;
	pci_read_config_dword(dev, 0x64, &cfg);
	// Bit 0 opens the redirection registers behind ports 0xc00/0xc01.
	pci_write_config_dword(dev, 0x64, cfg | 1);
	// Indexes 0x10 to 0x2f, 32 entries: port 0xc00 selects an entry and 0xc01 writes it, so the
	// index must go out before its zero.
	for (int irq = 0x10; irq < 0x30; irq++) {
		outb((u8)irq, 0xc00);
		outb(0, 0xc01);
	}
	// Writes back the dword as first read, which closes the redirection registers again unless bit
	// 0 was already set on entry.
	pci_write_config_dword(dev, 0x64, cfg);
	boot_interrupt_disabled(dev);
}

// Clears bit 0 of dword 0x40 and nothing else. Revision 0x13 is passed over without a message.
void quirk_disable_amd_813x_boot_interrupt(pci_dev *dev)
{
	if (noioapicquirk || dev->revision == 0x13)
		return;
	u32 cfg;
	pci_read_config_dword(dev, 0x40, &cfg);
	pci_write_config_dword(dev, 0x40, cfg & ~1u);
	boot_interrupt_disabled(dev);
}

void quirk_disable_amd_8111_boot_interrupt(pci_dev *dev)
{
	if (noioapicquirk)
		return;
	u16 cfg;
	pci_read_config_word(dev, 0x56, &cfg);
	// The whole word is to become 0, so a word that is 0 already needs no write; the separate
	// message tells the two cases apart in the log.
	if (!cfg) {
		dev_info(&dev->dev, "boot interrupts on device [%04x:%04x] already disabled\n", dev->vendor,
			dev->device);
		return;
	}
	pci_write_config_word(dev, 0x56, 0);
	boot_interrupt_disabled(dev);
}

// IO-APIC and interrupt-line fixes.

void quirk_via_ioapic(pci_dev *dev)
{
	// The kernel's IO-APIC count decides: none gives 0, one or more gives 0x1f. The byte is
	// written whole, so no earlier bits survive, and the same value picks the word in the message.
	u8 routing = nr_ioapics < 1 ? 0 : 0x1f;
	pci_write_config_byte(dev, 0x58, routing);
	dev_info(&dev->dev, "%sbling VIA external APIC routing\n", routing ? "Ena" : "Disa");
}

void quirk_via_vt8237_bypass_apic_deassert(pci_dev *dev)
{
	u8 misc;
	// Bit 3 is the bypass. When it is set already the hook ends here, so the message appears only
	// when the register really changes.
	pci_read_config_byte(dev, 0x5b, &misc);
	if (misc & 8)
		return;
	dev_info(&dev->dev, "Bypassing VIA 8237 APIC De-Assert Message\n");
	pci_write_config_byte(dev, 0x5b, (u8)(misc | 8));
}

// Only warns: neither the device nor any kernel setting changes. Revisions 0 and 1 pass silently.
void quirk_amd_ioapic(pci_dev *dev)
{
	if (dev->revision < 2)
		return;
	dev_warn(&dev->dev, "I/O APIC: AMD Erratum #22 may be present. In the event of instability try\n");
	dev_warn(&dev->dev, "        : booting with the \"noapic\" option\n");
}

// SiS chipsets need IO-APIC registers read back before each write.
void quirk_ioapic_rmw(pci_dev *dev)
{
	// The table runs this for every function of the vendor, so the test singles out bus 0, slot 0,
	// function 0. One match sets the flag for the whole machine.
	if (dev->devfn == 0 && dev->bus->number == 0)
		sis_apic_bug = 1;
}

// The south bridge's power-management function has its interrupt in byte 0x42, not in its
// interrupt line.
void quirk_via_acpi(pci_dev *dev)
{
	u8 irq;
	pci_read_config_byte(dev, 0x42, &irq);
	irq &= 0xf;
	// After the mask the number is 0 to 15, so a byte of 0x29 gives interrupt 9. 0 means none and
	// 2 is the cascade between the two legacy interrupt controllers; in both cases dev->irq keeps
	// the value it had.
	if (irq && irq != 2)
		dev->irq = irq;
}

// Runs at the header stage, so the range is in place when quirk_via_vlink runs at the enable
// stage. A later match overwrites what an earlier one stored.
void quirk_via_bridge(pci_dev *dev)
{
	switch (dev->device) {
	case 0x0686:
		// Both ends take the bridge's own slot, so only functions in that slot qualify: a bridge
		// in slot 7 gives the range 7 to 7.
		via_vlink_dev_lo = via_vlink_dev_hi = PCI_SLOT(dev->devfn);
		break;
	case 0x3074:
	case 0x3109:
	case 0x3147:
	case 0x8231:
		via_vlink_dev_lo = 17;
		break;
	case 0x3177:
		via_vlink_dev_lo = 16;
		break;
	case 0x3227:
	case 0x3337:
		via_vlink_dev_lo = 15;
		break;
	}
}

// Functions behind the VLink take their interrupt from what their interrupt line says: it must
// name the interrupt the kernel routed.
void quirk_via_vlink(pci_dev *dev)
{
	// The entry matches every function of the vendor, including cards in machines with another
	// maker's chipset; those stop here.
	if (via_vlink_dev_lo == -1)
		return;
	unsigned int new_irq = dev->irq;
	// Only the legacy interrupts 1 to 15 go into the line register. 0 means none was assigned, and
	// higher numbers belong to IO-APIC inputs.
	if (!new_irq || new_irq > 15)
		return;
	int slot = PCI_SLOT(dev->devfn);
	// The range holds for bus 0 alone; a function on another bus is left as it is even if its slot
	// number fits.
	if (dev->bus->number != 0 || slot > via_vlink_dev_hi || slot < via_vlink_dev_lo)
		return;
	u8 irq;
	pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &irq);
	if (irq == new_irq)
		return;
	dev_info(&dev->dev, "VIA VLink IRQ fixup, from %d to %d\n", irq, new_irq);
	udelay(15);
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, (u8)new_irq);
}

// Looks the id up in a table of inclusive ranges: 0x1033 lies in 0x1030 to 0x1034 and matches,
// while 0x1035 falls in the gap before 0x1038 and does not.
bool is_e100(u16 id)
{
	struct range {
		u16 first, last;
	};
	static const range ids[] = {
		{0x1029, 0x1029}, {0x1030, 0x1034}, {0x1038, 0x103e}, {0x1050, 0x1057}, {0x1059, 0x1059},
		{0x1064, 0x106b}, {0x1091, 0x1095}, {0x1209, 0x1209}, {0x1229, 0x1229}, {0x2449, 0x2449},
		{0x2459, 0x2459}, {0x245d, 0x245d}, {0x27dc, 0x27dc},
	};
	for (const range &r : ids)
		if (id >= r.first && id <= r.last)
			return true;
	return false;
}

// An e100 whose firmware left its interrupts unmasked raises them before any driver handles
// them.
void quirk_e100_interrupt(pci_dev *dev)
{
	// The table entry matches every Intel function, so this test must come before the register
	// accesses below, which make sense only for these chips.
	if (!is_e100(dev->device))
		return;
	u16 command;
	// The registers can be reached only when memory decoding is on and BAR 0 has an address, so
	// either one missing ends the hook before anything is mapped.
	pci_read_config_word(dev, PCI_COMMAND, &command);
	if (!(command & PCI_COMMAND_MEMORY) || !pci_resource_start(dev, 0))
		return;
	// Registers of a function in a low-power state do not answer.
	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	// The word at pm + 4 is the capability's control and status register, with the power state in
	// its two low bits. Only 0, which is D0, goes on; a function without the capability goes on
	// too.
	if (pm) {
		u16 pmcsr;
		pci_read_config_word(dev, pm + 4, &pmcsr);
		if (pmcsr & 3)
			return;
	}
	// The mapping serves this one check and is undone at the end. Volatile keeps the compiler from
	// dropping or merging the register accesses.
	volatile u8 *csr = static_cast<volatile u8 *>(ioremap(pci_resource_start(dev, 0), 8));
	if (!csr) {
		dev_warn(&dev->dev, "Can't map e100 registers\n");
		return;
	}
	// The high byte of the command word is the interrupt mask.
	if (csr[3] == 0) {
		dev_warn(&dev->dev, "Firmware left e100 interrupts enabled; disabling\n");
		csr[3] = 1;
	}
	iounmap(csr);
}

// Applies to revisions 0 to 9. Bit 13 of device 8's word decides: when it is clear, interrupt
// balancing and affinity are given up, and when it is set only the temporary change to 0xf4
// happens.
void quirk_intel_irqbalance(pci_dev *dev)
{
	if (dev->revision > 9)
		return;
	// Bit 1 of 0xf4 makes device 8 visible for the look at its word 0x4c.
	u8 config;
	pci_read_config_byte(dev, 0xf4, &config);
	pci_write_config_byte(dev, 0xf4, (u8)(config | 2));
	u16 word;
	// Read by bus and slot number because a device that was hidden while the bus was scanned has
	// no pci_dev to read through.
	pci_bus_read_config_word(dev->bus, PCI_DEVFN(8, 0), 0x4c, &word);
	if (!(word & (1u << 13))) {
		dev_info(&dev->dev, "Intel E7520/7320/7525 detected; disabling irq balancing and affinity\n");
		// Both this flag and no_irq_affinity are global, so they affect every interrupt in the
		// machine and not just those of this chipset.
		noirqdebug = 1;
		printk(KERN_INFO "IRQ lockup detection disabled\n");
		no_irq_affinity = 1;
	}
	// Bit 1 goes back to clear only if it was clear on entry, which hides device 8 again. If it
	// was set, the register already holds its first value.
	if (!(config & 2))
		pci_write_config_byte(dev, 0xf4, config);
}

// MSI restrictions.

void quirk_disable_all_msi(pci_dev *dev)
{
	// The widest of the MSI restrictions: it covers the whole machine, where no_msi_below covers
	// the bus under one bridge and dev->no_msi a single device.
	pci_no_msi();
	dev_warn(&dev->dev, "MSI quirk detected; MSI disabled\n");
}

// Callers must have checked that dev->subordinate is not null, since it is used here without a
// test. The flag goes on the bus below the bridge, not on the bridge itself.
void no_msi_below(pci_dev *dev)
{
	dev_warn(&dev->dev, "MSI quirk detected; subordinate MSI disabled\n");
	dev->subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MSI;
}

void quirk_disable_msi(pci_dev *dev)
{
	if (dev->subordinate)
		no_msi_below(dev);
}

// Whether the device's first readable MSI mapping is on; 0 without one.
int msi_ht_cap_enabled(pci_dev *dev)
{
	// Bounds the walk even if the capability list loops back on itself: the loop condition tests
	// and counts down, so at most 48 positions are looked at.
	int ttl = HT_MSI_MAPPING_TTL;
	for (int pos = pci_find_ht_capability(dev, HT_CAPTYPE_MSI_MAPPING); pos && ttl--;
		pos = pci_find_next_ht_capability(dev, pos, HT_CAPTYPE_MSI_MAPPING)) {
		u8 flags;
		if (pci_read_config_byte(dev, pos + HT_MSI_FLAGS, &flags) == PCIBIOS_SUCCESSFUL) {
			dev_info(&dev->dev, "Found %s HT MSI Mapping\n",
				(flags & HT_MSI_FLAGS_ENABLE) ? "enabled" : "disabled");
			// The first mapping that can be read decides, even if a later one differs. The result
			// is the masked bit, which callers test only for zero or nonzero.
			return flags & HT_MSI_FLAGS_ENABLE;
		}
	}
	return 0;
}

// A bridge without an enabled mapping does not pass messages on as MSI, so the devices below it
// must not use them. A device that is no bridge is left alone.
void quirk_msi_ht_cap(pci_dev *dev)
{
	if (dev->subordinate && !msi_ht_cap_enabled(dev))
		no_msi_below(dev);
}

// The CK804 keeps its mapping in the device at slot 0 of its own bus.
void quirk_nvidia_ck804_msi_ht_cap(pci_dev *dev)
{
	if (!dev->subordinate)
		return;
	// Takes a reference that must be dropped on the way out. With nothing in slot 0 the hook ends,
	// and the bus below keeps MSI whatever the bridge's own mapping says.
	pci_dev *pdev = pci_get_slot(dev->bus, 0);
	if (!pdev)
		return;
	// An enabled mapping in either device is enough; MSI is barred below only when both lack one.
	if (!msi_ht_cap_enabled(dev) && !msi_ht_cap_enabled(pdev))
		no_msi_below(dev);
	pci_dev_put(pdev);
}

// Only marks the device for the code that switches it between INTx and MSI; no register is
// written.
void quirk_msi_intx_disable_bug(pci_dev *dev) { dev->dev_flags |= PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG; }

void quirk_msi_intx_disable_ati_bug(pci_dev *dev)
{
	// Whether dev is affected depends on the revision of another function, 1002:4385, and not on
	// its own. Without that function the flag stays clear.
	pci_dev *p = pci_get_device(0x1002, 0x4385, nullptr);
	if (!p)
		return;
	// Inclusive range: revisions 0x30 and 0x3a are affected, 0x2f and 0x3b are not.
	if (p->revision >= 0x30 && p->revision <= 0x3a)
		dev->dev_flags |= PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG;
	pci_dev_put(p);
}

void quirk_pcie_mch(pci_dev *dev)
{
	// Two steps are needed: this call turns off MSI the firmware may have left on, and no_msi
	// keeps it from being enabled later.
	pci_msi_off(dev);
	dev->no_msi = 1;
}

void quirk_pcie_pxh(pci_dev *dev)
{
	pci_msi_off(dev);
	dev->no_msi = 1;
	dev_warn(&dev->dev, "PXH quirk detected; SHPC device MSI disabled\n");
}

void nvenet_msi_disable(pci_dev *dev)
{
	// The device id alone does not decide. The firmware's strings must name one of these two
	// boards, so the same network function on other boards keeps MSI.
	if (dmi_name_in_vendors("P5N32-SLI PREMIUM") || dmi_name_in_vendors("P5N32-E SLI")) {
		dev_info(&dev->dev, "Disabling msi for MCP55 NIC on P5N32-SLI\n");
		dev->no_msi = 1;
	}
}

// Bit 5 of 0xf41 links the extended capability list on to the error-reporting capability.
void quirk_nvidia_ck804_pcie_aer_ext_cap(pci_dev *dev)
{
	u8 b;
	// 0xf41 lies beyond the first 256 bytes of configuration space, which not every access method
	// reaches. A failed read must end the hook before b is looked at, so the order of the two
	// tests matters.
	if (pci_read_config_byte(dev, 0xf41, &b) != PCIBIOS_SUCCESSFUL || (b & 0x20))
		return;
	pci_write_config_byte(dev, 0xf41, (u8)(b | 0x20));
	dev_info(&dev->dev, "Linking AER extended capability\n");
}

// HyperTransport MSI mappings.

void ht_set_msi_mapping(pci_dev *dev, bool on)
{
	// Unlike msi_ht_cap_enabled, this goes through all the mappings of the device and skips one
	// that cannot be read instead of stopping at it.
	int ttl = HT_MSI_MAPPING_TTL;
	for (int pos = pci_find_ht_capability(dev, HT_CAPTYPE_MSI_MAPPING); pos && ttl--;
		pos = pci_find_next_ht_capability(dev, pos, HT_CAPTYPE_MSI_MAPPING)) {
		u8 flags;
		if (pci_read_config_byte(dev, pos + HT_MSI_FLAGS, &flags) != PCIBIOS_SUCCESSFUL)
			continue;
		if (on)
			dev_info(&dev->dev, "Enabling HT MSI Mapping\n");
		else
			dev_info(&dev->dev, "Disabling HT MSI Mapping\n");
		flags = on ? (u8)(flags | HT_MSI_FLAGS_ENABLE) : (u8)(flags & ~HT_MSI_FLAGS_ENABLE);
		pci_write_config_byte(dev, pos + HT_MSI_FLAGS, flags);
	}
}

// Besides serving the functions below, this is a table hook of its own for two devices, whose
// mappings go on with no look at the host bridge.
void ht_enable_msi_mapping(pci_dev *dev) { ht_set_msi_mapping(dev, true); }
void ht_disable_msi_mapping(pci_dev *dev) { ht_set_msi_mapping(dev, false); }

// 0: no MSI mapping; 1: all of them off; 2: one is on.
int ht_check_msi_mapping(pci_dev *dev)
{
	int found = 0, ttl = HT_MSI_MAPPING_TTL;
	for (int pos = pci_find_ht_capability(dev, HT_CAPTYPE_MSI_MAPPING); pos && ttl--;
		pos = pci_find_next_ht_capability(dev, pos, HT_CAPTYPE_MSI_MAPPING)) {
		// Set before the read, so a mapping whose flags cannot be read still counts as present but
		// off.
		found = 1;
		u8 flags;
		if (pci_read_config_byte(dev, pos + HT_MSI_FLAGS, &flags) == PCIBIOS_SUCCESSFUL &&
		    (flags & HT_MSI_FLAGS_ENABLE))
			return 2;
	}
	return found;
}

// The last device of its HyperTransport chain: bit 6 of its interface's link control word.
bool is_end_of_ht_chain(pci_dev *dev)
{
	int pos = pci_find_ht_capability(dev, HT_CAPTYPE_SLAVE);
	// Without an interface of its own the device is not on the chain at all, so it cannot be its
	// end.
	if (!pos)
		return false;
	u16 flags, ctrl;
	pci_read_config_word(dev, pos + 2, &flags);
	// Bit 10 of the flags chooses between the two link control words: with the capability at 0x80,
	// a set bit reads 0x84 and a clear one 0x88.
	pci_read_config_word(dev, (flags & (1u << 10)) ? pos + 4 : pos + 8, &ctrl);
	return ctrl & (1u << 6);
}

// Whether a function 0 in a later slot of the chain host's bus, before the next interface,
// has an MSI mapping of its own.
bool host_bridge_with_leaf(pci_dev *host_bridge)
{
	for (int slot = PCI_SLOT(host_bridge->devfn) + 1; slot < 32; slot++) {
		pci_dev *dev = pci_get_slot(host_bridge->bus, PCI_DEVFN(slot, 0));
		if (!dev)
			continue;
		// Both answers are taken while the reference is held, because dev must not be used after
		// pci_dev_put.
		bool interface = pci_find_ht_capability(dev, HT_CAPTYPE_SLAVE) != 0;
		bool mapping = !interface && ht_check_msi_mapping(dev);
		pci_dev_put(dev);
		if (interface)
			return false;
		if (mapping)
			return true;
	}
	return false;
}

// A leaf turns its mapping on unless its chain's host has one on already, or it is the
// chain's end and a device further on carries the mapping.
void nv_ht_enable_msi_mapping(pci_dev *dev)
{
	pci_dev *host_bridge = nullptr;
	// Searches downward from the device's own slot, function 0 each time, so the nearest interface
	// wins: from slot 5 it tries 5, 4 and so on to 0. The device may find itself.
	for (int slot = PCI_SLOT(dev->devfn); slot >= 0; slot--) {
		pci_dev *d = pci_get_slot(dev->bus, PCI_DEVFN(slot, 0));
		if (!d)
			continue;
		if (pci_find_ht_capability(d, HT_CAPTYPE_SLAVE)) {
			// This reference is kept past the loop and dropped at out, which is why the later
			// exits jump there instead of returning. Slots passed over give theirs back at once.
			host_bridge = d;
			break;
		}
		pci_dev_put(d);
	}
	if (!host_bridge)
		return;
	if (host_bridge == dev && is_end_of_ht_chain(host_bridge) && host_bridge_with_leaf(host_bridge))
		goto out;
	if (msi_ht_cap_enabled(host_bridge))
		goto out;
	ht_enable_msi_mapping(dev);
out:
	pci_dev_put(host_bridge);
}

// Nonzero all turns on the device's mappings directly; 0 leaves the choice to
// nv_ht_enable_msi_mapping, which looks at the device's chain first.
void __nv_msi_ht_cap_quirk(pci_dev *dev, int all)
{
	if (!pci_msi_enabled())
		return;
	int found = ht_check_msi_mapping(dev);
	if (!found)
		return;
	// Device 0 on bus 0 speaks for the whole machine: its HyperTransport interface, or the lack of
	// one, decides whether mappings are turned on or off.
	pci_dev *host_bridge = pci_get_bus_and_slot(0, PCI_DEVFN(0, 0));
	if (!host_bridge) {
		dev_warn(&dev->dev, "nv_msi_ht_cap_quirk didn't locate host bridge\n");
		return;
	}
	if (pci_find_ht_capability(host_bridge, HT_CAPTYPE_SLAVE)) {
		// On HyperTransport: a mapping that is off goes on.
		if (found == 1) {
			if (all)
				ht_enable_msi_mapping(dev);
			else
				nv_ht_enable_msi_mapping(dev);
		}
	} else if (found == 2) {
		// Not on HyperTransport: a mapping that is on would swallow the messages.
		ht_disable_msi_mapping(dev);
	}
	pci_dev_put(host_bridge);
}

void nv_msi_ht_cap_quirk_all(pci_dev *dev) { __nv_msi_ht_cap_quirk(dev, 1); }
void nv_msi_ht_cap_quirk_leaf(pci_dev *dev) { __nv_msi_ht_cap_quirk(dev, 0); }

// Power.

void quirk_intel_pcie_pm(pci_dev *dev)
{
	// The delay is a global, so one matching device lengthens the D3 wait for others too; no_d1d2
	// concerns this device alone.
	pci_pm_d3_delay = 120;
	dev->no_d1d2 = 1;
}

void quirk_disable_aspm_l0s(pci_dev *dev)
{
	dev_info(&dev->dev, "Disabling L0s\n");
	// The mask names L0s alone, so this call does not ask for L1 to be disabled.
	pci_disable_link_state(dev, PCIE_LINK_STATE_L0S);
}

// Firmware that leaves the bus-master status set keeps the processor out of deep idle states.
void quirk_tigerpoint_bm_sts(pci_dev *dev)
{
	u32 pmbase;
	pci_read_config_dword(dev, 0x40, &pmbase);
	// Keeps bits 7 to 15, the base of a 128-byte aligned I/O block, and drops the low bits, which
	// are not address: 0x0401 becomes 0x0400.
	pmbase &= 0xff80;
	u16 pm1a = inw((int)pmbase);
	if (pm1a & 0x10) {
		dev_info(&dev->dev, "[Firmware Bug]: TigerPoint LPC.BM_STS cleared\n");
		// ACPI status bits are cleared by writing 1 to them. Writing 0x10 alone clears the
		// bus-master status and leaves other pending events in the register; writing back pm1a
		// would clear those as well.
		outw(0x10, (int)pmbase);
	}
}

}  // namespace

// The table's entries for these hooks, run by run, in table order.
DECLARE_PCI_FIXUP_EARLY(0x10de, 0x0373, nvenet_msi_disable);
// Devices 0x032c, 0x032a and 0x0329 also have rerouting entries at the final and resume stages, so
// both hooks act on them.
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x032c, quirk_pcie_pxh);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x032a, quirk_pcie_pxh);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x0329, quirk_pcie_pxh);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x0321, quirk_pcie_pxh);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x0320, quirk_pcie_pxh);

// The header stage comes before the final one, so these mappings are on by the time the final
// hooks examine them.
DECLARE_PCI_FIXUP_HEADER(0x1022, 0x7458, ht_enable_msi_mapping);
DECLARE_PCI_FIXUP_HEADER(0x1166, 0x0036, ht_enable_msi_mapping);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3337, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3227, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3177, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3109, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3147, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3074, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x8231, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x0686, quirk_via_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3057, quirk_via_acpi);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3040, quirk_via_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27bc, quirk_tigerpoint_bm_sts);

// The same three ids appear again below with quirk_pcie_mch, which works on the device's MSI and
// not on the global interrupt settings.
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3590, quirk_intel_irqbalance);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x359e, quirk_intel_irqbalance);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3592, quirk_intel_irqbalance);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4375, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4374, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4373, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4394, quirk_msi_intx_disable_ati_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4393, quirk_msi_intx_disable_ati_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4392, quirk_msi_intx_disable_ati_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4391, quirk_msi_intx_disable_ati_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4390, quirk_msi_intx_disable_ati_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1679, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1678, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1669, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1668, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x166b, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x166a, quirk_msi_intx_disable_bug);
DECLARE_PCI_FIXUP_FINAL(0x10b9, PCI_ANY_ID, nv_msi_ht_cap_quirk_all);
DECLARE_PCI_FIXUP_FINAL(0x10de, PCI_ANY_ID, nv_msi_ht_cap_quirk_leaf);
// A 10de:005d function also matches the vendor-wide entry above, which may have turned its mapping
// on already by the time this hook looks.
DECLARE_PCI_FIXUP_FINAL(0x10de, 0x005d, quirk_nvidia_ck804_msi_ht_cap);
DECLARE_PCI_FIXUP_FINAL(0x1166, 0x0132, quirk_msi_ht_cap);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x5a3f, quirk_disable_msi);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0xa238, quirk_disable_msi);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7450, quirk_disable_msi);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0204, quirk_disable_all_msi);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0364, quirk_disable_all_msi);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0351, quirk_disable_all_msi);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0336, quirk_disable_all_msi);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x5950, quirk_disable_all_msi);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x5a33, quirk_disable_all_msi);
DECLARE_PCI_FIXUP_FINAL(0x1166, 0x0017, quirk_disable_all_msi);
DECLARE_PCI_FIXUP_FINAL(0x10de, 0x005d, quirk_nvidia_ck804_pcie_aer_ext_cap);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1508, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10f4, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10f1, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10ec, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10e1, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10dd, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10db, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10d6, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10c8, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10c7, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10c6, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10b6, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10a9, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10a7, quirk_disable_aspm_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, PCI_ANY_ID, quirk_e100_interrupt);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x746b, quirk_disable_amd_8111_boot_interrupt);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7450, quirk_disable_amd_813x_boot_interrupt);
DECLARE_PCI_FIXUP_FINAL(0x1166, 0x0205, quirk_disable_broadcom_boot_interrupt);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25ac, quirk_disable_intel_boot_interrupt);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x0332, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x0330, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x032c, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x032a, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x0329, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2670, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x0372, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x0370, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x260b, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x260a, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2609, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2608, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2607, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2606, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2605, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2604, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2603, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2602, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2601, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25fa, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25f9, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25f8, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25f7, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e7, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e6, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e5, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e4, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e3, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e2, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x359e, quirk_pcie_mch);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3592, quirk_pcie_mch);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3590, quirk_pcie_mch);
DECLARE_PCI_FIXUP_FINAL(0x1039, PCI_ANY_ID, quirk_ioapic_rmw);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7410, quirk_amd_ioapic);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x3227, quirk_via_vt8237_bypass_apic_deassert);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0686, quirk_via_ioapic);

// Runs as a device is being enabled, when the header-stage hooks have set the slot range and
// dev->irq has its routed value.
DECLARE_PCI_FIXUP_ENABLE(0x1106, PCI_ANY_ID, quirk_via_vlink);

// Configuration registers can lose their contents over a suspend, so hooks that write them are
// listed again here. Hooks that only set lasting kernel state, such as quirk_disable_msi, are not.
DECLARE_PCI_FIXUP_RESUME(0x1022, 0x746b, quirk_disable_amd_8111_boot_interrupt);
DECLARE_PCI_FIXUP_RESUME(0x1022, 0x7458, quirk_disable_amd_813x_boot_interrupt);
DECLARE_PCI_FIXUP_RESUME(0x1166, 0x0205, quirk_disable_broadcom_boot_interrupt);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x25ac, quirk_disable_intel_boot_interrupt);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x0332, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x0330, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x032c, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x032a, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x0329, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x2670, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x0372, quirk_reroute_to_boot_interrupts_intel);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x0370, quirk_reroute_to_boot_interrupts_intel);

// These run at the early resume stage, so the mappings and APIC settings are back before drivers
// resume their devices and expect interrupts.
DECLARE_PCI_FIXUP_RESUME_EARLY(0x10b9, PCI_ANY_ID, nv_msi_ht_cap_quirk_all);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x10de, PCI_ANY_ID, nv_msi_ht_cap_quirk_leaf);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x10de, 0x005d, quirk_nvidia_ck804_pcie_aer_ext_cap);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1106, 0x3227, quirk_via_vt8237_bypass_apic_deassert);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1106, 0x0686, quirk_via_ioapic);
