// The little of ACPI that x86 PCI start-up needs: a root bridge's device with its current
// resources, the walk over them and the conversion of address descriptors to one 64-bit form.
#pragma once

#include <quorv/acpi/kit_types.h>
#include <quorv/device.h>
#include <quorv/types.h>

// Descriptor kinds a current-resource list holds; the end tag closes the list.
enum {
	ACPI_RESOURCE_TYPE_END_TAG = 0,
	ACPI_RESOURCE_TYPE_IO,
	ACPI_RESOURCE_TYPE_MEMORY32,
	ACPI_RESOURCE_TYPE_ADDRESS16,
	ACPI_RESOURCE_TYPE_ADDRESS32,
	ACPI_RESOURCE_TYPE_ADDRESS64,
};

// Address space of an address descriptor.
#define ACPI_MEMORY_RANGE 0
#define ACPI_IO_RANGE 1
#define ACPI_BUS_NUMBER_RANGE 2
// Who decodes the range: the device for its children, or the device itself.
#define ACPI_PRODUCER 0
#define ACPI_CONSUMER 1
#define ACPI_PREFETCHABLE_MEMORY 3

extern "C" {
// An address descriptor of any width, widened.
struct acpi_resource_address64 {
	u8 resource_type;
	u8 producer_consumer;
	u8 caching;  // memory ranges only
	u64 minimum;
	u64 maximum;
	u64 translation_offset;
	u64 address_length;
};

// A fixed I/O port range (the bridge's own configuration ports, for instance).
struct acpi_resource_io {
	u16 minimum;
	u16 maximum;
	u8 alignment;
	u8 address_length;
};

struct acpi_resource_memory32 {
	u32 minimum;
	u32 maximum;
	u32 alignment;
	u32 address_length;
};

struct acpi_resource {
	u32 type;
	union {
		acpi_resource_io io;
		acpi_resource_memory32 memory32;
		acpi_resource_address64 address;  // the 16-, 32- and 64-bit forms alike
	} data;
};

// A namespace device; a PCI root bridge carries its segment, first bus and current resources.
struct acpi_device {
	device dev;
	const acpi_resource *crs;  // ends with an end tag; null: no "_CRS"
	u16 segment;
	u8 bus_nr;
};

typedef acpi_status (*acpi_walk_resource_callback)(acpi_resource *res, void *context);

// Calls callback for each of the device's descriptors under method (only "_CRS" exists) until
// it returns other than AE_OK; AE_ALREADY_EXISTS ends the walk without an error.
acpi_status acpi_walk_resources(acpi_device *device, const char *method, acpi_walk_resource_callback callback,
	void *context);
// Widens an address descriptor; AE_TYPE for any other kind.
acpi_status acpi_resource_to_address64(const acpi_resource *res, acpi_resource_address64 *out);

struct pci_bus;
// Scans the root bus a root bridge leads to, with its windows from "_CRS" under "pci=use_crs";
// null when refused. The ACPI root-bridge driver calls it; there is no ACPI yet, so nothing
// does at boot.
pci_bus *pci_acpi_scan_root(acpi_device *device, int domain, int busnum);
// Replaces bus's default windows, from index 0 on, with those of the bridge's "_CRS" that the
// address space takes; the rest are refused with a message.
void pci_acpi_read_root_windows(acpi_device *device, pci_bus *bus, int domain, int busnum);
}
