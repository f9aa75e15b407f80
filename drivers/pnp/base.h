// Shared inside drivers/pnp: the registries and their lock, the assignment mutex, the quirks
// run on every new device, and the sysfs attributes of the bus.
#pragma once

#include <quorv/mutex.h>
#include <quorv/pnp.h>
#include <quorv/spinlock.h>

extern "C" {
extern spinlock_t pnp_lock;
extern list_head pnp_protocols;
extern mutex pnp_res_mutex;
extern device_attribute pnp_interface_attrs[];

int __pnp_add_device(pnp_dev *dev);
// The fix-ups of the device's identifiers, run before it is registered.
void pnp_fixup_device(pnp_dev *dev);
// The system board's driver, which reserves its devices' ranges.
extern pnp_driver system_pnp_driver;
int pnp_system_init(void);
// Remove the resources the kernel assigned (firmware's and user's stay); caller holds the mutex.
void pnp_clean_resource_table(pnp_dev *dev);
// Set once a firmware protocol listed the system board's devices.
extern int pnp_platform_devices;
// "pnpacpi=off": the firmware's devices come from the PnP BIOS instead.
extern int pnpacpi_disabled;
}

// "driver name device name: " as every device message begins.
#define pnp_printk(level, pnp, fmt, ...) dev_printk(level, &(pnp)->dev, fmt, ##__VA_ARGS__)
