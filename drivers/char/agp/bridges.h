// The single-table chipset drivers: their operation tables and PCI drivers.
#pragma once

#include <quorv/agp.h>
#include "two_level.h"

extern "C" {
struct pci_driver;
struct pci_device_id;
struct resource;

extern const agp_bridge_driver ali_generic_bridge, ali_m1541_bridge;
int agp_ali_probe(pci_dev *pdev, const pci_device_id *ent);
extern pci_driver agp_ali_pci_driver;

struct ati_generic_private {
	volatile u8 *registers;  // the mapped 4 KB window
	agp_page_map **gatt_pages;
	int num_tables;
};
extern ati_generic_private _ati_generic_private;
extern const agp_bridge_driver ati_generic_bridge;
int agp_ati_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_ati_suspend(pci_dev *pdev, pm_message_t state);
extern pci_driver agp_ati_pci_driver;

struct amd_irongate_private {
	volatile u8 *registers;
	agp_page_map **gatt_pages;
	int num_tables;
};
extern amd_irongate_private _amd_irongate_private;
extern const agp_bridge_driver amd_irongate_driver;
int agp_amdk7_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_amdk7_suspend(pci_dev *pdev, pm_message_t state);
extern pci_driver agp_amdk7_pci_driver;

struct efficeon_private {
	unsigned long l1_table[64];  // second-level pages, by 4 MB of aperture
};
extern efficeon_private _efficeon_private;
extern const agp_bridge_driver efficeon_driver;
int agp_efficeon_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_efficeon_resume(pci_dev *pdev);
extern pci_driver agp_efficeon_pci_driver;

struct serverworks_private {
	pci_dev *svrwrks_dev;  // function 1 of the bridge's slot: the AGP port
	volatile u8 *registers;
	agp_page_map **gatt_pages;
	int num_tables;
	agp_page_map scratch_dir;  // every entry the scratch value
	int gart_addr_ofs;
	int mm_addr_ofs;
};
extern serverworks_private _serverworks_private;
extern const agp_bridge_driver sworks_driver;
int agp_serverworks_probe(pci_dev *pdev, const pci_device_id *ent);
void agp_serverworks_remove(pci_dev *pdev);
extern pci_driver agp_serverworks_pci_driver;

extern const agp_bridge_driver amd_8151_driver;
extern int agp_try_unsupported;
extern int agp_bridges_found;
extern resource *aperture_resource;
int agp_amd64_probe(pci_dev *pdev, const pci_device_id *ent);
void agp_amd64_remove(pci_dev *pdev);
int agp_amd64_suspend(pci_dev *pdev, pm_message_t state);
int agp_amd64_resume(pci_dev *pdev);
int agp_amd64_init(void);
extern pci_driver agp_amd64_pci_driver;

struct nvidia_private {
	pci_dev *dev_1, *dev_2, *dev_3;  // functions 0.1, 0.2 and 30.0 on the bridge's bus
	volatile u32 *aperture;          // the first 33 pages of the aperture, mapped
	int num_active_entries;
	int pg_offset;
	u32 wbc_mask;
};
extern nvidia_private _nvidia_private;
extern const agp_bridge_driver nvidia_driver;
int agp_nvidia_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_nvidia_suspend(pci_dev *pdev, pm_message_t state);
int agp_nvidia_resume(pci_dev *pdev);
// Drops the probe's references on the three secondary functions.
void nvidia_release_functions(void);
extern pci_driver agp_nvidia_pci_driver;

extern const agp_bridge_driver *sis_driver;
extern int agp_sis_force_delay;
extern int agp_sis_agp_spec;
int agp_sis_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_sis_suspend(pci_dev *pdev, pm_message_t state);
int agp_sis_resume(pci_dev *pdev);
extern pci_driver agp_sis_pci_driver;

extern const agp_bridge_driver via_driver, via_agp3_driver;
int agp_via_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_via_suspend(pci_dev *pdev, pm_message_t state);
int agp_via_resume(pci_dev *pdev);
extern pci_driver agp_via_pci_driver;
}
