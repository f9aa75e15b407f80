// Power resources inside drivers/acpi: the record the "power" driver keeps per resource, and
// the calls that switch a resource for one holder.
#pragma once

#include <quorv/acpi/acpi_bus.h>
#include <quorv/list.h>
#include <quorv/mutex.h>

#define ACPI_POWER_RESOURCE_STATE_OFF 0x00
#define ACPI_POWER_RESOURCE_STATE_ON 0x01

// One per holder of a resource; holders are told apart by handle.
struct acpi_power_reference {
	list_head node;
	acpi_device *device;
};

struct acpi_power_resource {
	acpi_device *device;
	char name[5];
	u32 system_level;
	u32 order;
	mutex resource_lock;
	list_head reference;
};

extern "C" {
// _STA bit 0 of the resource object.
int acpi_power_get_state(acpi_handle handle, int *state);
// _ON for the device as holder (every time); _OFF once the last holder has let go.
int acpi_power_on(acpi_handle handle, acpi_device *dev);
int acpi_power_off_device(acpi_handle handle, acpi_device *dev);
}
