// The services drivers use on ACPI devices: status, power states, wake-up and the dispatch of
// firmware notifications.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/notifier.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/slab.h>

#include "internal.h"

extern "C" {

kobject *acpi_kobj;
proc_dir_entry *acpi_root_dir;
static BLOCKING_NOTIFIER_HEAD(acpi_bus_notify_list);

static void acpi_data_handler_private(acpi_handle, void *) {}

int acpi_bus_get_device(acpi_handle handle, acpi_device **device)
{
	if (!device)
		return -EINVAL;
	acpi_status status = acpi_get_data(handle, acpi_bus_data_handler, reinterpret_cast<void **>(device));
	if (status != AE_OK || !*device)
		return -ENODEV;
	return 0;
}

int acpi_bus_get_private_data(acpi_handle handle, void **data)
{
	if (!data)
		return -EINVAL;
	if (acpi_get_data(handle, acpi_data_handler_private, data) != AE_OK || !*data)
		return -ENODEV;
	return 0;
}

acpi_status acpi_bus_get_status_handle(acpi_handle handle, unsigned long long *sta)
{
	acpi_status status = acpi_evaluate_integer(handle, "_STA", nullptr, sta);
	if (status == AE_NOT_FOUND) {
		*sta = ACPI_STA_DEFAULT;
		status = AE_OK;
	}
	return status;
}

void acpi_set_device_status(acpi_device *device, unsigned long long sta)
{
	device->status.present = sta & 1;
	device->status.enabled = (sta >> 1) & 1;
	device->status.show_in_ui = (sta >> 2) & 1;
	device->status.functional = (sta >> 3) & 1;
	device->status.battery_present = (sta >> 4) & 1;
}

int acpi_bus_get_status(acpi_device *device)
{
	unsigned long long sta = 0;
	if (acpi_bus_get_status_handle(device->handle, &sta) != AE_OK)
		return -ENODEV;
	acpi_set_device_status(device, sta);
	return 0;
}

int acpi_bus_get_power(acpi_handle handle, int *state)
{
	acpi_device *device;
	int result = acpi_bus_get_device(handle, &device);
	if (result)
		return result;
	*state = ACPI_STATE_UNKNOWN;
	if (!device->flags.power_manageable) {
		*state = device->parent ? device->parent->power.state : ACPI_STATE_D0;
		return 0;
	}
	if (device->power.flags.explicit_get) {
		unsigned long long psc;
		if (acpi_evaluate_integer(device->handle, "_PSC", nullptr, &psc) != AE_OK)
			return -ENODEV;
		device->power.state = (int)psc;
	} else if (device->power.flags.power_resources) {
		result = acpi_power_get_inferred_state(device);
		if (result)
			return result;
	}
	*state = device->power.state;
	return 0;
}

static int run_ps_method(acpi_device *device, int state)
{
	char method[5] = {'_', 'P', 'S', (char)('0' + state), 0};
	if (!device->power.states[state].flags.explicit_set)
		return 0;
	return acpi_evaluate_object(device->handle, method, nullptr, nullptr) == AE_OK ? 0 : -ENODEV;
}

int acpi_bus_set_power(acpi_handle handle, int state)
{
	acpi_device *device;
	int result = acpi_bus_get_device(handle, &device);
	if (result)
		return result;
	if (state < ACPI_STATE_D0 || state > ACPI_STATE_D3)
		return -EINVAL;
	if (!device->flags.power_manageable)
		return -ENODEV;
	if (!acpi_power_nocheck) {
		int now;
		acpi_bus_get_power(device->handle, &now);
	}
	if (state == device->power.state && !device->flags.force_power_state)
		return 0;
	if (!device->power.states[state].flags.valid) {
		printk(KERN_WARNING "ACPI: Device does not support D%d\n", state);
		return -ENODEV;
	}
	if (device->parent && state < device->parent->power.state) {
		printk(KERN_WARNING "ACPI: Cannot set device to a higher-powered state than parent\n");
		return -ENODEV;
	}
	if (state < device->power.state) {
		if (device->power.flags.power_resources)
			result = acpi_power_transition(device, state);
		if (!result)
			result = run_ps_method(device, state);
	} else {
		result = run_ps_method(device, state);
		if (!result && device->power.flags.power_resources)
			result = acpi_power_transition(device, state);
	}
	if (result) {
		printk(KERN_WARNING "ACPI: Device [%s] failed to transition to D%d\n", device->pnp.bus_id, state);
		return result;
	}
	device->power.state = state;
	return 0;
}

bool acpi_bus_can_wakeup(acpi_handle handle)
{
	acpi_device *device;
	return !acpi_bus_get_device(handle, &device) && device->wakeup.flags.valid;
}

bool acpi_bus_power_manageable(acpi_handle handle)
{
	acpi_device *device;
	return !acpi_bus_get_device(handle, &device) && device->flags.power_manageable;
}

int register_acpi_bus_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&acpi_bus_notify_list, nb);
}

void unregister_acpi_bus_notifier(notifier_block *nb)
{
	blocking_notifier_chain_unregister(&acpi_bus_notify_list, nb);
}

// A device whose parent is gone takes the parent's status; others read _STA again.
static void acpi_bus_check_device(acpi_handle handle)
{
	acpi_device *device;
	if (acpi_bus_get_device(handle, &device))
		return;
	if (device->parent && !device->parent->status.present)
		device->status = device->parent->status;
	else
		acpi_bus_get_status(device);
}

void acpi_bus_notify(acpi_handle handle, u32 type, void *data)
{
	blocking_notifier_call_chain(&acpi_bus_notify_list, type, handle);
	if (type == 0 || type == 1)
		acpi_bus_check_device(handle);
	acpi_device *device;
	if (!acpi_bus_get_device(handle, &device)) {
		acpi_driver *driver = device->driver;
		if (driver && driver->ops.notify && (driver->flags & ACPI_DRIVER_ALL_NOTIFY_EVENTS))
			driver->ops.notify(device, type);
	}
}

}  // extern "C"
