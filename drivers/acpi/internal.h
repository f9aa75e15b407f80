// Shared inside drivers/acpi: the scan's data handler, the start-up calls of the ACPI parts and
// the firmware directories.
#pragma once

#include <quorv/acpi/acpi_bus.h>

struct kobject;
struct proc_dir_entry;

extern "C" {
extern kobject *acpi_kobj;
extern proc_dir_entry *acpi_root_dir;

void acpi_bus_data_handler(acpi_handle handle, void *context);
void acpi_set_device_status(acpi_device *device, unsigned long long sta);
int acpi_init(void);
int acpi_system_init(void);
int acpi_pci_root_init(void);
int acpi_pci_link_init(void);
// The interrupt links' driver and the penalty of each interrupt number its choices weigh.
extern acpi_driver acpi_pci_link_driver;
extern int acpi_irq_penalty[256];
extern int acpi_irq_balance;
void acpi_pci_bind_existing(void);
int acpi_reserve_resources(void);

// Start-up of the ACPI devices.
int acpi_ec_ecdt_probe(void);
int acpi_boot_ec_enable(void);
int acpi_ec_init(void);
int acpi_power_init(void);
int acpi_power_get_inferred_state(acpi_device *device);
int acpi_power_transition(acpi_device *device, int state);
int acpi_device_sleep_wake(acpi_device *device, int enable, int sleep_state, int dev_state);
int acpi_sleep_init(void);
int acpi_sleep_proc_init(void);
int acpi_wakeup_device_init(void);
}
