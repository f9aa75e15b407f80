// x86 fix-ups in the quirk table: interrupt lines, bridge flags and chipset registers the
// firmware gets wrong on some chipsets and machines, host bridges that hide further root
// buses, and which VGA device the firmware booted on.
#include <asm/io.h>
#include <quorv/dmi.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

extern "C" {
u32 quirk_aspm_offset[48];
}

namespace {
// Revisions below 0x2f of the SB600 show an HPET BAR that the firmware's HPET table already
// covers: power-management register 0x55 bit 7 hides it.
void sb600_disable_hpet_bar(pci_dev *dev)
{
	if (dev->revision >= 0x2f)
		return;
	outb(0x55, 0xcd6);
	u8 val = inb(0xcd7);
	outb(0x55, 0xcd6);
	outb(val | 0x80, 0xcd7);
}

void pci_early_fixup_cyrix_5530(pci_dev *dev)
{
	u8 r;
	pci_read_config_byte(dev, 0x42, &r);
	r &= 0xfd;
	pci_write_config_byte(dev, 0x42, r);
}

void pci_siemens_interrupt_controller(pci_dev *dev) { dev->resource[0].flags |= RES_PCI_FIXED; }

// On some Toshiba laptops the firmware loses the OHCI-1394 controller's settings over the
// power cycle its enabling causes: they are kept from the header phase and put back.
const dmi_system_id toshiba_ohci1394_dmi_table[] = {
	{nullptr, "Toshiba PS5 based laptop",
		{DMI_MATCH(DMI_SYS_VENDOR, "TOSHIBA"), DMI_MATCH(DMI_PRODUCT_VERSION, "PS5"), {}, {}}, nullptr},
	{nullptr, "Toshiba PSM4 based laptop",
		{DMI_MATCH(DMI_SYS_VENDOR, "TOSHIBA"), DMI_MATCH(DMI_PRODUCT_VERSION, "PSM4"), {}, {}}, nullptr},
	{nullptr, "Toshiba A40 based laptop",
		{DMI_MATCH(DMI_SYS_VENDOR, "TOSHIBA"), DMI_MATCH(DMI_PRODUCT_VERSION, "PSA40U"), {}, {}}, nullptr},
	{nullptr, nullptr, {{}, {}, {}, {}}, nullptr},
};

u16 toshiba_line_size;

void pci_pre_fixup_toshiba_ohci1394(pci_dev *dev)
{
	if (!dmi_check_system(toshiba_ohci1394_dmi_table))
		return;
	dev->current_state = PCI_D3cold;
	pci_read_config_word(dev, PCI_CACHE_LINE_SIZE, &toshiba_line_size);
}

void pci_post_fixup_toshiba_ohci1394(pci_dev *dev)
{
	if (!dmi_check_system(toshiba_ohci1394_dmi_table))
		return;
	pci_write_config_word(dev, PCI_CACHE_LINE_SIZE, toshiba_line_size);
	u8 line;
	pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &line);
	dev->irq = line;
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0, (u32)pci_resource_start(dev, 0));
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0 + 4, (u32)pci_resource_start(dev, 1));
}

// The MSI K8T Neo2-FIR's firmware hides its onboard sound function.
const dmi_system_id msi_k8t_dmi_table[] = {
	{nullptr, "MSI-K8T-Neo2Fir",
		{DMI_MATCH(DMI_SYS_VENDOR, "MSI"), DMI_MATCH(DMI_PRODUCT_NAME, "MS-6702E"), {}, {}}, nullptr},
	{nullptr, nullptr, {{}, {}, {}, {}}, nullptr},
};

void pci_fixup_msi_k8t_onboard_sound(pci_dev *dev)
{
	if (!dmi_check_system(msi_k8t_dmi_table))
		return;
	u8 val;
	pci_read_config_byte(dev, 0x50, &val);
	if (!(val & 0x40))
		return;
	pci_write_config_byte(dev, 0x50, (u8)(val & ~0x40));
	pci_read_config_byte(dev, 0x50, &val);
	if (val & 0x40)
		dev_info(&dev->dev, "Detected MSI K8T Neo2-FIR; can't enable onboard soundcard!\n");
	else
		dev_info(&dev->dev, "Detected MSI K8T Neo2-FIR; enabled onboard soundcard\n");
}

// The nForce2 hangs in C1 halt unless the halt-disconnect setting is 1.
void pci_fixup_nforce2(pci_dev *dev)
{
	u32 val;
	pci_read_config_dword(dev, 0x6c, &val);
	if ((val & 0x00ff0000) != 0x00010000) {
		dev_warn(&dev->dev, "nForce2 C1 Halt Disconnect fixup\n");
		pci_write_config_dword(dev, 0x6c, (val & 0xff00ffff) | 0x00010000);
	}
}

// VIA north bridges whose memory write queue corrupts data: its bits are cleared.
void pci_fixup_via_northbridge_bug(pci_dev *d)
{
	int where = 0x55;
	u8 mask = 0x1f;
	if (d->device == 0x3112) {
		// The firmware of these leaves the latency at a value that stalls the bus.
		pci_write_config_byte(d, PCI_LATENCY_TIMER, 0);
		where = 0x95;
	} else if (d->device == 0x0305 && (d->revision == 0x81 || d->revision == 0x84)) {
		mask = 0x3f;  // clearing bit 5 corrupts the screen on these
	}
	u8 v;
	pci_read_config_byte(d, where, &v);
	if (v & ~mask) {
		dev_warn(&d->dev, "Disabling VIA memory write queue (PCI ID %04x, rev %02x): [%02x] %02x & %02x -> %02x\n",
			d->device, d->revision, where, v, mask, v & mask);
		v &= mask;
		pci_write_config_byte(d, where, v);
	}
}

// Intel's PCI-to-PCI bridges with ids 24xx decode subtractively.
void pci_fixup_transparent_bridge(pci_dev *dev)
{
	if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_PCI && (dev->device & 0xff00) == 0x2400)
		dev->transparent = 1;
}

// The PIIX4's power-management function signals on IRQ 9 whatever its line register says.
void pci_fixup_piix4_acpi(pci_dev *dev) { dev->irq = 9; }

void pci_fixup_latency(pci_dev *) { pcibios_max_latency = 32; }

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

// The 440KX/GX and 450NX host bridges lead to root buses of their own.
void pci_fixup_i450gx(pci_dev *d)
{
	u8 busno;
	pci_read_config_byte(d, 0x4a, &busno);
	dev_info(&d->dev, "i440KX/GX host bridge; secondary bus %02x\n", busno);
	pcibios_scan_root(busno);
	pcibios_last_bus = -1;
}

void pci_fixup_i450nx(pci_dev *d)
{
	dev_warn(&d->dev, "Searching for i450NX host bridges\n");
	int reg = 0xd0;
	for (int pxb = 0; pxb < 2; pxb++) {
		u8 busno, suba, subb;
		pci_read_config_byte(d, reg++, &busno);
		pci_read_config_byte(d, reg++, &suba);
		pci_read_config_byte(d, reg++, &subb);
		if (busno)
			pcibios_scan_root(busno);
		if (suba < subb)
			pcibios_scan_root(suba + 1);
	}
	pcibios_last_bus = -1;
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
// Intel's 0x3595-0x359a root ports lose links whose ASPM the firmware enabled: writes to a
// recorded link-control register below them never set its ASPM bits.
unsigned int aspm_index(unsigned int root_port, unsigned int devfn) { return ((root_port - 0x3595) << 3) + (devfn & 7); }

int quirk_pcie_aspm_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *value)
{
	return raw_pci_read((unsigned int)pci_domain_nr(bus), bus->number, devfn, where, size, value);
}

int quirk_pcie_aspm_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 value)
{
	u32 offset = quirk_aspm_offset[aspm_index(bus->self->device, devfn)];
	if (offset && (u32)where == offset)
		value &= ~3u;
	return raw_pci_write((unsigned int)pci_domain_nr(bus), bus->number, devfn, where, size, value);
}

void pcie_rootport_aspm_quirk(pci_dev *pdev)
{
	pci_bus *pbus = pdev->subordinate;
	if (!pbus || pdev->device < 0x3595 || pdev->device > 0x359a)
		return;
	if (list_empty(&pbus->devices)) {
		for (unsigned int i = aspm_index(pdev->device, 0); i <= aspm_index(pdev->device, 7); i++)
			quirk_aspm_offset[i] = 0;
		pbus->ops = pbus->parent->ops;
		return;
	}
	pci_dev *dev;
	list_for_each_entry(dev, &pbus->devices, bus_list) {
		// A function without a PCI Express capability has no link control to guard.
		int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
		quirk_aspm_offset[aspm_index(pdev->device, dev->devfn)] = pos ? (u32)pos + 0x10 : 0;
	}
	pbus->ops = &quirk_pcie_aspm_ops;
}
}  // namespace

extern "C" {
const pci_ops quirk_pcie_aspm_ops = {.read = quirk_pcie_aspm_read, .write = quirk_pcie_aspm_write};
}

// This file's entries, run by run, in table order.
DECLARE_PCI_FIXUP_EARLY(0x1002, 0x4385, sb600_disable_hpet_bar);
DECLARE_PCI_FIXUP_EARLY(0x1078, 0x0100, pci_early_fixup_cyrix_5530);

DECLARE_PCI_FIXUP_HEADER(0x110a, 0x0015, pci_siemens_interrupt_controller);
DECLARE_PCI_FIXUP_HEADER(0x104c, 0x8032, pci_pre_fixup_toshiba_ohci1394);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3227, pci_fixup_msi_k8t_onboard_sound);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x01e0, pci_fixup_nforce2);
DECLARE_PCI_FIXUP_HEADER(0x8086, PCI_ANY_ID, pci_fixup_transparent_bridge);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3099, pci_fixup_via_northbridge_bug);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3112, pci_fixup_via_northbridge_bug);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3102, pci_fixup_via_northbridge_bug);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x0305, pci_fixup_via_northbridge_bug);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x7113, pci_fixup_piix4_acpi);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x5598, pci_fixup_latency);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x5597, pci_fixup_latency);
DECLARE_PCI_FIXUP_HEADER(0x1000, 0x0001, pci_fixup_ncr53c810);
DECLARE_PCI_FIXUP_HEADER(0x1060, 0x673a, pci_fixup_umc_ide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x84c4, pci_fixup_i450gx);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x84ca, pci_fixup_i450nx);

DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, pci_fixup_video);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x359a, pcie_rootport_aspm_quirk);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3599, pcie_rootport_aspm_quirk);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3598, pcie_rootport_aspm_quirk);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3597, pcie_rootport_aspm_quirk);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3596, pcie_rootport_aspm_quirk);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3595, pcie_rootport_aspm_quirk);

DECLARE_PCI_FIXUP_ENABLE(0x104c, 0x8032, pci_post_fixup_toshiba_ohci1394);

DECLARE_PCI_FIXUP_RESUME(0x1078, 0x0100, pci_early_fixup_cyrix_5530);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x3227, pci_fixup_msi_k8t_onboard_sound);
DECLARE_PCI_FIXUP_RESUME(0x10de, 0x01e0, pci_fixup_nforce2);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x3099, pci_fixup_via_northbridge_bug);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x3112, pci_fixup_via_northbridge_bug);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x3102, pci_fixup_via_northbridge_bug);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x0305, pci_fixup_via_northbridge_bug);
