// Intel host bridges: the chipset table, the private record shared by the AGP-port and the
// integrated-graphics operation tables, and the register numbers both use.
#pragma once

#include <quorv/agp.h>

extern "C" {
struct resource;
struct pci_driver;
struct pci_device_id;

struct intel_private {
	pci_dev *pcidev;           // the graphics function, with a reference held
	volatile u8 *registers;    // its mapped MMIO registers
	volatile u32 *gtt;         // its mapped translation table
	int num_dcache_entries;
	int gtt_entries;           // entries covering stolen memory
	int gtt_total_size;        // entries in the mapped table
	union {
		void *i9xx_flush_page;
		void *i8xx_flush_page;
	};
	page *i8xx_page;
	resource *ifp_resource;
	int resource_valid;
};
extern intel_private _intel_private;

struct intel_driver_description {
	unsigned int chip_id;
	unsigned int gmch_chip_id;
	unsigned int multi_gmch_chip;
	const char *name;
	const agp_bridge_driver *driver;
	const agp_bridge_driver *gmch_driver;
};
extern const intel_driver_description intel_agp_chipsets[50];

extern const agp_bridge_driver intel_generic_driver, intel_815_driver, intel_820_driver,
	intel_830mp_driver, intel_840_driver, intel_845_driver, intel_850_driver, intel_860_driver,
	intel_7505_driver;
// The integrated-graphics tables.
extern const agp_bridge_driver intel_810_driver, intel_830_driver, intel_915_driver,
	intel_i965_driver, intel_g33_driver;
// Nonzero for the tables whose entries take 36-bit addresses.
int intel_gmch_uses_36bit(const agp_bridge_driver *driver);

// The CPU-side flush page of the 830 and 845-type tables.
void intel_i830_setup_flush(void);
void intel_i830_chipset_flush(agp_bridge_data *bridge);

int agp_intel_probe(pci_dev *pdev, const pci_device_id *ent);
void agp_intel_remove(pci_dev *pdev);
int agp_intel_resume(pci_dev *pdev);
// Drops the probe's reference on the graphics function.
void agp_intel_release_gmch(void);
extern pci_driver agp_intel_pci_driver;
}

// Host-bridge registers of the classic AGP ports.
#define INTEL_APBASE 0x10
#define INTEL_APSIZE 0xb4
#define INTEL_ATTBASE 0xb8
#define INTEL_AGPCTRL 0xb0
#define INTEL_NBXCFG 0x50
#define INTEL_ERRSTS 0x92
#define INTEL_I820_RDCR 0x51
#define INTEL_I820_ERRSTS 0xc8
#define INTEL_I845_AGPM 0x51
#define INTEL_I845_ERRSTS 0xc8
#define INTEL_I840_MCHCFG 0x50
#define INTEL_I840_ERRSTS 0xc8
#define INTEL_I850_MCHCFG 0x50
#define INTEL_I850_ERRSTS 0xc8
#define INTEL_I860_MCHCFG 0x50
#define INTEL_I860_ERRSTS 0xc8
#define INTEL_I7505_APSIZE 0x74
