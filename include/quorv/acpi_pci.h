// ACPI and PCI: root buses a root bridge leads to and their windows from "_CRS", the PCI
// routing tables and interrupt links, and the lookups between handles and PCI devices.
#pragma once

#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_resources.h>
#include <quorv/acpi/osl.h>
#include <quorv/types.h>

struct pci_bus;
struct pci_dev;

extern "C" {
// Scans the root bus a root bridge leads to, with its windows from "_CRS" under "pci=use_crs";
// null when refused.
pci_bus *pci_acpi_scan_root(acpi_device *device, int domain, int busnum);
// Replaces bus's default windows, from index 0 on, with those of the bridge's "_CRS" that the
// address space takes; the rest are refused with a message.
void pci_acpi_read_root_windows(acpi_device *device, pci_bus *bus, int domain, int busnum);
// Gives the root bus's windows back to the address spaces (the bridge goes away).
void pci_acpi_release_root_windows(pci_bus *bus);
// Makes ACPI the PCI interrupt router (before the $PIR table is looked at); -ENODEV when it
// does not route.
int pci_acpi_init(void);

// Root bridges.
struct acpi_pci_root {
	list_head node;
	acpi_device *device;
	acpi_pci_id id;
	pci_bus *bus;
	u16 segment;
	u8 bus_nr;
	u32 osc_support_set;
	u32 osc_control_set;
	u32 osc_control_qry;
	u8 osc_queried : 1;
};

struct acpi_pci_driver {
	acpi_pci_driver *next;
	int (*add)(acpi_handle handle);
	void (*remove)(acpi_handle handle);
};

#define OSC_EXT_PCI_CONFIG_SUPPORT 1
#define OSC_ACTIVE_STATE_PWR_SUPPORT 2
#define OSC_CLOCK_PWR_CAPABILITY_SUPPORT 4
#define OSC_PCI_SEGMENT_GROUPS_SUPPORT 8
#define OSC_MSI_SUPPORT 16
#define OSC_PCI_SUPPORT_MASKS 0x1f
#define OSC_PCI_EXPRESS_NATIVE_HP_CONTROL 1
#define OSC_SHPC_NATIVE_HP_CONTROL 2
#define OSC_PCI_EXPRESS_PME_CONTROL 4
#define OSC_PCI_EXPRESS_AER_CONTROL 8
#define OSC_PCI_EXPRESS_CAP_STRUCTURE_CONTROL 16
#define OSC_PCI_CONTROL_MASKS 0x1f

acpi_handle acpi_get_pci_rootbridge_handle(unsigned int segment, unsigned int bus);
acpi_pci_root *acpi_pci_find_root(acpi_handle handle);
bool acpi_is_root_bridge(acpi_handle handle);
pci_dev *acpi_get_pci_dev(acpi_handle handle);
acpi_status acpi_pci_osc_control_set(acpi_handle handle, u32 flags);
int acpi_pci_register_driver(acpi_pci_driver *driver);
void acpi_pci_unregister_driver(acpi_pci_driver *driver);
int acpi_pci_bind_root(acpi_device *device);

// Routing.
int acpi_pci_irq_add_prt(acpi_handle handle, pci_bus *bus);
void acpi_pci_irq_del_prt(pci_bus *bus);
int acpi_pci_irq_enable(pci_dev *dev);
void acpi_pci_irq_disable(pci_dev *dev);
void acpi_unregister_gsi(u32 gsi);

// Interrupt links.
int acpi_pci_link_allocate_irq(acpi_handle handle, int index, int *triggering, int *polarity, char **name);
int acpi_pci_link_free_irq(acpi_handle handle);
int acpi_irq_penalty_init(void);
void acpi_penalize_isa_irq(int irq, int active);
}
