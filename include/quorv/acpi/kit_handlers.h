// Handlers drivers install in the ACPI kit substitute: a general-purpose event's own handler,
// an address space's handler for the operation regions of that space, and the global lock the
// operating system shares with the firmware.
#pragma once

#include <quorv/acpi/kit_types.h>

// How a GPE with its own handler is triggered.
#define ACPI_GPE_LEVEL_TRIGGERED 0x01
#define ACPI_GPE_EDGE_TRIGGERED 0x02
// What a GPE handler returns.
#define ACPI_INTERRUPT_NOT_HANDLED 0x00
#define ACPI_INTERRUPT_HANDLED 0x01

// Address-space handler functions.
#define ACPI_READ 0
#define ACPI_WRITE 1

extern "C" {
typedef u32 (*acpi_gpe_handler)(void *context);
typedef acpi_status (*acpi_adr_space_handler)(u32 function, acpi_physical_address address, u32 bit_width,
	u64 *value, void *handler_context, void *region_context);
typedef acpi_status (*acpi_adr_space_setup)(acpi_handle region, u32 function, void *handler_context,
	void **region_context);

// The handler runs from the SCI (interrupt context) in place of the GPE's _Lxx/_Exx method.
acpi_status acpi_install_gpe_handler(acpi_handle gpe_device, u32 gpe_number, u32 type, acpi_gpe_handler handler,
	void *context);
acpi_status acpi_remove_gpe_handler(acpi_handle gpe_device, u32 gpe_number, acpi_gpe_handler handler);

// Regions of the space under device (or anywhere, for the namespace root) reach the handler;
// the device's _REG (space, 1) runs for each such region. AE_NOT_FOUND: a _REG failed.
acpi_status acpi_install_address_space_handler(acpi_handle device, u8 space_id, acpi_adr_space_handler handler,
	acpi_adr_space_setup setup, void *context);
acpi_status acpi_remove_address_space_handler(acpi_handle device, u8 space_id, acpi_adr_space_handler handler);

// The FACS global lock; timeout in milliseconds (ACPI_WAIT_FOREVER waits on). Without a FACS
// there is nobody to share with and the lock is always had.
acpi_status acpi_acquire_global_lock(u16 timeout, u32 *handle);
acpi_status acpi_release_global_lock(u32 handle);
}
