// The firmware's DMA remapping table: its hardware units, reserved memory regions and
// address-translation reporting structures, with the PCI devices each one names.
#pragma once

#include <quorv/list.h>
#include <quorv/pci.h>
#include <quorv/types.h>

struct acpi_table_header;

#define ACPI_DMAR_TYPE_HARDWARE_UNIT 0
#define ACPI_DMAR_TYPE_RESERVED_MEMORY 1
#define ACPI_DMAR_TYPE_ATSR 2
#define ACPI_DMAR_HARDWARE_AFFINITY 3
#define ACPI_DMAR_SCOPE_TYPE_ENDPOINT 1
#define ACPI_DMAR_SCOPE_TYPE_BRIDGE 2

extern "C" {
struct __attribute__((packed)) acpi_dmar_header {
	u16 type;
	u16 length;
};

struct __attribute__((packed)) acpi_dmar_hardware_unit {
	acpi_dmar_header header;
	u8 flags;
	u8 reserved;
	u16 segment;
	u64 address;
};

struct __attribute__((packed)) acpi_dmar_reserved_memory {
	acpi_dmar_header header;
	u16 reserved;
	u16 segment;
	u64 base_address;
	u64 end_address;
};

struct __attribute__((packed)) acpi_dmar_atsr {
	acpi_dmar_header header;
	u8 flags;
	u8 reserved;
	u16 segment;
};

struct __attribute__((packed)) acpi_dmar_rhsa {
	acpi_dmar_header header;
	u32 reserved;
	u64 base_address;
	u32 proximity_domain;
};

struct __attribute__((packed)) acpi_dmar_device_scope {
	u8 entry_type;
	u8 length;
	u16 reserved;
	u8 enumeration_id;
	u8 bus;
};

struct __attribute__((packed)) acpi_dmar_pci_path {
	u8 dev;
	u8 fn;
};

struct intel_iommu;

struct dmar_drhd_unit {
	list_head list;
	acpi_dmar_header *hdr;
	u64 reg_base_addr;
	pci_dev **devices;
	int devices_cnt;
	u16 segment;
	u8 ignored : 1;
	u8 include_all : 1;
	intel_iommu *iommu;
};

struct dmar_rmrr_unit {
	list_head list;
	acpi_dmar_header *hdr;
	u64 base_address;
	u64 end_address;  // inclusive
	pci_dev **devices;
	int devices_cnt;
};

struct dmar_atsr_unit {
	list_head list;
	acpi_dmar_header *hdr;
	pci_dev **devices;
	int devices_cnt;
	u8 include_all : 1;
};

extern list_head dmar_drhd_units;
extern list_head dmar_rmrr_units;
extern list_head dmar_atsr_units;
extern int dmar_disabled;

// Reads the table's structures into the unit lists (the first call only); 0 or an error.
int dmar_table_init(void);
// The same over a table the caller holds (the firmware's, or one made for a test).
int parse_dmar_table(acpi_table_header *table);
// Whether a structure of the table at structure start is whole: at least its fixed fields,
// inside end; its length, or 0 when it is not.
unsigned int dmar_structure_length(const u8 *start, const u8 *end);
// The PCI devices the device scopes between start and end name; a scope shorter than its
// fixed fields, or running past end, is refused.
int dmar_parse_dev_scope(void *start, void *end, int *cnt, pci_dev ***devices, u16 segment);
// The hardware unit that translates dev, or null.
dmar_drhd_unit *dmar_find_matched_drhd_unit(pci_dev *dev);
int dmar_pci_device_match(pci_dev *devices[], int cnt, pci_dev *dev);
// Frees every record on the three lists (for a table read again).
void dmar_free_units(void);
// Resolves the scopes of the units, regions and reporting structures; drops those that fail
// or name no device.
int dmar_dev_scope_init(void);
// Whether dev's root port reports address translations (its segment's structure lists it, or
// covers all ports).
int dmar_find_matched_atsr_unit(pci_dev *dev);
// Whether the table says interrupt remapping is supported.
int dmar_ir_support(void);
// The early look for the table: sets iommu_detected when it is sound and remapping allowed.
void detect_intel_iommu(void);
}
