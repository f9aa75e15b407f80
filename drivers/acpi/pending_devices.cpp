// The ACPI devices' parts that start from acpi_init (placeholders until the ACPI devices are
// built): power resources. Each does nothing and reports success, so the bus comes up without
// them.
#include <quorv/errno.h>

#include "internal.h"
#include "sleep.h"

extern "C" {
// Power resources: no resource is ever on or off, so no state can be inferred from them, and a
// wake-up function needs no power.
int acpi_power_init(void) { return 0; }
int acpi_power_get_inferred_state(acpi_device *) { return -ENODEV; }
int acpi_power_transition(acpi_device *, int) { return -ENODEV; }
int acpi_device_sleep_wake(acpi_device *, int, int, int) { return 0; }
int acpi_enable_wakeup_device_power(acpi_device *, int) { return 0; }
int acpi_disable_wakeup_device_power(acpi_device *) { return 0; }
}
