// The quirk table's hooks of chipsets, bridges, classes and resources, and the globals they
// set for drivers; the entries that run them sit beside each hook.
#pragma once

#include <quorv/pci.h>

extern "C" {
// Set when a board hides its I/O hub's SMBus function; the ICH6 root-complex block mapped
// between an LPC bridge's suspend and resume.
extern int asus_hides_smbus;
extern void *asus_rcba_base;

// Transfer limits and bus hangs.
void quirk_nopcipci(pci_dev *dev);
void quirk_triton(pci_dev *dev);
void quirk_natoma(pci_dev *dev);
void quirk_viaetbf(pci_dev *dev);
void quirk_vsfx(pci_dev *dev);
void quirk_alimagik(pci_dev *dev);
void quirk_nopciamd(pci_dev *dev);
void quirk_isa_dma_hangs(pci_dev *dev);

// Bridge and chipset registers.
void quirk_passive_release(pci_dev *dev);
void quirk_vialatency(pci_dev *dev);
void quirk_mediagx_master(pci_dev *dev);
void quirk_amd_ordering(pci_dev *dev);
void quirk_disable_pxb(pci_dev *dev);
void quirk_via_cx700_pci_parking_caching(pci_dev *dev);
void quirk_unhide_mch_dev6(pci_dev *dev);
void vtd_mask_spec_errors(pci_dev *dev);
void quirk_vt82c598_id(pci_dev *dev);
void quirk_xio2000a(pci_dev *dev);
void quirk_amd_8131_mmrbc(pci_dev *dev);
void quirk_transparent_bridge(pci_dev *dev);
void quirk_eisa_bridge(pci_dev *dev);
void quirk_cardbus_legacy(pci_dev *dev);
void quirk_mellanox_tavor(pci_dev *dev);
void quirk_citrine(pci_dev *dev);
void quirk_brcm_570x_limit_vpd(pci_dev *dev);
void quirk_iommu_rwbf(pci_dev *dev);

// Classes and modes.
void quirk_jmicron_ata(pci_dev *dev);
void quirk_amd_ide_mode(pci_dev *dev);
void quirk_svwks_csb5ide(pci_dev *dev);
void quirk_ide_samemode(pci_dev *dev);
void quirk_no_ata_d3(pci_dev *dev);
void fixup_rev1_53c810(pci_dev *dev);
void quirk_netmos(pci_dev *dev);

// Resources.
void quirk_s3_64M(pci_dev *dev);
void quirk_dunord(pci_dev *dev);
void quirk_tc86c001_ide(pci_dev *dev);
void quirk_alder_ioapic(pci_dev *dev);
void quirk_p64h2_1k_io(pci_dev *dev);
void quirk_p64h2_1k_io_fix_iobl(pci_dev *dev);
void quirk_i82576_sriov(pci_dev *dev);
void quirk_ati_exploding_mce(pci_dev *dev);
void quirk_resource_alignment(pci_dev *dev);
// Claims an I/O range a function decodes outside its BARs in resource slot pos (13 to 15,
// which ordinary functions leave empty); a base that masks to 0 claims nothing.
void quirk_io_region(pci_dev *dev, unsigned int region, unsigned int size, int pos, const char *name);
void quirk_ali7101_acpi(pci_dev *dev);
void quirk_piix4_acpi(pci_dev *dev);
void quirk_ich4_lpc_acpi(pci_dev *dev);
void quirk_ich6_lpc(pci_dev *dev);
void quirk_ich7_lpc(pci_dev *dev);
void quirk_vt82c586_acpi(pci_dev *dev);
void quirk_vt82c686_acpi(pci_dev *dev);
void quirk_vt8235_acpi(pci_dev *dev);

// Hidden SMBus and audio functions.
void asus_hides_smbus_hostbridge(pci_dev *dev);
void asus_hides_smbus_lpc(pci_dev *dev);
void asus_hides_smbus_lpc_ich6(pci_dev *dev);
void asus_hides_smbus_lpc_ich6_suspend(pci_dev *dev);
void asus_hides_smbus_lpc_ich6_resume_early(pci_dev *dev);
void asus_hides_smbus_lpc_ich6_resume(pci_dev *dev);
void quirk_sis_96x_smbus(pci_dev *dev);
void quirk_sis_503(pci_dev *dev);
void asus_hides_ac97_lpc(pci_dev *dev);
}
