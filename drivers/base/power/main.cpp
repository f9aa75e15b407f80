// The power-management list of devices: every device in the order it was added, so that
// suspend can walk children before parents. Suspend and resume themselves do not exist yet.
#include "power.h"

#include <quorv/device.h>
#include <quorv/pm_runtime.h>

extern "C" {
LIST_HEAD(dpm_list);
DEFINE_MUTEX(dpm_list_mtx);

void device_pm_init(device *dev)
{
	dev->power.status = DPM_ON;
	INIT_LIST_HEAD(&dev->power.entry);
	pm_runtime_init(dev);
}

void device_pm_lock(void) { mutex_lock(&dpm_list_mtx); }
void device_pm_unlock(void) { mutex_unlock(&dpm_list_mtx); }

void device_pm_add(device *dev)
{
	mutex_lock(&dpm_list_mtx);
	list_add_tail(&dev->power.entry, &dpm_list);
	mutex_unlock(&dpm_list_mtx);
}

void device_pm_remove(device *dev)
{
	mutex_lock(&dpm_list_mtx);
	list_del_init(&dev->power.entry);
	mutex_unlock(&dpm_list_mtx);
	pm_runtime_remove(dev);
}

// The three moves run with dpm_list_mtx held by the caller (device_move).
void device_pm_move_before(device *deva, device *devb)
{
	list_move_tail(&deva->power.entry, &devb->power.entry);
}

void device_pm_move_after(device *deva, device *devb)
{
	list_move(&deva->power.entry, &devb->power.entry);
}

void device_pm_move_last(device *dev) { list_move_tail(&dev->power.entry, &dpm_list); }
}
