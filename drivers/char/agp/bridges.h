// The single-table chipset drivers: their operation tables and PCI drivers.
#pragma once

#include "agp.h"

extern "C" {
struct pci_driver;
struct pci_device_id;
struct resource;

extern const agp_bridge_driver ali_generic_bridge, ali_m1541_bridge;
int agp_ali_probe(pci_dev *pdev, const pci_device_id *ent);
extern pci_driver agp_ali_pci_driver;

extern const agp_bridge_driver amd_8151_driver;
extern int agp_try_unsupported;
extern int agp_bridges_found;
extern resource *aperture_resource;
int agp_amd64_probe(pci_dev *pdev, const pci_device_id *ent);
void agp_amd64_remove(pci_dev *pdev);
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
int agp_nvidia_resume(pci_dev *pdev);
// Drops the probe's references on the three secondary functions.
void nvidia_release_functions(void);
extern pci_driver agp_nvidia_pci_driver;

extern const agp_bridge_driver *sis_driver;
extern int agp_sis_force_delay;
extern int agp_sis_agp_spec;
int agp_sis_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_sis_resume(pci_dev *pdev);
extern pci_driver agp_sis_pci_driver;

extern const agp_bridge_driver via_driver, via_agp3_driver;
int agp_via_probe(pci_dev *pdev, const pci_device_id *ent);
int agp_via_resume(pci_dev *pdev);
extern pci_driver agp_via_pci_driver;
}
