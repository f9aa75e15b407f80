// The quirk table's walker, and the fix-ups of chipsets and bridges: transfer limits drivers
// read, chipset registers the firmware leaves wrong, and device records corrected.
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "quirks.h"

extern "C" {

// The runs' bounds; a run no entry was given for (in a test program) is empty.
#define PCI_FIXUP_BOUNDS(run)                                          \
	extern const pci_fixup __start_##run[] __attribute__((weak)); \
	extern const pci_fixup __stop_##run[] __attribute__((weak));
// The linker supplies these start and stop symbols for a section of that name. Being weak, they
// resolve to null when no entry put anything into the section, and run_fixups tests for that.
PCI_FIXUP_BOUNDS(pci_fixups_early)
PCI_FIXUP_BOUNDS(pci_fixups_header)
PCI_FIXUP_BOUNDS(pci_fixups_final)
PCI_FIXUP_BOUNDS(pci_fixups_enable)
PCI_FIXUP_BOUNDS(pci_fixups_resume)
PCI_FIXUP_BOUNDS(pci_fixups_resume_early)
PCI_FIXUP_BOUNDS(pci_fixups_suspend)
#undef PCI_FIXUP_BOUNDS
}

namespace {
// Calls every matching hook in table order. Ids are compared afresh for each entry, so a hook that
// rewrites dev->device, as quirk_vt82c598_id does, changes which later entries match. The wildcard
// is cast to u16 because the table and device ids are compared at that width.
void run_fixups(pci_dev *dev, const pci_fixup *f, const pci_fixup *end)
{
	for (; f && f < end; f++)
		if ((f->vendor == dev->vendor || f->vendor == (u16)PCI_ANY_ID) &&
		    (f->device == dev->device || f->device == (u16)PCI_ANY_ID))
			f->hook(dev);
}

// Records a limit in the global pci_pci_problems mask. The test bits make it act and log once,
// however many matching devices there are; bits and test differ when a quirk sets a flag that
// another quirk may have set already.
void pci_limit(pci_dev *dev, int bits, int test, const char *msg)
{
	if (pci_pci_problems & test)
		return;
	pci_pci_problems |= bits;
	dev_info(&dev->dev, "%s\n", msg);
}
}  // namespace

extern "C" {

// Transfer limits (final phase).
void quirk_nopcipci(pci_dev *dev) { pci_limit(dev, PCIPCI_FAIL, PCIPCI_FAIL, "Disabling direct PCI/PCI transfers"); }
void quirk_triton(pci_dev *dev) { pci_limit(dev, PCIPCI_TRITON, PCIPCI_TRITON, "Limiting direct PCI/PCI transfers"); }
void quirk_natoma(pci_dev *dev) { pci_limit(dev, PCIPCI_NATOMA, PCIPCI_NATOMA, "Limiting direct PCI/PCI transfers"); }
void quirk_viaetbf(pci_dev *dev) { pci_limit(dev, PCIPCI_VIAETBF, PCIPCI_VIAETBF, "Limiting direct PCI/PCI transfers"); }
void quirk_vsfx(pci_dev *dev) { pci_limit(dev, PCIPCI_VSFX, PCIPCI_VSFX, "Limiting direct PCI/PCI transfers"); }
void quirk_alimagik(pci_dev *dev)
{
	// Only the ALIMAGIK bit is tested, so an earlier quirk_triton that set PCIPCI_TRITON doesn't
	// keep this one from adding its own bit.
	pci_limit(dev, PCIPCI_ALIMAGIK | PCIPCI_TRITON, PCIPCI_ALIMAGIK, "Limiting direct PCI/PCI transfers");
}
void quirk_nopciamd(pci_dev *dev)
{
	u8 rev;
	pci_read_config_byte(dev, PCI_CLASS_REVISION, &rev);
	// Just this one revision is limited; the others under the same device id are left alone.
	if (rev == 0x13)
		pci_limit(dev, PCIAGP_FAIL, PCIAGP_FAIL, "Chipset erratum: Disabling direct PCI/AGP transfers");
}

// The flag is global to the system, so the first matching bridge sets it and later ones return
// without a second message.
void quirk_isa_dma_hangs(pci_dev *dev)
{
	if (isa_dma_bridge_buggy)
		return;
	isa_dma_bridge_buggy = 1;
	dev_info(&dev->dev, "Activating ISA DMA hang workarounds\n");
}

// On the 440FX host bridge: every PIIX3 releases the bus passively.
void quirk_passive_release(pci_dev *dev)
{
	// Each step of the lookup releases the previous device, and the loop runs until null, so no
	// reference is left to drop.
	pci_dev *d = nullptr;
	while ((d = pci_get_device(0x8086, 0x7000, d)) != nullptr) {
		u8 dlc;
		pci_read_config_byte(d, 0x82, &dlc);
		// Writing only when bit 1 is clear keeps the other bits and makes a repeat harmless: 0x04
		// becomes 0x06, and a second pass finds nothing to do. The hook runs again on resume.
		if (!(dlc & 2)) {
			dev_info(&dev->dev, "PIIX3: Enabling Passive Release\n");
			pci_write_config_byte(d, 0x82, (u8)(dlc | 2));
		}
	}
}

// Some VIA south bridge revisions corrupt data under bus latency unless the north bridge
// holds off.
void quirk_vialatency(pci_dev *dev)
{
	// Looks for the first south bridge with revision 0x40 to 0x42, and failing that for the other
	// with 0x10 to 0x12. One outside its range is released at once and p cleared, so a non-null p
	// afterwards means an affected part whose reference is held.
	pci_dev *p = pci_get_device(0x1106, 0x0686, nullptr);
	if (p && (p->revision < 0x40 || p->revision > 0x42)) {
		pci_dev_put(p);
		p = nullptr;
	}
	if (!p) {
		p = pci_get_device(0x1106, 0x8231, nullptr);
		if (p && (p->revision < 0x10 || p->revision > 0x12)) {
			pci_dev_put(p);
			p = nullptr;
		}
	}
	if (!p)
		return;
	u8 busarb;
	pci_read_config_byte(dev, 0x76, &busarb);
	// Clears bit 5 and sets bit 4, leaving the rest: 0xa8 becomes 0x98.
	busarb &= (u8)~(1 << 5);
	busarb |= 1 << 4;
	pci_write_config_byte(dev, 0x76, busarb);
	dev_info(&dev->dev, "Applying VIA southbridge workaround\n");
	// Balances the successful lookup above; the early return needs no release because p is null
	// there.
	pci_dev_put(p);
}

// Clears bit 1 of register 0x41 when set. The message shows the value after the change, and the
// hook is listed for both the final and resume passes.
void quirk_mediagx_master(pci_dev *dev)
{
	u8 reg;
	pci_read_config_byte(dev, 0x41, &reg);
	if (reg & 2) {
		reg &= (u8)~2;
		dev_info(&dev->dev, "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x%02x)\n", reg);
		pci_write_config_byte(dev, 0x41, reg);
	}
}

void quirk_amd_ordering(pci_dev *dev)
{
	u32 pcic;
	pci_read_config_dword(dev, 0x4c, &pcic);
	// Both bits 1 and 2 must be set, so a value with only one of them, such as 0x02, is corrected
	// to 0x06 as well. When both are already set, register 0x84 isn't touched either.
	if ((pcic & 6) != 6) {
		pcic |= 6;
		dev_warn(&dev->dev, "BIOS failed to enable PCI standards compliance; fixing this error\n");
		pci_write_config_dword(dev, 0x4c, pcic);
		// The variable is reused for the second register and has to be read again here, or the
		// contents of 0x4c would be written into 0x84.
		pci_read_config_dword(dev, 0x84, &pcic);
		pcic |= 1u << 23;
		pci_write_config_dword(dev, 0x84, pcic);
	}
}

// Applies to revision 0x04 alone. Since the write and message depend on bit 6 being set, the
// early-resume pass stays quiet if the register kept its value.
void quirk_disable_pxb(pci_dev *dev)
{
	if (dev->revision != 0x04)
		return;
	u16 config;
	pci_read_config_word(dev, 0x40, &config);
	if (config & (1 << 6)) {
		config &= (u16)~(1 << 6);
		pci_write_config_word(dev, 0x40, config);
		dev_info(&dev->dev, "C0 revision 450NX. Disabling PCI restreaming\n");
	}
}

void quirk_via_cx700_pci_parking_caching(pci_dev *dev)
{
	u8 b;
	// The read's result is checked before b is used, since a failed read says nothing about the
	// register. Parking and caching are handled independently, so either can be turned off without
	// the other.
	if (pci_read_config_byte(dev, 0x76, &b) == 0 && (b & 0x40)) {
		pci_write_config_byte(dev, 0x76, (u8)(b & ~0x40));
		dev_info(&dev->dev, "Disabling VIA CX700 PCI parking\n");
	}
	if (pci_read_config_byte(dev, 0x72, &b) == 0 && b != 0) {
		// These three writes go together and happen only when register 0x72 was non-zero.
		pci_write_config_byte(dev, 0x72, 0);
		pci_write_config_byte(dev, 0x75, 1);
		pci_write_config_byte(dev, 0x77, 0);
		dev_info(&dev->dev, "Disabling VIA CX700 PCI caching\n");
	}
}

void quirk_unhide_mch_dev6(pci_dev *dev)
{
	u8 reg;
	// Sets bit 1 only after a successful read that shows it clear, and keeps the other bits: 0x10
	// becomes 0x12.
	if (pci_read_config_byte(dev, 0xf4, &reg) == 0 && !(reg & 0x02)) {
		dev_info(&dev->dev, "Enabling MCH 'Overflow' Device\n");
		pci_write_config_byte(dev, 0xf4, (u8)(reg | 0x02));
	}
}

// Masks the spurious errors the DMA-remapping unit reports for requests it should accept.
void vtd_mask_spec_errors(pci_dev *dev)
{
	u32 word;
	// Read and written back with bit 31 added, so masks already set in the register survive.
	pci_read_config_dword(dev, 0x1ac, &word);
	pci_write_config_dword(dev, 0x1ac, word | (1u << 31));
}

// The VT82C598 shows its real id only once register 0xfc is cleared.
void quirk_vt82c598_id(pci_dev *dev)
{
	// The write has to come before the read, which then replaces the cached dev->device. Later
	// entries and later passes match against the new id.
	pci_write_config_byte(dev, 0xfc, 0);
	pci_read_config_word(dev, PCI_DEVICE_ID, &dev->device);
}

void quirk_xio2000a(pci_dev *dev)
{
	dev_warn(&dev->dev, "TI XIO2000a quirk detected; secondary bus fast back-to-back transfers disabled\n");
	// Without a secondary bus there is nothing to change, though the warning has been logged by
	// then.
	if (!dev->subordinate)
		return;
	pci_dev *pdev;
	// Covers the devices on the secondary bus's list at this moment, so it relies on that bus
	// having been scanned. The command register is written only where the fast back-to-back bit is
	// set, and its other bits are kept.
	list_for_each_entry(pdev, &dev->subordinate->devices, bus_list) {
		u16 command;
		pci_read_config_word(pdev, PCI_COMMAND, &command);
		if (command & PCI_COMMAND_FAST_BACK)
			pci_write_config_word(pdev, PCI_COMMAND, (u16)(command & ~PCI_COMMAND_FAST_BACK));
	}
}

void quirk_amd_8131_mmrbc(pci_dev *dev)
{
	if (dev->subordinate && dev->revision <= 0x12) {
		dev_info(&dev->dev, "AMD8131 rev %x detected; disabling PCI-X MMRBC\n", dev->revision);
		// The flag goes on the bus below the bridge rather than on the bridge itself, because it
		// concerns the devices behind it.
		dev->subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MMRBC;
	}
}

void quirk_transparent_bridge(pci_dev *dev) { dev->transparent = 1; }
// Overrides the class read from the device with that of an EISA bridge, so code that goes by class
// treats it as one.
void quirk_eisa_bridge(pci_dev *dev) { dev->class_ = 0x060200; }
void quirk_mellanox_tavor(pci_dev *dev) { dev->broken_parity_status = 1; }
// Only the first 160 bytes of configuration space answer.
void quirk_citrine(pci_dev *dev) { dev->cfg_size = 0xa0; }

// Its table entry matches every device, so this class test does the selecting. It compares all 24
// bits: a CardBus bridge with a non-zero programming interface is passed over.
void quirk_cardbus_legacy(pci_dev *dev)
{
	if (dev->class_ != 0x060700)
		return;
	pci_write_config_dword(dev, 0x44, 0);
}

// Reading VPD past 128 bytes hangs these controllers.
void quirk_brcm_570x_limit_vpd(pci_dev *dev)
{
	// For 0x1639 the limit covers revisions up to 0x0f; the other listed ids are limited whatever
	// their revision.
	bool limit = dev->device == 0x164a || dev->device == 0x164c || dev->device == 0x16aa ||
		     dev->device == 0x16ac || (dev->device == 0x1639 && dev->revision <= 0x0f);
	// A device with no VPD record has nothing to truncate.
	if (limit && dev->vpd)
		pci_vpd_truncate(dev, 0x80);
}

// Steps in only when the class reads as zero, so a part that reports a class keeps its own.
void fixup_rev1_53c810(pci_dev *dev)
{
	if (!dev->class_) {
		dev_info(&dev->dev, "NCR 53c810 rev 1 detected; setting PCI class\n");
		dev->class_ = 0x010000;  // SCSI storage
	}
}

// Netmos boards with parallel ports are multi-function cards the serial driver must leave.
void quirk_netmos(pci_dev *dev)
{
	// The subsystem id carries the port counts in its low byte, parallel in the upper nibble and
	// serial in the lower: 0x0012 means one parallel and two serial ports.
	unsigned int num_parallel = (dev->subsystem_device & 0xf0) >> 4;
	unsigned int num_serial = dev->subsystem_device & 0xf;
	switch (dev->device) {
	case 0x9835:
		// This one board is exempt and keeps its serial class; other 0x9835 boards fall through to
		// the common check.
		if (dev->subsystem_vendor == 0x1014 && dev->subsystem_device == 0x0299)
			return;
		[[fallthrough]];
	case 0x9735:
	case 0x9745:
	case 0x9845:
	case 0x9855:
		// The shift drops the programming interface so that any serial controller matches, and the
		// low byte is put back afterwards: 0x070002 becomes 0x078002. Boards without parallel
		// ports keep the serial class.
		if ((dev->class_ >> 8) == 0x0700 && num_parallel) {
			dev_info(&dev->dev,
				"Netmos %04x (%u parallel, %u serial); changing class SERIAL to OTHER (use parport_serial)\n",
				dev->device, num_parallel, num_serial);
			dev->class_ = (0x078000) | (dev->class_ & 0xff);
		}
		break;
	default:
		break;
	}
}

// Maps a pass to the bounds of its table and runs it. Within a pass the table order decides, and
// an unknown pass value does nothing.
void pci_fixup_device(enum pci_fixup_pass pass, pci_dev *dev)
{
	switch (pass) {
	case pci_fixup_early:
		run_fixups(dev, __start_pci_fixups_early, __stop_pci_fixups_early);
		break;
	case pci_fixup_header:
		run_fixups(dev, __start_pci_fixups_header, __stop_pci_fixups_header);
		break;
	case pci_fixup_final:
		run_fixups(dev, __start_pci_fixups_final, __stop_pci_fixups_final);
		break;
	case pci_fixup_enable:
		run_fixups(dev, __start_pci_fixups_enable, __stop_pci_fixups_enable);
		break;
	case pci_fixup_resume:
		run_fixups(dev, __start_pci_fixups_resume, __stop_pci_fixups_resume);
		break;
	case pci_fixup_resume_early:
		run_fixups(dev, __start_pci_fixups_resume_early, __stop_pci_fixups_resume_early);
		break;
	case pci_fixup_suspend:
		run_fixups(dev, __start_pci_fixups_suspend, __stop_pci_fixups_suspend);
		break;
	default:
		break;
	}
}
EXPORT_SYMBOL(pci_fixup_device);

// Runs the final pass over all devices known at this point in boot, so hooks in that pass can look
// up other devices, as quirk_vialatency does. The loop ends on null with no reference held.
int pci_apply_final_quirks(void)
{
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		pci_fixup_device(pci_fixup_final, dev);
	return 0;
}

}

fs_initcall_sync(pci_apply_final_quirks);

// This file's entries, run by run, in table order.
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x3c28, vtd_mask_spec_errors);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x342e, vtd_mask_spec_errors);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x2578, quirk_unhide_mch_dev6);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x2570, quirk_unhide_mch_dev6);
DECLARE_PCI_FIXUP_EARLY(0x1106, 0x324e, quirk_via_cx700_pci_parking_caching);

DECLARE_PCI_FIXUP_HEADER(0x1000, 0x0001, fixup_rev1_53c810);
// Matches every device of this vendor; the switch in quirk_netmos narrows it to the handled ids.
DECLARE_PCI_FIXUP_HEADER(0x9710, PCI_ANY_ID, quirk_netmos);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x0482, quirk_eisa_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1179, 0x0605, quirk_transparent_bridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x124b, quirk_transparent_bridge);
// Placed in the header run so that the corrected id is in force before the final run is matched.
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x0597, quirk_vt82c598_id);
DECLARE_PCI_FIXUP_HEADER(0x1014, 0x028c, quirk_citrine);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2a40, quirk_iommu_rwbf);

DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x163a, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1639, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x16ac, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x164c, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x16aa, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x164a, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x84cb, quirk_disable_pxb);
DECLARE_PCI_FIXUP_FINAL(0x1078, 0x0001, quirk_mediagx_master);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x700c, quirk_amd_ordering);
// The double wildcard calls the hook for each device in the pass, which makes the class test
// inside it essential.
DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, quirk_cardbus_legacy);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7450, quirk_amd_8131_mmrbc);
DECLARE_PCI_FIXUP_FINAL(0x104c, 0x8231, quirk_xio2000a);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7192, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7191, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7190, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7181, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7180, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1237, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1651, quirk_alimagik);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1647, quirk_alimagik);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0576, quirk_vsfx);
// Matched after the header run has reread the id, so it applies to parts that still answer 0x0597
// once register 0xfc is cleared.
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0597, quirk_viaetbf);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x3112, quirk_vialatency);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x8391, quirk_vialatency);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0305, quirk_vialatency);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7100, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1250, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7030, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x122d, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7454, quirk_nopciamd);
DECLARE_PCI_FIXUP_FINAL(0x1039, 0x0496, quirk_nopcipci);
DECLARE_PCI_FIXUP_FINAL(0x1039, 0x5597, quirk_nopcipci);
DECLARE_PCI_FIXUP_FINAL(0x1033, 0x003b, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1033, 0x002d, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1033, 0x0001, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1533, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7000, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0596, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0586, quirk_isa_dma_hangs);
// The same host bridge also has a quirk_natoma entry above; entries don't exclude each other, so
// both hooks run.
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1237, quirk_passive_release);
DECLARE_PCI_FIXUP_FINAL(0x15b3, 0x5a46, quirk_mellanox_tavor);
DECLARE_PCI_FIXUP_FINAL(0x15b3, 0x5a44, quirk_mellanox_tavor);

// These repeat entries of the final run, so registers are corrected again if they lost their
// settings during suspend. A hook listed here must therefore tolerate being run more than once.
DECLARE_PCI_FIXUP_RESUME(0x1078, 0x0001, quirk_mediagx_master);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x3112, quirk_vialatency);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x8391, quirk_vialatency);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x0305, quirk_vialatency);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x1237, quirk_passive_release);

// Early-resume counterparts of final-run entries; a new hook that programs registers needs a line
// in both runs if its setting has to outlast a suspend.
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x84cb, quirk_disable_pxb);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1022, 0x700c, quirk_amd_ordering);
DECLARE_PCI_FIXUP_RESUME_EARLY(PCI_ANY_ID, PCI_ANY_ID, quirk_cardbus_legacy);
