// Resource descriptors as the ACPI kit substitute decodes them from _CRS/_PRS buffers and
// encodes them for _SRS, the walk over a device's list, and PCI routing tables from _PRT.
#pragma once

#include <quorv/acpi.h>
#include <quorv/acpi/kit_namespace.h>

// Descriptor kinds; the end tag closes a list.
enum {
	ACPI_RESOURCE_TYPE_IRQ = 0,
	ACPI_RESOURCE_TYPE_DMA = 1,
	ACPI_RESOURCE_TYPE_START_DEPENDENT = 2,
	ACPI_RESOURCE_TYPE_END_DEPENDENT = 3,
	ACPI_RESOURCE_TYPE_IO = 4,
	ACPI_RESOURCE_TYPE_FIXED_IO = 5,
	ACPI_RESOURCE_TYPE_VENDOR = 6,
	ACPI_RESOURCE_TYPE_END_TAG = 7,
	ACPI_RESOURCE_TYPE_MEMORY24 = 8,
	ACPI_RESOURCE_TYPE_MEMORY32 = 9,
	ACPI_RESOURCE_TYPE_FIXED_MEMORY32 = 10,
	ACPI_RESOURCE_TYPE_ADDRESS16 = 11,
	ACPI_RESOURCE_TYPE_ADDRESS32 = 12,
	ACPI_RESOURCE_TYPE_ADDRESS64 = 13,
	ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64 = 14,
	ACPI_RESOURCE_TYPE_EXTENDED_IRQ = 15,
	ACPI_RESOURCE_TYPE_GENERIC_REGISTER = 16,
};

// Address space of an address descriptor.
#define ACPI_MEMORY_RANGE 0
#define ACPI_IO_RANGE 1
#define ACPI_BUS_NUMBER_RANGE 2
// Who decodes the range: the device for its children, or the device itself.
#define ACPI_PRODUCER 0
#define ACPI_CONSUMER 1
#define ACPI_PREFETCHABLE_MEMORY 3
// Interrupt sharing (trigger and polarity: quorv/acpi.h).
#define ACPI_EXCLUSIVE 0
#define ACPI_SHARED 1

// Interrupts a descriptor keeps; longer lists are cut.
#define ACPI_RESOURCE_MAX_INTERRUPTS 16

extern "C" {

struct acpi_resource_irq {
	u8 descriptor_length;
	u8 triggering;
	u8 polarity;
	u8 sharable;
	u8 interrupt_count;
	u8 interrupts[ACPI_RESOURCE_MAX_INTERRUPTS];
};

struct acpi_resource_dma {
	u8 type;
	u8 bus_master;
	u8 transfer;
	u8 channel_count;
	u8 channels[8];
};

struct acpi_resource_start_dependent {
	u8 descriptor_length;
	u8 compatibility_priority;
	u8 performance_robustness;
};

struct acpi_resource_io {
	u8 io_decode;
	u8 alignment;
	u8 address_length;
	u16 minimum;
	u16 maximum;
};

struct acpi_resource_fixed_io {
	u16 address;
	u8 address_length;
};

struct acpi_resource_memory32 {
	u8 write_protect;
	u32 minimum;
	u32 maximum;
	u32 alignment;
	u32 address_length;
};

struct acpi_resource_fixed_memory32 {
	u8 write_protect;
	u32 address;
	u32 address_length;
};

// An address descriptor of any width (16, 32, 64), widened.
struct acpi_resource_address64 {
	u8 resource_type;
	u8 producer_consumer;
	u8 decode;
	u8 min_address_fixed;
	u8 max_address_fixed;
	u8 caching;  // memory ranges only
	u8 write_protect;  // memory ranges only: 1 read-write, as in the memory descriptors
	u64 granularity;
	u64 minimum;
	u64 maximum;
	u64 translation_offset;
	u64 address_length;
};

struct acpi_resource_extended_irq {
	u8 producer_consumer;
	u8 triggering;
	u8 polarity;
	u8 sharable;
	u8 interrupt_count;
	u32 interrupts[ACPI_RESOURCE_MAX_INTERRUPTS];
};

// A large vendor descriptor typed by a UUID: its subtype, the UUID as stored, and the bytes
// after it (byte_length of them, the first ACPI_VENDOR_DATA_MAX kept).
#define ACPI_VENDOR_DATA_MAX 64
struct acpi_resource_vendor_typed {
	u16 byte_length;
	u8 uuid_subtype;
	u8 uuid[16];
	u8 byte_data[ACPI_VENDOR_DATA_MAX];
};

struct acpi_resource {
	u32 type;
	u32 length;  // of this decoded descriptor
	union {
		acpi_resource_irq irq;
		acpi_resource_dma dma;
		acpi_resource_start_dependent start_dpf;
		acpi_resource_io io;
		acpi_resource_fixed_io fixed_io;
		acpi_resource_memory32 memory32;  // 24-bit ranges too
		acpi_resource_fixed_memory32 fixed_memory32;
		acpi_resource_address64 address;  // the 16-, 32- and 64-bit forms alike
		acpi_resource_extended_irq extended_irq;
		acpi_resource_vendor_typed vendor_typed;  // large vendor descriptors of 17 bytes or more
	} data;
};

typedef acpi_status (*acpi_walk_resource_callback)(acpi_resource *resource, void *context);

// Calls callback for each descriptor of the buffer method ("_CRS", "_PRS") returns, until it
// returns other than AE_OK; AE_CTRL_TERMINATE ends the walk without an error.
acpi_status acpi_walk_resources(acpi_handle device, const char *name, acpi_walk_resource_callback callback,
	void *context);
// Widens an address descriptor; AE_TYPE for any other kind.
acpi_status acpi_resource_to_address64(const acpi_resource *resource, acpi_resource_address64 *out);
// Runs _SRS with the list in buffer (descriptors up to an end tag).
acpi_status acpi_set_current_resources(acpi_handle device, acpi_buffer *in_buffer);
// Decodes a resource template (the bytes _CRS returns); AE_AML_* for a malformed one.
acpi_status acpi_rs_decode(const u8 *aml, u32 length, acpi_walk_resource_callback callback, void *context);
// Encodes descriptors up to an end tag into a resource template; *length gets its size.
acpi_status acpi_rs_encode(const acpi_resource *list, u32 count, u8 *aml, u32 size, u32 *length);

// One _PRT entry; entries follow each other by length, a length of 0 ends them.
struct acpi_pci_routing_table {
	u32 length;
	u32 pin;
	u64 address;
	u32 source_index;
	char source[4];  // the link's path, as long as it needs
};

acpi_status acpi_get_irq_routing_table(acpi_handle device, acpi_buffer *ret_buffer);

}  // extern "C"
