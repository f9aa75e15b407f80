// Shared by the sleep-state files: the offered states, the target, the preparation every sleep
// makes, and the wake-up walks over the devices with _PRW.
#pragma once

#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/mutex.h>
#include <quorv/suspend.h>

extern "C" {
extern u8 sleep_states[ACPI_S_STATE_COUNT];
extern u32 acpi_target_sleep_state;
extern platform_suspend_ops acpi_suspend_ops;
extern platform_suspend_ops acpi_suspend_ops_old;
extern platform_hibernation_ops acpi_hibernation_ops;
extern platform_hibernation_ops acpi_hibernation_ops_old;
extern mutex acpi_device_lock;

int acpi_sleep_prepare(u32 acpi_state);
// Starts the sleep the S-state stands for: 1 standby, 3 mem, 4 hibernation; -EINVAL otherwise.
int acpi_suspend(u32 acpi_state);

void acpi_enable_wakeup_device_prep(u8 sleep_state);
void acpi_enable_wakeup_device(u8 sleep_state);
void acpi_disable_wakeup_device(u8 sleep_state);

// Powering a device's wake-up function (its _PRW power resources and _DSW or _PSW).
int acpi_enable_wakeup_device_power(acpi_device *dev, int sleep_state);
int acpi_disable_wakeup_device_power(acpi_device *dev);

// The deepest D-state a device may enter for the target S-state (d_min the shallowest), or
// -ENODEV; turning its wake-up on or off.
int acpi_pm_device_sleep_state(device *dev, int *d_min);
// The same for an ACPI device whose physical device may_wake (can and should wake).
int acpi_device_sleep_dstate(acpi_device *adev, bool may_wake, int *d_min);
int acpi_pm_device_sleep_wake(device *dev, bool enable);
}
