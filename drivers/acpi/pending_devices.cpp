// The ACPI devices' parts that start from acpi_init (placeholders until the ACPI devices are
// built): the embedded controller, power resources, sleep states and wake-up devices. Each
// does nothing and reports success, so the bus comes up without them.
#include <quorv/errno.h>

#include "internal.h"

extern "C" {
// Embedded controller.
int acpi_ec_ecdt_probe(void) { return -ENODEV; }
int acpi_boot_ec_enable(void) { return -EFAULT; }
int acpi_ec_init(void) { return 0; }
// Power resources: no resource is ever on or off, so no state can be inferred from them.
int acpi_power_init(void) { return 0; }
int acpi_power_get_inferred_state(acpi_device *) { return -ENODEV; }
int acpi_power_transition(acpi_device *, int) { return -ENODEV; }
int acpi_device_sleep_wake(acpi_device *, int, int, int) { return 0; }
// Sleep states and wake-up devices.
int acpi_sleep_init(void) { return 0; }
int acpi_sleep_proc_init(void) { return 0; }
int acpi_wakeup_device_init(void) { return 0; }
}
