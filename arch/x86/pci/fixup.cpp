// x86 fix-ups in the quirk table: interrupt lines and bridge flags the firmware gets wrong on
// some chipsets, and which VGA device the firmware booted on.
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

namespace {
void pci_early_fixup_cyrix_5530(pci_dev *dev)
{
	u8 r;
	pci_read_config_byte(dev, 0x42, &r);
	r &= 0xfd;
	pci_write_config_byte(dev, 0x42, r);
}

void pci_siemens_interrupt_controller(pci_dev *dev) { dev->resource[0].flags |= RES_PCI_FIXED; }

// Intel's PCI-to-PCI bridges with ids 24xx decode subtractively.
void pci_fixup_transparent_bridge(pci_dev *dev)
{
	if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_PCI && (dev->device & 0xff00) == 0x2400)
		dev->transparent = 1;
}

// The PIIX4's power-management function signals on IRQ 9 whatever its line register says.
void pci_fixup_piix4_acpi(pci_dev *dev) { dev->irq = 9; }

void pci_fixup_ncr53c810(pci_dev *dev)
{
	if (!dev->class_) {
		dev_warn(&dev->dev, "Fixing NCR 53C810 class code\n");
		dev->class_ = 0x010000;  // SCSI
	}
}

void pci_fixup_umc_ide(pci_dev *dev)
{
	dev_warn(&dev->dev, "Fixing base address flags\n");
	for (int i = 0; i < 4; i++)
		dev->resource[i].flags |= PCI_BASE_ADDRESS_SPACE_IO;
}

// The VGA device the firmware used: every bridge above it forwards VGA and it decodes.
void pci_fixup_video(pci_dev *pdev)
{
	if ((pdev->class_ >> 8) != PCI_CLASS_DISPLAY_VGA)
		return;
	for (pci_bus *bus = pdev->bus; bus; bus = bus->parent) {
		pci_dev *bridge = bus->self;
		if (!bridge)
			continue;
		if (bridge->hdr_type != PCI_HEADER_TYPE_BRIDGE && bridge->hdr_type != PCI_HEADER_TYPE_CARDBUS)
			return;
		u16 config;
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &config);
		if (!(config & PCI_BRIDGE_CTL_VGA))
			return;
	}
	u16 cmd;
	pci_read_config_word(pdev, PCI_COMMAND, &cmd);
	if (cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY)) {
		pdev->resource[PCI_ROM_RESOURCE].flags |= RES_ROM_SHADOW;
		dev_printk(KERN_DEBUG, &pdev->dev, "Boot video device\n");
	}
}
}  // namespace

DECLARE_PCI_FIXUP_EARLY(0x1078, 0x0100, pci_early_fixup_cyrix_5530);
DECLARE_PCI_FIXUP_HEADER(0x110a, 0x0015, pci_siemens_interrupt_controller);
DECLARE_PCI_FIXUP_HEADER(0x8086, PCI_ANY_ID, pci_fixup_transparent_bridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x7113, pci_fixup_piix4_acpi);
DECLARE_PCI_FIXUP_HEADER(0x1000, 0x0001, pci_fixup_ncr53c810);
DECLARE_PCI_FIXUP_HEADER(0x1060, 0x673a, pci_fixup_umc_ide);
DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, pci_fixup_video);
DECLARE_PCI_FIXUP_RESUME(0x1078, 0x0100, pci_early_fixup_cyrix_5530);
