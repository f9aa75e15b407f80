// ACPI power resources as devices use them: each resource keeps the devices that hold it on;
// _ON runs for each holder's request and _OFF when the last holder lets go. Devices move
// between D-states through their _PRx lists, and wake-up is armed through their _PRW resources
// and _DSW (or _PSW).
#include <quorv/acpi/acpi_bus.h>
#include <quorv/errno.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include <asm/irqflags.h>

#include "internal.h"
#include "power.h"
#include "sleep.h"

extern "C" {

// Switches ACPI power resources on and off for their holders and uses that to move devices between
// D-states and arm wake-up. Every on or off request first finds the acpi_power_resource in
// driver_data, whose reference list, guarded by resource_lock, says who holds the resource.
// acpi_power_transition takes and drops such references from the lists of two D-states, while the
// wake-up pair does so for the _PRW resources under acpi_device_lock, with prepare_count letting
// only the outermost enable and disable touch hardware.
int acpi_power_get_state(acpi_handle handle, int *state)
{
	if (!handle || !state)
		return -EINVAL;
	unsigned long long sta = 0;
	if (acpi_evaluate_integer(handle, "_STA", nullptr, &sta) != AE_OK)
		return -ENODEV;
	*state = (sta & 1) ? ACPI_POWER_RESOURCE_STATE_ON : ACPI_POWER_RESOURCE_STATE_OFF;
	return 0;
}

// Stops at the first resource that is not on, so ON comes back only when the whole list is on: for
// {on, off, on} the third is not asked and the answer is off.
static int acpi_power_get_list_state(const acpi_handle_list *list, int *state)
{
	// An empty list counts as off: it says nothing about the device.
	*state = ACPI_POWER_RESOURCE_STATE_OFF;
	for (u32 i = 0; i < list->count; i++) {
		int result = acpi_power_get_state(list->handles[i], state);
		if (result)
			return result;
		if (*state != ACPI_POWER_RESOURCE_STATE_ON)
			break;
	}
	return 0;
}

// The record is in driver_data only while the "power" driver is bound to the object; before that,
// or after its removal, callers get -ENODEV.
static int acpi_power_get_context(acpi_handle handle, acpi_power_resource **resource)
{
	acpi_device *device = nullptr;
	int result = acpi_bus_get_device(handle, &device);
	if (result) {
		printk(KERN_WARNING "ACPI: Getting context [%p]\n", handle);
		return result;
	}
	*resource = static_cast<acpi_power_resource *>(device->driver_data);
	return *resource ? 0 : -ENODEV;
}

int acpi_power_on(acpi_handle handle, acpi_device *dev)
{
	acpi_power_resource *resource = nullptr;
	int result = acpi_power_get_context(handle, &resource);
	if (result)
		return result;
	mutex_lock(&resource->resource_lock);
	bool held = false;
	acpi_power_reference *ref;
	list_for_each_entry(ref, &resource->reference, node) {
		// One reference per device handle, however often the device asks, so a single
		// acpi_power_off_device undoes repeated requests.
		if (dev->handle == ref->device->handle) {
			held = true;
			break;
		}
	}
	if (!held) {
		// GFP_KERNEL may sleep, which is not allowed while interrupts are off.
		ref = static_cast<acpi_power_reference *>(
			kmalloc(sizeof(acpi_power_reference), irqs_disabled() ? GFP_ATOMIC : GFP_KERNEL));
		if (!ref) {
			mutex_unlock(&resource->resource_lock);
			return -ENOMEM;
		}
		list_add_tail(&ref->node, &resource->reference);
		ref->device = dev;
	}
	mutex_unlock(&resource->resource_lock);
	// Evaluated even when the device already held the resource, so the call also turns on again a
	// resource that lost power behind the list's back; acpi_power_resume relies on this.
	if (acpi_evaluate_object(resource->device->handle, "_ON", nullptr, nullptr) != AE_OK)
		return -ENODEV;
	resource->device->power.state = ACPI_STATE_D0;
	return 0;
}

int acpi_power_off_device(acpi_handle handle, acpi_device *dev)
{
	acpi_power_resource *resource = nullptr;
	int result = acpi_power_get_context(handle, &resource);
	if (result)
		return result;
	mutex_lock(&resource->resource_lock);
	acpi_power_reference *ref, *tmp;
	list_for_each_entry_safe(ref, tmp, &resource->reference, node) {
		if (dev->handle == ref->device->handle) {
			list_del(&ref->node);
			kfree(ref);
			// acpi_power_on adds at most one entry per handle, so the search can end here.
			break;
		}
	}
	// Taken after the removal: with holders A and B, A letting go leaves B on the list and _OFF
	// does not run.
	bool held = !list_empty(&resource->reference);
	mutex_unlock(&resource->resource_lock);
	if (held)
		return 0;
	if (acpi_evaluate_object(resource->device->handle, "_OFF", nullptr, nullptr) != AE_OK)
		return -ENODEV;
	resource->device->power.state = ACPI_STATE_D3;
	return 0;
}

// Passes count integers to method and drops its return value; count must not exceed the three
// slots of args.
static acpi_status eval_with_integers(acpi_handle handle, const char *method, const u64 *values, u32 count)
{
	acpi_object args[3] = {};
	for (u32 i = 0; i < count; i++) {
		args[i].type = ACPI_TYPE_INTEGER;
		args[i].integer.value = values[i];
	}
	acpi_object_list list = {count, args};
	return acpi_evaluate_object(handle, method, &list, nullptr);
}

// Tries _DSW with all three values and falls back to _PSW, which takes only enable, when _DSW does
// not exist. Having neither method counts as success. Any other failure clears wakeup.flags.valid,
// after which the enable and disable calls below refuse the device with -EINVAL.
int acpi_device_sleep_wake(acpi_device *dev, int enable, int sleep_state, int dev_state)
{
	const u64 dsw[3] = {(u64)enable, (u64)sleep_state, (u64)dev_state};
	acpi_status status = eval_with_integers(dev->handle, "_DSW", dsw, 3);
	if (status == AE_OK)
		return 0;
	if (status == AE_NOT_FOUND) {
		const u64 psw = (u64)enable;
		status = eval_with_integers(dev->handle, "_PSW", &psw, 1);
		if (status == AE_OK || status == AE_NOT_FOUND)
			return 0;
		printk(KERN_ERR "ACPI: _PSW execution failed\n");
	} else {
		printk(KERN_ERR "ACPI: _DSW execution failed\n");
	}
	dev->wakeup.flags.valid = 0;
	return -ENODEV;
}

int acpi_enable_wakeup_device_power(acpi_device *dev, int sleep_state)
{
	if (!dev || !dev->wakeup.flags.valid)
		return -EINVAL;
	int err = 0;
	mutex_lock(&acpi_device_lock);
	// Only the step from 0 to 1 does the work; a nested enable just raises the count and returns
	// 0.
	if (dev->wakeup.prepare_count++ > 0)
		goto out;
	for (u32 i = 0; i < dev->wakeup.resources.count; i++) {
		if (acpi_power_on(dev->wakeup.resources.handles[i], dev)) {
			printk(KERN_ERR "ACPI: Transition power state\n");
			dev->wakeup.flags.valid = 0;
			dev->wakeup.prepare_count = 0;
			err = -ENODEV;
			goto out;
		}
	}
	// The resources must be on before the device is told to arm, since they are what its wake-up
	// logic needs.
	err = acpi_device_sleep_wake(dev, 1, sleep_state, ACPI_STATE_D3);
	if (err)
		dev->wakeup.prepare_count = 0;
out:
	mutex_unlock(&acpi_device_lock);
	return err;
}

int acpi_disable_wakeup_device_power(acpi_device *dev)
{
	if (!dev || !dev->wakeup.flags.valid)
		return -EINVAL;
	int err = 0;
	mutex_lock(&acpi_device_lock);
	// With two enables outstanding the first disable goes from 2 to 1 and leaves wake-up armed;
	// the second reaches 0 and goes on.
	if (--dev->wakeup.prepare_count > 0)
		goto out;
	// A disable without its enable still disarms.
	if (dev->wakeup.prepare_count < 0)
		dev->wakeup.prepare_count = 0;
	// The reverse of enabling: disarm first, then let go of the resources.
	err = acpi_device_sleep_wake(dev, 0, 0, 0);
	if (err)
		goto out;
	for (u32 i = 0; i < dev->wakeup.resources.count; i++) {
		if (acpi_power_off_device(dev->wakeup.resources.handles[i], dev)) {
			printk(KERN_ERR "ACPI: Transition power state\n");
			dev->wakeup.flags.valid = 0;
			err = -ENODEV;
			goto out;
		}
	}
out:
	mutex_unlock(&acpi_device_lock);
	return err;
}

int acpi_power_get_inferred_state(acpi_device *device)
{
	if (!device)
		return -EINVAL;
	// Stays unknown if a resource below cannot be read and the function returns early.
	device->power.state = ACPI_STATE_UNKNOWN;
	// The lowest-numbered state whose resources are all on wins; states without a list are
	// skipped, and with no match the device is taken to be in D3.
	for (int i = ACPI_STATE_D0; i < ACPI_STATE_D3; i++) {
		const acpi_handle_list *list = &device->power.states[i].resources;
		if (list->count < 1)
			continue;
		int list_state;
		int result = acpi_power_get_list_state(list, &list_state);
		if (result)
			return result;
		if (list_state == ACPI_POWER_RESOURCE_STATE_ON) {
			device->power.state = i;
			return 0;
		}
	}
	device->power.state = ACPI_STATE_D3;
	return 0;
}

static bool in_list(const acpi_handle_list *list, acpi_handle handle)
{
	for (u32 i = 0; i < list->count; i++)
		if (list->handles[i] == handle)
			return true;
	return false;
}

int acpi_power_transition(acpi_device *device, int state)
{
	if (!device || state < ACPI_STATE_D0 || state > ACPI_STATE_D3)
		return -EINVAL;
	// The current state indexes power.states below, so an unknown one is refused.
	if (device->power.state < ACPI_STATE_D0 || device->power.state > ACPI_STATE_D3)
		return -ENODEV;
	const acpi_handle_list *cl = &device->power.states[device->power.state].resources;
	const acpi_handle_list *tl = &device->power.states[state].resources;
	int result = 0;
	// What the target needs goes on first; what both states share keeps this device's
	// reference, so it never goes off between.
	for (u32 i = 0; i < tl->count && !result; i++)
		result = acpi_power_on(tl->handles[i], device);
	if (!result && device->power.state != state)
		for (u32 i = 0; i < cl->count && !result; i++)
			if (!in_list(tl, cl->handles[i]))
				result = acpi_power_off_device(cl->handles[i], device);
	// Example: D0 needs {A, B} and D2 needs {B}. Going from D0 to D2 requests B, then releases
	// only A. After a failure part of the lists may have switched, so the state is unknown and
	// further transitions return -ENODEV until it is set again.
	device->power.state = result ? ACPI_STATE_UNKNOWN : state;
	return result;
}

}  // extern "C"
