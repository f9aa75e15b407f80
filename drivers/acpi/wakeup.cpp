// The wake-up devices (those with _PRW) around a system sleep: their wake-up power before the
// sleep, their GPEs armed or set aside as the target state wants, and everything put back on
// waking.
#include <quorv/list.h>

#include "internal.h"

#include "sleep.h"

extern "C" {

// The namespace objects with a valid _PRW, in scan order.
LIST_HEAD(acpi_wakeup_device_list);

// Whether a device should wake the machine from the given state.
static bool wanted(const acpi_device *dev, u8 sleep_state)
{
	return (dev->wakeup.state.enabled || dev->wakeup.prepare_count > 0) && sleep_state <= dev->wakeup.sleep_state;
}

static u32 gpe_of(const acpi_device *dev) { return (u32)dev->wakeup.gpe_number; }

void acpi_enable_wakeup_device_prep(u8 sleep_state)
{
	acpi_device *dev;
	list_for_each_entry(dev, &acpi_wakeup_device_list, wakeup_list) {
		if (!dev->wakeup.flags.valid || !dev->wakeup.state.enabled || sleep_state > dev->wakeup.sleep_state)
			continue;
		acpi_enable_wakeup_device_power(dev, sleep_state);
	}
}

void acpi_enable_wakeup_device(u8 sleep_state)
{
	acpi_device *dev;
	list_for_each_entry(dev, &acpi_wakeup_device_list, wakeup_list) {
		if (!dev->wakeup.flags.valid)
			continue;
		if (!wanted(dev, sleep_state)) {
			if (dev->wakeup.flags.run_wake)
				acpi_set_gpe_type(dev->wakeup.gpe_device, gpe_of(dev), ACPI_GPE_TYPE_RUNTIME);
			continue;
		}
		if (!dev->wakeup.flags.run_wake)
			acpi_enable_gpe(dev->wakeup.gpe_device, gpe_of(dev));
	}
}

void acpi_disable_wakeup_device(u8 sleep_state)
{
	acpi_device *dev;
	list_for_each_entry(dev, &acpi_wakeup_device_list, wakeup_list) {
		if (!dev->wakeup.flags.valid)
			continue;
		if (!wanted(dev, sleep_state)) {
			if (dev->wakeup.flags.run_wake) {
				acpi_set_gpe_type(dev->wakeup.gpe_device, gpe_of(dev), ACPI_GPE_TYPE_WAKE_RUN);
				acpi_enable_gpe(dev->wakeup.gpe_device, gpe_of(dev));
			}
			continue;
		}
		acpi_disable_wakeup_device_power(dev);
		if (!dev->wakeup.flags.run_wake) {
			acpi_disable_gpe(dev->wakeup.gpe_device, gpe_of(dev));
			acpi_clear_gpe(dev->wakeup.gpe_device, gpe_of(dev));
		}
	}
}

}  // extern "C"
