// The power-management list and the "power" group, as the device core uses them.
#pragma once

#include <quorv/device.h>

extern "C" {
// Every device in device_add order, under dpm_list_mtx.
extern list_head dpm_list;
extern mutex dpm_list_mtx;

void device_pm_init(device *dev);
void device_pm_add(device *dev);
void device_pm_remove(device *dev);
void device_pm_lock(void);
void device_pm_unlock(void);
void device_pm_move_before(device *deva, device *devb);
void device_pm_move_after(device *deva, device *devb);
void device_pm_move_last(device *dev);

int dpm_sysfs_add(device *dev);
void dpm_sysfs_remove(device *dev);
}
