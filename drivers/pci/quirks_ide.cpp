// Fix-ups of storage controllers whose class or mode the firmware leaves wrong: IDE channels
// in mixed legacy and native mode, SATA functions shown as IDE, and controllers that do not
// come back from D3.
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "quirks.h"

extern "C" {

// The JMicron controllers' mode registers decide which functions exist and their classes:
// one AHCI function and one IDE function, whatever the firmware chose.
void quirk_jmicron_ata(pci_dev *pdev)
{
	if (PCI_FUNC(pdev->devfn))
		return;
	u32 conf1, conf5;
	pci_read_config_dword(pdev, 0x40, &conf1);
	pci_read_config_dword(pdev, 0x80, &conf5);
	conf1 &= 0xff300cfd;
	conf5 &= ~(1u << 24);
	switch (pdev->device) {
	case 0x2360:
	case 0x2362:
		conf1 |= 0x0002a100;
		break;
	case 0x2361:
	case 0x2363:
		conf1 |= 0x00c2a1b3;
		break;
	case 0x2365:
	case 0x2366:
		conf5 |= 1u << 24;
		conf1 |= 0x00c2a1b3;
		break;
	case 0x2368:
		conf1 |= 0x00c00000;
		break;
	default:
		break;
	}
	pci_write_config_dword(pdev, 0x40, conf1);
	pci_write_config_dword(pdev, 0x80, conf5);

	// The new mode changes the function layout and the class.
	u8 hdr;
	pci_read_config_byte(pdev, PCI_HEADER_TYPE, &hdr);
	pdev->hdr_type = hdr & 0x7f;
	pdev->multifunction = !!(hdr & 0x80);
	u32 klass;
	pci_read_config_dword(pdev, PCI_CLASS_REVISION, &klass);
	pdev->class_ = klass >> 8;
}

void quirk_amd_ide_mode(pci_dev *pdev)
{
	u8 subclass;
	pci_read_config_byte(pdev, PCI_CLASS_DEVICE, &subclass);
	if (subclass != 0x01)
		return;
	u8 save;
	pci_read_config_byte(pdev, 0x40, &save);
	pci_write_config_byte(pdev, 0x40, (u8)(save | 1));  // unlocks the class registers
	pci_write_config_byte(pdev, PCI_CLASS_PROG, 0x01);
	pci_write_config_byte(pdev, PCI_CLASS_DEVICE, 0x06);
	pci_write_config_byte(pdev, 0x40, save);
	pdev->class_ = 0x010601;
	dev_info(&pdev->dev, "set SATA to AHCI mode\n");
}

void quirk_svwks_csb5ide(pci_dev *pdev)
{
	u8 prog;
	pci_read_config_byte(pdev, PCI_CLASS_PROG, &prog);
	if (prog & 5) {
		prog &= (u8)~5;
		pdev->class_ &= ~5u;
		pci_write_config_byte(pdev, PCI_CLASS_PROG, prog);
	}
}

// One channel native and one legacy does not work: both go legacy.
void quirk_ide_samemode(pci_dev *pdev)
{
	u8 prog;
	pci_read_config_byte(pdev, PCI_CLASS_PROG, &prog);
	if (!(prog & 1) != !(prog & 4)) {
		dev_info(&pdev->dev, "IDE mode mismatch; forcing legacy mode\n");
		prog &= (u8)~5;
		pdev->class_ &= ~5u;
		pci_write_config_byte(pdev, PCI_CLASS_PROG, prog);
	}
}

void quirk_no_ata_d3(pci_dev *pdev)
{
	if ((pdev->class_ >> 8) == PCI_CLASS_STORAGE_IDE)
		pdev->dev_flags |= PCI_DEV_FLAGS_NO_D3;
}

}  // extern "C"

// This file's entries, run by run, in table order.
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2368, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2366, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2365, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2363, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2362, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2361, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2360, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x1106, PCI_ANY_ID, quirk_no_ata_d3);
DECLARE_PCI_FIXUP_EARLY(0x10b9, PCI_ANY_ID, quirk_no_ata_d3);
DECLARE_PCI_FIXUP_EARLY(0x1002, PCI_ANY_ID, quirk_no_ata_d3);
DECLARE_PCI_FIXUP_EARLY(0x1166, PCI_ANY_ID, quirk_no_ata_d3);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x248a, quirk_ide_samemode);
DECLARE_PCI_FIXUP_EARLY(0x1166, 0x0212, quirk_svwks_csb5ide);

DECLARE_PCI_FIXUP_HEADER(0x1022, 0x7800, quirk_amd_ide_mode);
DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4390, quirk_amd_ide_mode);
DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4380, quirk_amd_ide_mode);

DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2368, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2366, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2365, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2363, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2362, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2361, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2360, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1022, 0x7800, quirk_amd_ide_mode);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1002, 0x4390, quirk_amd_ide_mode);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1002, 0x4380, quirk_amd_ide_mode);
