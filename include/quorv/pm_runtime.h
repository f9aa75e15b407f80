// Runtime power management of single devices.
#pragma once

#include <quorv/device.h>

extern "C" {
void pm_runtime_init(device *dev);
void pm_runtime_remove(device *dev);
// Take or drop a usage reference without starting a transition.
void pm_runtime_get_noresume(device *dev);
void pm_runtime_put_noidle(device *dev);
// Drop a usage reference and run the idle check at once.
int pm_runtime_put_sync(device *dev);
// Wait until no runtime transition or request of the device is pending.
int pm_runtime_barrier(device *dev);
}
