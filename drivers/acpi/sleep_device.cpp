// What a device driver asks before a system sleep about its device's ACPI object: the D-states
// it may take in the target S-state, and switching its wake-up on or off.
#include <quorv/errno.h>
#include <quorv/printk.h>

#include "sleep.h"

extern "C" {

static acpi_device *bound_device(device *dev)
{
	acpi_handle handle = dev->archdata.acpi_handle;
	acpi_device *adev;
	if (!handle || acpi_bus_get_device(handle, &adev)) {
		printk(KERN_DEBUG "ACPI handle has no context!\n");
		return nullptr;
	}
	return adev;
}

int acpi_pm_device_sleep_state(device *dev, int *d_min_p)
{
	acpi_device *adev = bound_device(dev);
	if (!adev)
		return -ENODEV;
	return acpi_device_sleep_dstate(adev, dev->power.can_wakeup && dev->power.should_wakeup, d_min_p);
}

int acpi_pm_device_sleep_wake(device *dev, bool enable)
{
	if (!dev->power.can_wakeup)
		return -EINVAL;
	acpi_device *adev = bound_device(dev);
	if (!adev)
		return -ENODEV;
	int error = enable ? acpi_enable_wakeup_device_power(adev, (int)acpi_target_sleep_state)
			   : acpi_disable_wakeup_device_power(adev);
	if (!error)
		dev_info(dev, "wake-up capability %s by ACPI\n", enable ? "enabled" : "disabled");
	return error;
}

}  // extern "C"
