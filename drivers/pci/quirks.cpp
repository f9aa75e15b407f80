// The quirk table's walker and the fix-ups of chipsets, bridges and resources: transfer limits
// drivers read, chipset registers set right, and the I/O regions power-management and SMBus
// functions decode claimed so nothing else is placed there.
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" {
int pci_pci_problems;
int isa_dma_bridge_buggy;

// The runs' bounds; a run no entry was given for (in a test program) is empty.
#define PCI_FIXUP_BOUNDS(run)                                          \
	extern const pci_fixup __start_##run[] __attribute__((weak)); \
	extern const pci_fixup __stop_##run[] __attribute__((weak));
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
void run_fixups(pci_dev *dev, const pci_fixup *f, const pci_fixup *end)
{
	for (; f && f < end; f++)
		if ((f->vendor == dev->vendor || f->vendor == (u16)PCI_ANY_ID) &&
		    (f->device == dev->device || f->device == (u16)PCI_ANY_ID))
			f->hook(dev);
}

void pci_limit(pci_dev *dev, int bits, int test, const char *msg)
{
	if (pci_pci_problems & test)
		return;
	pci_pci_problems |= bits;
	dev_info(&dev->dev, "%s\n", msg);
}

// Transfer limits (final phase).
void quirk_nopcipci(pci_dev *dev) { pci_limit(dev, PCIPCI_FAIL, PCIPCI_FAIL, "Disabling direct PCI/PCI transfers"); }
void quirk_triton(pci_dev *dev) { pci_limit(dev, PCIPCI_TRITON, PCIPCI_TRITON, "Limiting direct PCI/PCI transfers"); }
void quirk_natoma(pci_dev *dev) { pci_limit(dev, PCIPCI_NATOMA, PCIPCI_NATOMA, "Limiting direct PCI/PCI transfers"); }
void quirk_viaetbf(pci_dev *dev) { pci_limit(dev, PCIPCI_VIAETBF, PCIPCI_VIAETBF, "Limiting direct PCI/PCI transfers"); }
void quirk_vsfx(pci_dev *dev) { pci_limit(dev, PCIPCI_VSFX, PCIPCI_VSFX, "Limiting direct PCI/PCI transfers"); }
void quirk_alimagik(pci_dev *dev)
{
	pci_limit(dev, PCIPCI_ALIMAGIK | PCIPCI_TRITON, PCIPCI_ALIMAGIK, "Limiting direct PCI/PCI transfers");
}
void quirk_nopciamd(pci_dev *dev)
{
	u8 rev;
	pci_read_config_byte(dev, 0x08, &rev);
	if (rev == 0x13)
		pci_limit(dev, PCIAGP_FAIL, PCIAGP_FAIL, "Chipset erratum: Disabling direct PCI/AGP transfers");
}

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
	pci_dev *d = nullptr;
	while ((d = pci_get_device(0x8086, 0x7000, d)) != nullptr) {
		u8 dlc;
		pci_read_config_byte(d, 0x82, &dlc);
		if (!(dlc & 2)) {
			dev_info(&dev->dev, "PIIX3: Enabling Passive Release\n");
			pci_write_config_byte(d, 0x82, (u8)(dlc | 2));
		}
	}
}

void quirk_transparent_bridge(pci_dev *dev) { dev->transparent = 1; }
void quirk_eisa_bridge(pci_dev *dev) { dev->class_ = 0x060200; }
void quirk_citrine(pci_dev *dev) { dev->cfg_size = 0xa0; }
void quirk_mellanox_tavor(pci_dev *dev) { dev->broken_parity_status = 1; }

void quirk_cardbus_legacy(pci_dev *dev)
{
	if (dev->class_ != 0x060700)
		return;
	pci_write_config_dword(dev, 0x44, 0);
}

// An I/O range a function decodes outside its BARs, claimed in slot pos (a bridge slot,
// unused on an ordinary function).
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
	if ((res & enable) != enable)
		return;
	u32 mask = (res >> 16) & 15;
	u32 size = 16;
	while (size > 1 && !(mask & (size >> 1)))
		size >>= 1;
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
	while (size > 1 && !(mask & (size >> 1)))
		size >>= 1;
	u32 base = (res & 0xffff0000) & ~(size - 1);
	dev_info(&dev->dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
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

void ich6_lpc_acpi_gpio(pci_dev *dev)
{
	quirk_io_region(dev, config_dword(dev, 0x40), 128, PCI_BRIDGE_RESOURCES, "ICH6 ACPI/GPIO/TCO");
	quirk_io_region(dev, config_dword(dev, 0x48), 64, PCI_BRIDGE_RESOURCES + 1, "ICH6 GPIO");
}

void ich6_lpc_generic_decode(pci_dev *dev, int where, const char *name, bool dynsize)
{
	u32 val = config_dword(dev, where);
	if (!(val & 1))
		return;
	u32 size = dynsize ? 16 : 128;
	u32 base = (val & 0xfffc) & ~(size - 1);
	dev_info(&dev->dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void quirk_ich6_lpc(pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich6_lpc_generic_decode(dev, 0x84, "LPC Generic IO decode 1", false);
	ich6_lpc_generic_decode(dev, 0x88, "LPC Generic IO decode 2", true);
}

void ich7_lpc_generic_decode(pci_dev *dev, int where, const char *name)
{
	u32 val = config_dword(dev, where);
	if (!(val & 1))
		return;
	u32 base = val & 0xfffc;
	u32 mask = ((val >> 16) & 0xfc) | 3;
	dev_info(&dev->dev, "%s PIO at %04x (mask %04x)\n", name, base, mask);
}

void quirk_ich7_lpc(pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich7_lpc_generic_decode(dev, 0x84, "ICH7 LPC Generic IO decode 1");
	ich7_lpc_generic_decode(dev, 0x88, "ICH7 LPC Generic IO decode 2");
	ich7_lpc_generic_decode(dev, 0x8c, "ICH7 LPC Generic IO decode 3");
	ich7_lpc_generic_decode(dev, 0x90, "ICH7 LPC Generic IO decode 4");
}

void quirk_ali7101_acpi(pci_dev *dev)
{
	quirk_io_region(dev, config_word(dev, 0xe0), 64, PCI_BRIDGE_RESOURCES, "ali7101 ACPI");
	quirk_io_region(dev, config_word(dev, 0xe2), 32, PCI_BRIDGE_RESOURCES + 1, "ali7101 SMB");
}
}  // namespace

extern "C" {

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

int pci_apply_final_quirks(void)
{
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		pci_fixup_device(pci_fixup_final, dev);
	return 0;
}

}

fs_initcall_sync(pci_apply_final_quirks);

// The table, run by run, in table order.
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x0482, quirk_eisa_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1179, 0x0605, quirk_transparent_bridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x124b, quirk_transparent_bridge);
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
DECLARE_PCI_FIXUP_HEADER(0x1014, 0x028c, quirk_citrine);

DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, quirk_cardbus_legacy);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7192, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7191, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7190, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7181, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7180, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1237, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1651, quirk_alimagik);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1647, quirk_alimagik);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0576, quirk_vsfx);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0597, quirk_viaetbf);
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
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1237, quirk_passive_release);
DECLARE_PCI_FIXUP_FINAL(0x15b3, 0x5a46, quirk_mellanox_tavor);
DECLARE_PCI_FIXUP_FINAL(0x15b3, 0x5a44, quirk_mellanox_tavor);

DECLARE_PCI_FIXUP_RESUME(0x8086, 0x1237, quirk_passive_release);

DECLARE_PCI_FIXUP_RESUME_EARLY(PCI_ANY_ID, PCI_ANY_ID, quirk_cardbus_legacy);
