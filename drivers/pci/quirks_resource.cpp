// Resource fix-ups: BARs that lie about their size or place, bridge windows of finer grain
// than the standard, ranges a chipset decodes outside its BARs (claimed so nothing else is
// placed there), and devices the resource_alignment option asks to place afresh.
#include <quorv/ioport.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "quirks.h"

namespace {
// Corrects resource ranges and decode registers of particular PCI devices, picked by vendor and
// device id in the tables at the end. Some handlers move a range to start 0 so that just its size
// counts and it can be placed again. The chipset handlers read a base from config space and pass
// it to quirk_io_region, which stores it in a bridge-window slot and claims it, while the piix4
// and generic-decode helpers just log what they find. The P64H2 is handled twice: the header pass
// fills its I/O window from the registers, and the final pass writes the window's bounds back.
u32 config_dword(pci_dev *dev, int where)
{
	u32 v;
	pci_read_config_dword(dev, where, &v);
	return v;
}

u16 config_word(pci_dev *dev, int where)
{
	u16 v;
	pci_read_config_word(dev, where, &v);
	return v;
}

// A PIIX4 device-resource register decoding I/O: reported, not claimed.
void piix4_io_quirk(pci_dev *dev, const char *name, int where, u32 enable)
{
	u32 res = config_dword(dev, where);
	// All bits of enable must be set: with 3u << 21, one of the two bits alone leaves the range
	// unreported.
	if ((res & enable) != enable)
		return;
	u32 mask = (res >> 16) & 15;
	u32 size = 16;
	// The highest set mask bit decides the size, which ends as twice that bit. A mask of 3 takes
	// size from 16 to 8 to 4 and stops there, since 3 & 2 is set; a mask of 0 runs down to a
	// single port.
	while (size > 1 && !(mask & (size >> 1)))
		size >>= 1;
	// size is a power of two here, so this rounds the base down to a multiple of it.
	u32 base = (res & 0xffff) & ~(size - 1);
	dev_info(&dev->dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void piix4_mem_quirk(pci_dev *dev, const char *name, int where, u32 enable)
{
	u32 res = config_dword(dev, where);
	if ((res & enable) != enable)
		return;
	u32 mask = (res & 0x3f) << 16;
	u32 size = 0x800000;
	// Same halving as for I/O, in 64 KB units. Low bits of 3 give a mask of 0x30000, and size
	// falls from 0x800000 to 0x40000, where size >> 1 meets bit 17.
	while (size > 1 && !(mask & (size >> 1)))
		size >>= 1;
	u32 base = (res & 0xffff0000) & ~(size - 1);
	dev_info(&dev->dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
}

void ich6_lpc_acpi_gpio(pci_dev *dev)
{
	// The raw register values may carry flag bits at the bottom; quirk_io_region rounds them away.
	// The two ranges use different slots, so the second does not overwrite the first.
	quirk_io_region(dev, config_dword(dev, 0x40), 128, PCI_BRIDGE_RESOURCES, "ICH6 ACPI/GPIO/TCO");
	quirk_io_region(dev, config_dword(dev, 0x48), 64, PCI_BRIDGE_RESOURCES + 1, "ICH6 GPIO");
}

void ich6_lpc_generic_decode(pci_dev *dev, int where, const char *name, bool dynsize)
{
	u32 val = config_dword(dev, where);
	// Bit 0 switches the decode on; a range that is off is not reported.
	if (!(val & 1))
		return;
	u32 size = dynsize ? 16 : 128;
	// The rounding needs a power of two, which both sizes are. A value of 0x0681 with 128 bytes is
	// logged as 0680-06ff.
	u32 base = (val & 0xfffc) & ~(size - 1);
	dev_info(&dev->dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void ich7_lpc_generic_decode(pci_dev *dev, int where, const char *name)
{
	u32 val = config_dword(dev, where);
	if (!(val & 1))
		return;
	u32 base = val & 0xfffc;
	// The upper half of the register supplies mask bits 2 to 7, and the two lowest bits are always
	// set because the decode works on whole dwords. A value of 0x000c0681 is logged as base 0680
	// with mask 000f.
	u32 mask = ((val >> 16) & 0xfc) | 3;
	dev_info(&dev->dev, "%s PIO at %04x (mask %04x)\n", name, base, mask);
}
}  // namespace

extern "C" {

void quirk_s3_64M(pci_dev *dev)
{
	resource *r = &dev->resource[0];
	// A range is kept only if it starts on a 64 MB boundary and is exactly 64 MB long. One at
	// 0xe0000000-0xe1ffffff is half that size, so it becomes 0-0x3ffffff, to be placed again.
	if ((r->start & 0x3ffffff) || r->end != r->start + 0x3ffffff) {
		r->start = 0;
		r->end = 0x3ffffff;
	}
}

void quirk_dunord(pci_dev *dev)
{
	resource *r = &dev->resource[1];
	// Done without a test: whatever BAR 1 read as, it becomes a 16 MB range with no place yet.
	r->start = 0;
	r->end = 0xffffff;
}

// The TC86C001's IDE BAR 0 reads as 8 bytes at an odd place: it is 16, placed afresh.
void quirk_tc86c001_ide(pci_dev *dev)
{
	resource *r = &dev->resource[0];
	// A 16-byte range has to start on a multiple of 16, so bit 3 set in the start shows that the
	// BAR was sized wrongly. The end is inclusive, hence 0xf.
	if (r->start & 0x8) {
		r->start = 0;
		r->end = 0xf;
	}
}

// BAR 0 of the Alder's interrupt-controller function covers the I/O APIC; the others are junk.
void quirk_alder_ioapic(pci_dev *pdev)
{
	// The shift drops the programming-interface byte, leaving base class and subclass. Functions
	// with the same device id but another class keep all their BARs.
	if ((pdev->class_ >> 8) != 0xff00)
		return;
	// An unset or empty BAR 0 is not put into the memory tree. The result is dropped because the
	// other BARs are cleared whether or not the insert works.
	if (pci_resource_start(pdev, 0) && pci_resource_len(pdev, 0))
		(void)insert_resource(&iomem_resource, &pdev->resource[0]);
	// Starts at 1 because BAR 0 may just have been linked into the resource tree, and wiping it
	// would break those links. The end constant is itself a valid index, hence the <=.
	for (int i = 1; i <= PCI_STD_RESOURCE_END; i++)
		pdev->resource[i] = resource{};
}

// The P64H2 can decode I/O behind it in 1 KB steps instead of 4 KB.
void quirk_p64h2_1k_io(pci_dev *dev)
{
	if (!(config_word(dev, 0x40) & 0x200))
		return;
	dev_info(&dev->dev, "Enable I/O Space to 1KB granularity\n");
	u8 io_base_lo, io_limit_lo;
	pci_read_config_byte(dev, PCI_IO_BASE, &io_base_lo);
	pci_read_config_byte(dev, PCI_IO_LIMIT, &io_limit_lo);
	// Masking with 0xfc instead of the usual 0xf0 keeps address bits 10 and 11, which give the 1
	// KB steps. Register bytes 0x14 and 0x18 become 0x1400 and 0x1800.
	u32 base = (u32)(io_base_lo & 0xfc) << 8;
	u32 limit = (u32)(io_limit_lo & 0xfc) << 8;
	// A base above the limit means a closed window, and the resource is then left as it was. Equal
	// values are an open window of 1 KB.
	if (base <= limit) {
		resource *res = &dev->resource[PCI_BRIDGE_RESOURCES];
		res->start = base;
		// The limit names the last 1 KB block, so its remaining bytes are added: 0x1800 ends the
		// window at 0x1bff.
		res->end = limit + 0x3ff;
	}
}

// Works from the window's bounds as they stand in the final pass, not from those the header pass
// read, so a window moved in between is written with its new place.
void quirk_p64h2_1k_io_fix_iobl(pci_dev *dev)
{
	if (!(config_word(dev, 0x40) & 0x200))
		return;
	resource *res = &dev->resource[PCI_BRIDGE_RESOURCES];
	u16 iobl_adr = config_word(dev, PCI_IO_BASE);
	// The base register is the low byte and the limit register the high byte. A window of
	// 0x1400-0x1bff contributes 0x14 and 0x1800, so a register value of 0x1010, which has 4 KB
	// precision, becomes 0x1814.
	u16 iobl_adr_1k = (u16)(iobl_adr | (res->start >> 8) | (res->end & 0xfc00));
	if (iobl_adr != iobl_adr_1k) {
		dev_info(&dev->dev, "Fixing P64H2 IOBL_ADR from 0x%x to 0x%x for 1KB granularity\n",
			iobl_adr, iobl_adr_1k);
		pci_write_config_word(dev, PCI_IO_BASE, iobl_adr_1k);
	}
}

// Firmware that leaves the VF BARs of these controllers unset: their 4 MB flash window (BAR 1)
// is given to the virtual functions instead, before the SR-IOV capability is parsed.
void quirk_i82576_sriov(pci_dev *dev)
{
	u32 bar0 = 0;
	pci_read_config_dword(dev, PCI_BASE_ADDRESS_0, &bar0);
	if (bar0 & 7)
		return;  // not a 32-bit memory BAR
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_SRIOV);
	if (!pos)
		return;
	u32 vf_bar = 0;
	pci_read_config_dword(dev, pos + 0x24, &vf_bar);
	// The low four bits of a memory BAR are flags. Any bit above them means the firmware did place
	// the first VF BAR, and its choice is kept.
	if (vf_bar & ~0x0fu)
		return;
	resource *res = &dev->resource[1];
	resource_size_t start = res->start, len = pci_resource_len(dev, 1);
	// The window must be placed, exactly 4 MB long and aligned to its length, because it is cut
	// into two 2 MB halves that each need a naturally aligned base.
	if (!start || len != 0x400000 || (start & (len - 1)))
		return;
	// BAR 1 is given up first, in the resource and then in the register, so that it no longer
	// holds the range when the VF BARs receive it.
	res->flags = 0;
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0 + 4, 0);
	pci_write_config_dword(dev, pos + 0x24, (u32)start);
	// 0x30 is VF BAR 3, three dwords after VF BAR 0 at 0x24. A flash window at 0xfb800000 gives
	// the VF BARs 0xfb800000 and 0xfba00000.
	pci_write_config_dword(dev, pos + 0x30, (u32)(start + 0x200000));
	dev_info(&dev->dev, "use Flash Memory Space for SR-IOV BARs\n");
}

// These north bridges machine-check on accesses to the legacy VGA ports they do not decode.
void quirk_ati_exploding_mce(pci_dev *dev)
{
	dev_info(&dev->dev, "ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb\n");
	// The second argument is a count: 12 ports from 0x3b0 end at 0x3bb. Holding the regions keeps
	// drivers that request their ports first from touching them; nothing here releases them.
	request_region(0x3b0, 12, "RadeonIGP");
	request_region(0x3d3, 1, "RadeonIGP");
}

// A device the resource_alignment option names loses its memory placement, to be placed
// again with the alignment asked for.
void quirk_resource_alignment(pci_dev *dev)
{
	// The table entry matches any device, so this test is what leaves devices the option does not
	// name untouched.
	if (!pci_is_reassigndev(dev))
		return;
	if (dev->hdr_type == PCI_HEADER_TYPE_NORMAL && (dev->class_ >> 8) == PCI_CLASS_BRIDGE_HOST) {
		dev_warn(&dev->dev, "Can't reassign resources to host bridge.\n");
		return;
	}
	dev_info(&dev->dev, "Disabling memory decoding and releasing memory resources.\n");
	u16 command = config_word(dev, PCI_COMMAND);
	// Memory decoding goes off before the ranges are reset, so the device stops answering at
	// addresses that may soon be given to others. It is not switched on again here.
	pci_write_config_word(dev, PCI_COMMAND, (u16)(command & ~PCI_COMMAND_MEMORY));

	resource_size_t align = (resource_size_t)pci_specified_resource_alignment(dev);
	for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++) {
		resource *r = &dev->resource[i];
		if (!(r->flags & RES_TYPE_MEM))
			continue;
		resource_size_t size = r->end - r->start + 1;
		// A BAR is placed on a multiple of its size, so raising the size is what brings the
		// alignment. With an align of 0x1000, a range of 0x100 bytes grows to 0x1000 and ends at
		// 0xfff.
		if (size < align) {
			size = align;
			dev_info(&dev->dev, "Rounding up size of resource #%d to %#llx.\n", i,
				(unsigned long long)size);
		}
		r->end = size - 1;
		r->start = 0;
	}
	if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE && (dev->class_ >> 8) == PCI_CLASS_BRIDGE_PCI) {
		for (int i = PCI_BRIDGE_RESOURCES; i < PCI_BRIDGE_RESOURCES + 4; i++) {
			resource *r = &dev->resource[i];
			if (!(r->flags & RES_TYPE_MEM))
				continue;
			// Windows lose their place but keep their size, and the alignment is not applied to
			// them: 0xe0000000-0xe00fffff becomes 0-0xfffff.
			r->end = r->end - r->start;
			r->start = 0;
		}
		pci_disable_bridge_window(dev);
	}
}

// Claims a fixed-size I/O range whose base came from a config register, in resource slot pos. size
// must be a power of two for the rounding to work: 0x0401 with 128 gives 0x400-0x47f. A base that
// rounds to 0 counts as not set up, and the slot is left alone. Whatever the slot held before is
// overwritten, so callers with several ranges use a slot for each.
void quirk_io_region(pci_dev *dev, unsigned int region, unsigned int size, int pos, const char *name)
{
	region &= ~(size - 1);
	if (!region)
		return;
	resource *res = &dev->resource[pos];
	res->name = pci_name(dev);
	res->start = region;
	res->end = region + size - 1;
	res->flags = RES_TYPE_IO;
	pci_claim_resource(dev, pos);
	dev_info(&dev->dev, "quirk: region %04x-%04x claimed by %s\n", region, region + size - 1, name);
}

void quirk_ali7101_acpi(pci_dev *dev)
{
	// The two bases are 16-bit registers side by side, so a dword read at 0xe0 would mix the
	// second into the first.
	quirk_io_region(dev, config_word(dev, 0xe0), 64, PCI_BRIDGE_RESOURCES, "ali7101 ACPI");
	quirk_io_region(dev, config_word(dev, 0xe2), 32, PCI_BRIDGE_RESOURCES + 1, "ali7101 SMB");
}

void quirk_piix4_acpi(pci_dev *dev)
{
	quirk_io_region(dev, config_dword(dev, 0x40), 64, PCI_BRIDGE_RESOURCES, "PIIX4 ACPI");
	quirk_io_region(dev, config_dword(dev, 0x90), 16, PCI_BRIDGE_RESOURCES + 1, "PIIX4 SMB");
	u32 res_a = config_dword(dev, 0x5c);
	piix4_io_quirk(dev, "PIIX4 devres B", 0x60, 3u << 21);
	piix4_io_quirk(dev, "PIIX4 devres C", 0x64, 3u << 21);
	if (res_a & (1u << 29)) {
		piix4_io_quirk(dev, "PIIX4 devres E", 0x68, 1u << 20);
		piix4_mem_quirk(dev, "PIIX4 devres F", 0x6c, 1u << 7);
	}
	if (res_a & (1u << 30)) {
		piix4_io_quirk(dev, "PIIX4 devres G", 0x70, 1u << 20);
		piix4_mem_quirk(dev, "PIIX4 devres H", 0x74, 1u << 7);
	}
	piix4_io_quirk(dev, "PIIX4 devres I", 0x78, 1u << 20);
	piix4_io_quirk(dev, "PIIX4 devres J", 0x7c, 1u << 20);
}

void quirk_ich4_lpc_acpi(pci_dev *dev)
{
	quirk_io_region(dev, config_dword(dev, 0x40), 128, PCI_BRIDGE_RESOURCES, "ICH4 ACPI/GPIO/TCO");
	quirk_io_region(dev, config_dword(dev, 0x58), 64, PCI_BRIDGE_RESOURCES + 1, "ICH4 GPIO");
}

void quirk_ich6_lpc(pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich6_lpc_generic_decode(dev, 0x84, "LPC Generic IO decode 1", false);
	ich6_lpc_generic_decode(dev, 0x88, "LPC Generic IO decode 2", true);
}

void quirk_ich7_lpc(pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	// Unlike the ICH6 ones, these registers carry their own mask, so no size has to be assumed.
	ich7_lpc_generic_decode(dev, 0x84, "ICH7 LPC Generic IO decode 1");
	ich7_lpc_generic_decode(dev, 0x88, "ICH7 LPC Generic IO decode 2");
	ich7_lpc_generic_decode(dev, 0x8c, "ICH7 LPC Generic IO decode 3");
	ich7_lpc_generic_decode(dev, 0x90, "ICH7 LPC Generic IO decode 4");
}

// Early VT82C586 revisions have no power-management block.
void quirk_vt82c586_acpi(pci_dev *dev)
{
	if (!(dev->revision & 0x10))
		return;
	quirk_io_region(dev, config_dword(dev, 0x48) & ~3u, 256, PCI_BRIDGE_RESOURCES, "vt82c586 ACPI");
}

void quirk_vt82c686_acpi(pci_dev *dev)
{
	// The first slot is filled by the 586 handler, including its revision test. The ranges below
	// take the next two slots whether or not that one was claimed.
	quirk_vt82c586_acpi(dev);
	quirk_io_region(dev, config_word(dev, 0x70) & ~3u, 128, PCI_BRIDGE_RESOURCES + 1, "vt82c686 HW-mon");
	quirk_io_region(dev, config_dword(dev, 0x90) & ~3u, 16, PCI_BRIDGE_RESOURCES + 2, "vt82c686 SMB");
}

void quirk_vt8235_acpi(pci_dev *dev)
{
	quirk_io_region(dev, config_word(dev, 0x88) & ~3u, 128, PCI_BRIDGE_RESOURCES, "vt8235 PM");
	quirk_io_region(dev, config_word(dev, 0xd0) & ~3u, 16, PCI_BRIDGE_RESOURCES + 1, "vt8235 SMB");
}

}  // extern "C"

// This file's entries, run by run, in table order.
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x1518, quirk_i82576_sriov);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x150d, quirk_i82576_sriov);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x150a, quirk_i82576_sriov);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x10e8, quirk_i82576_sriov);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x10e7, quirk_i82576_sriov);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x10e6, quirk_i82576_sriov);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x10c9, quirk_i82576_sriov);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x1460, quirk_p64h2_1k_io);
DECLARE_PCI_FIXUP_HEADER(0x102f, 0x0105, quirk_tc86c001_ide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x0008, quirk_alder_ioapic);
DECLARE_PCI_FIXUP_HEADER(0x5544, 0x0001, quirk_dunord);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3177, quirk_vt8235_acpi);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3057, quirk_vt82c686_acpi);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3040, quirk_vt82c586_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x3a16, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2918, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2916, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2914, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2912, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2815, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2811, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2814, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2812, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2810, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27bd, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27b9, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27b8, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2641, quirk_ich6_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2640, quirk_ich6_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x25a1, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24d0, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24cc, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24c0, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x248c, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2480, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x244c, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2440, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2420, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2410, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x719b, quirk_piix4_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x7113, quirk_piix4_acpi);
DECLARE_PCI_FIXUP_HEADER(0x10b9, 0x7101, quirk_ali7101_acpi);
DECLARE_PCI_FIXUP_HEADER(0x5333, 0x88f0, quirk_s3_64M);
DECLARE_PCI_FIXUP_HEADER(0x5333, 0x8880, quirk_s3_64M);
// Matches any device and stands after the device-specific header entries, so in table order it
// works on ranges they have already corrected.
DECLARE_PCI_FIXUP_HEADER(PCI_ANY_ID, PCI_ANY_ID, quirk_resource_alignment);

DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1460, quirk_p64h2_1k_io_fix_iobl);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0xcab0, quirk_ati_exploding_mce);
