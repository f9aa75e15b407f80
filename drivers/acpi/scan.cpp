// The namespace scan: an acpi_device for every present Device, Processor, Thermal Zone and
// Power Resource (and the fixed buttons), named after its first id ("PNP0A03:00"), on the bus
// "acpi" with "path", "hid", "modalias" and "eject" files and uevents, bound to ACPI drivers
// by id; removal and eject.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/acpi/video.h>
#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "internal.h"

extern "C" {

// Turns namespace objects into devices of the driver model and takes them away again.
// acpi_scan_init registers the bus and walks the namespace; acpi_bus_check_add decides for each
// object whether to add it, and acpi_add_single_object fills in parent, ids, power and wake-up
// data before registering it, at which point the driver core may match and probe a driver. Removal
// runs bottom up through acpi_bus_trim. Handles lead back to their acpi_device through attached
// data, so that must be in place while a device is in use.
acpi_device *acpi_root;
// Guards acpi_bus_id_list, the children lists and acpi_wakeup_device_list; power.cpp also holds it
// while it changes a device's wake-up arming.
DEFINE_MUTEX(acpi_device_lock);

// One entry per distinct first id. instance_no is the number last given out; removal does not
// lower it, so a device added later gets a fresh name.
struct acpi_device_bus_id {
	char bus_id[15];
	unsigned int instance_no;
	list_head node;
};
static LIST_HEAD(acpi_bus_id_list);

// Empty on purpose: its address is the key under which a handle's acpi_device is attached and
// detached.
void acpi_bus_data_handler(acpi_handle, void *) {}

// The first id is the primary one, since acpi_device_set_id adds the _HID before the compatible
// ids. The string belongs to the device and must not be freed.
const char *acpi_device_hid(acpi_device *device)
{
	if (list_empty(&device->pnp.ids))
		return "";
	return list_first_entry(&device->pnp.ids, acpi_hardware_id, list)->id;
}

// "acpi:" and each id followed by a colon; -EINVAL when it does not fit size.
static int create_modalias(acpi_device *device, char *modalias, int size)
{
	if (list_empty(&device->pnp.ids))
		return 0;
	int len = snprintf(modalias, size, "acpi:");
	size -= len;
	acpi_hardware_id *id;
	list_for_each_entry(id, &device->pnp.ids, list) {
		// For PNP0A03 and size 1024, the prefix leaves len 5 and size 1019, and the id with its
		// colon adds 8, giving "acpi:PNP0A03:" with len 13. snprintf returns the length it wanted,
		// so count equal to size already means a cut string.
		int count = snprintf(&modalias[len], size, "%s:", id->id);
		if (count < 0 || count >= size)
			return -EINVAL;
		len += count;
		size -= count;
	}
	modalias[len] = 0;
	return len;
}

static ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	int len = create_modalias(to_acpi_device(dev), buf, 1024);
	// An alias that is empty or does not fit reads as an empty file.
	if (len <= 0)
		return 0;
	buf[len++] = '\n';
	return len;
}
static DEVICE_ATTR(modalias, 0444, modalias_show, nullptr);

static ssize_t hid_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", acpi_device_hid(to_acpi_device(dev)));
}
static DEVICE_ATTR(hid, 0444, hid_show, nullptr);

static ssize_t path_show(device *dev, device_attribute *, char *buf)
{
	acpi_device *device = to_acpi_device(dev);
	acpi_buffer path = {ACPI_ALLOCATE_BUFFER, nullptr};
	if (acpi_get_name(device->handle, ACPI_FULL_PATHNAME, &path) != AE_OK)
		return 0;
	int result = sprintf(buf, "%s\n", static_cast<char *>(path.pointer));
	// ACPI_ALLOCATE_BUFFER makes the interpreter allocate the path, and the caller frees it.
	kfree(path.pointer);
	return result;
}
static DEVICE_ATTR(path, 0444, path_show, nullptr);

static void acpi_bus_hot_remove_device(void *context);

static ssize_t eject_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	acpi_device *device = to_acpi_device(dev);
	// Only the first character counts, so "1" with a trailing newline is accepted.
	if (!count || buf[0] != '1')
		return -EINVAL;
	acpi_object_type type;
	if (!device->driver || acpi_get_type(device->handle, &type) != AE_OK || !device->flags.ejectable)
		return -ENODEV;
	// Deferred because the removal deletes the very file being written. The handle is passed
	// rather than the device, which may be gone by the time the work runs and is looked up again
	// there.
	acpi_os_hotplug_execute(acpi_bus_hot_remove_device, device->handle);
	return (ssize_t)count;
}
static DEVICE_ATTR(eject, 0200, nullptr, eject_store);

// Tests that the name exists below handle; it may be any named object, not just a method, and
// nothing is evaluated.
static bool has_method(acpi_handle handle, const char *name)
{
	acpi_handle tmp;
	return acpi_get_handle(handle, name, &tmp) == AE_OK;
}

// Each file is tried only if the ones before it succeeded. A failure is logged and the device
// stays registered. Fixed buttons have no handle and so get neither "path" nor "eject".
static void acpi_device_setup_files(acpi_device *dev)
{
	int result = 0;
	if (dev->handle)
		result = device_create_file(&dev->dev, &dev_attr_path);
	if (!result)
		result = device_create_file(&dev->dev, &dev_attr_hid);
	if (!result && !list_empty(&dev->pnp.ids))
		result = device_create_file(&dev->dev, &dev_attr_modalias);
	if (!result && dev->handle && has_method(dev->handle, "_EJ0"))
		result = device_create_file(&dev->dev, &dev_attr_eject);
	if (result)
		printk(KERN_ERR "ACPI: Error creating sysfs interface for device %s\n", dev_name(&dev->dev));
}

// The conditions mirror those in acpi_device_setup_files and must change together with them.
static void acpi_device_remove_files(acpi_device *dev)
{
	if (dev->handle && has_method(dev->handle, "_EJ0"))
		device_remove_file(&dev->dev, &dev_attr_eject);
	if (!list_empty(&dev->pnp.ids))
		device_remove_file(&dev->dev, &dev_attr_modalias);
	device_remove_file(&dev->dev, &dev_attr_hid);
	if (dev->handle)
		device_remove_file(&dev->dev, &dev_attr_path);
}

// Frees the entries without unlinking them, so the list is unusable afterwards; call it only when
// the device itself is about to be freed.
static void acpi_free_ids(acpi_device *device)
{
	acpi_hardware_id *id, *tmp;
	list_for_each_entry_safe(id, tmp, &device->pnp.ids, list) {
		kfree(id->id);
		kfree(id);
	}
	kfree(device->pnp.unique_id);
}

// Run by the driver core when the last reference is dropped; from registration on, this is how a
// device's memory is given back.
static void acpi_device_release(device *dev)
{
	acpi_device *device = to_acpi_device(dev);
	acpi_free_ids(device);
	kfree(device);
}

// Copies dev_id, so the caller may free its own string. The order of calls matters: the first id
// names the device, and all of them appear in this order in the modalias.
static void acpi_add_id(acpi_device *device, const char *dev_id)
{
	acpi_hardware_id *id = static_cast<acpi_hardware_id *>(kmalloc(sizeof(*id), GFP_KERNEL));
	if (!id)
		return;
	id->id = static_cast<char *>(kmalloc(strlen(dev_id) + 1, GFP_KERNEL));
	if (!id->id) {
		kfree(id);
		return;
	}
	strcpy(id->id, dev_id);
	list_add_tail(&id->list, &device->pnp.ids);
}

// Driver binding.

int acpi_match_device_ids(acpi_device *device, const acpi_device_id *ids)
{
	// A device that is not present matches nothing, so no driver binds to it.
	if (!device->status.present)
		return -ENODEV;
	// The table must end with an empty id. Any id of the device may match, not only the first.
	for (const acpi_device_id *id = ids; id->id[0]; id++) {
		acpi_hardware_id *hwid;
		list_for_each_entry(hwid, &device->pnp.ids, list)
			if (!strcmp(id->id, hwid->id))
				return 0;
	}
	return -ENOENT;
}

static int acpi_bus_match(device *dev, device_driver *drv)
{
	// The bus expects nonzero for a match, while acpi_match_device_ids returns 0 for one.
	return !acpi_match_device_ids(to_acpi_device(dev), to_acpi_driver(drv)->ids);
}

static int acpi_device_uevent(device *dev, kobj_uevent_env *env)
{
	acpi_device *device = to_acpi_device(dev);
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	// Written over the variable's terminator.
	int len = create_modalias(device, &env->buf[env->buflen - 1], (int)sizeof(env->buf) - env->buflen);
	if (len >= (int)sizeof(env->buf) - env->buflen)
		return -ENOMEM;
	if (len < 0)
		return len;
	// buflen already counts the overwritten terminator, so only len is added. In an empty buffer
	// "MODALIAS=" gives buflen 10, the alias starts at index 9, and "acpi:PNP0A03:" adds 13 for a
	// total of 23, terminator included.
	env->buflen += len;
	return 0;
}

static void acpi_device_notify(acpi_handle, u32 event, void *data)
{
	acpi_device *device = static_cast<acpi_device *>(data);
	// The driver pointer is valid here because probe sets it before installing the handler and
	// acpi_device_remove clears it only after taking the handler away.
	device->driver->ops.notify(device, event);
}

static u32 acpi_device_fixed_event(void *data)
{
	// Fixed events arrive in interrupt context, where a driver's notify must not sleep, so the
	// call is queued.
	acpi_os_execute(OSL_NOTIFY_HANDLER, [](void *d) {
		acpi_device *device = static_cast<acpi_device *>(d);
		device->driver->ops.notify(device, ACPI_FIXED_HARDWARE_EVENT);
	}, data);
	return 0;
}

static int acpi_device_install_notify_handler(acpi_device *device)
{
	acpi_status status;
	// Fixed buttons have no namespace object to be notified on; their events come from the fixed
	// hardware instead.
	if (device->device_type == ACPI_BUS_TYPE_POWER_BUTTON)
		status = acpi_install_fixed_event_handler(ACPI_EVENT_POWER_BUTTON, acpi_device_fixed_event, device);
	else if (device->device_type == ACPI_BUS_TYPE_SLEEP_BUTTON)
		status = acpi_install_fixed_event_handler(ACPI_EVENT_SLEEP_BUTTON, acpi_device_fixed_event, device);
	else
		status = acpi_install_notify_handler(device->handle, ACPI_DEVICE_NOTIFY, acpi_device_notify, device);
	return status == AE_OK ? 0 : -EINVAL;
}

static void acpi_device_remove_notify_handler(acpi_device *device)
{
	if (device->device_type == ACPI_BUS_TYPE_POWER_BUTTON)
		acpi_remove_fixed_event_handler(ACPI_EVENT_POWER_BUTTON, acpi_device_fixed_event);
	else if (device->device_type == ACPI_BUS_TYPE_SLEEP_BUTTON)
		acpi_remove_fixed_event_handler(ACPI_EVENT_SLEEP_BUTTON, acpi_device_fixed_event);
	else
		acpi_remove_notify_handler(device->handle, ACPI_DEVICE_NOTIFY, acpi_device_notify);
}

// Having no driver or no start callback counts as success. A failed start is undone through the
// driver's own remove.
static int acpi_start_single_object(acpi_device *device)
{
	acpi_driver *driver = device->driver;
	if (!driver || !driver->ops.start)
		return 0;
	int result = driver->ops.start(device);
	if (result && driver->ops.remove)
		driver->ops.remove(device, ACPI_BUS_REMOVAL_NORMAL);
	return result;
}

static int acpi_device_probe(device *dev)
{
	acpi_device *device = to_acpi_device(dev);
	acpi_driver *driver = to_acpi_driver(dev->driver);
	if (!driver->ops.add)
		return -ENOSYS;
	int result = driver->ops.add(device);
	if (result) {
		// acpi_device_remove will not run for a failed add, so the pointers are cleared here.
		device->driver = nullptr;
		device->driver_data = nullptr;
		return result;
	}
	// Must be set before the start and the handler installation below, which both reach the driver
	// through this field.
	device->driver = driver;
	// Set only when the scan was asked to add and start in one go; otherwise the start waits for
	// acpi_bus_start.
	if (device->bus_ops.acpi_op_start)
		acpi_start_single_object(device);
	if (driver->ops.notify && acpi_device_install_notify_handler(device)) {
		if (driver->ops.remove)
			driver->ops.remove(device, device->removal_type);
		return -EINVAL;
	}
	// Keeps the device alive while a driver is bound; acpi_device_remove drops this reference.
	get_device(dev);
	return 0;
}

static int acpi_device_remove(device *dev)
{
	acpi_device *device = to_acpi_device(dev);
	acpi_driver *driver = device->driver;
	if (driver) {
		// The handler goes first so that no new notification reaches a driver that is being taken
		// down.
		if (driver->ops.notify)
			acpi_device_remove_notify_handler(device);
		if (driver->ops.remove)
			driver->ops.remove(device, device->removal_type);
	}
	device->driver = nullptr;
	device->driver_data = nullptr;
	put_device(dev);
	return 0;
}

static int acpi_device_suspend(device *dev, pm_message_t state)
{
	acpi_device *device = to_acpi_device(dev);
	acpi_driver *driver = device->driver;
	// A device without a driver or without the callback must not hold up the system's suspend, so
	// that returns 0.
	return driver && driver->ops.suspend ? driver->ops.suspend(device, state) : 0;
}

static int acpi_device_resume(device *dev)
{
	acpi_device *device = to_acpi_device(dev);
	acpi_driver *driver = device->driver;
	return driver && driver->ops.resume ? driver->ops.resume(device) : 0;
}

bus_type acpi_bus_type = {
	.name = "acpi",
	.match = acpi_bus_match,
	.uevent = acpi_device_uevent,
	.probe = acpi_device_probe,
	.remove = acpi_device_remove,
	.suspend = acpi_device_suspend,
	.resume = acpi_device_resume,
};

int acpi_bus_register_driver(acpi_driver *driver)
{
	if (acpi_disabled)
		return -ENODEV;
	driver->drv.name = driver->name;
	driver->drv.bus = &acpi_bus_type;
	driver->drv.owner = driver->owner;
	// Can probe devices already on the bus before it returns, so the driver must be ready for use
	// by then.
	return driver_register(&driver->drv);
}

void acpi_bus_unregister_driver(acpi_driver *driver) { driver_unregister(&driver->drv); }

// Registration.

static int acpi_device_register(acpi_device *device)
{
	// Allocated before the lock is taken; it is freed again if the id already has an entry.
	acpi_device_bus_id *new_bus_id =
		static_cast<acpi_device_bus_id *>(kzalloc(sizeof(*new_bus_id), GFP_KERNEL));
	if (!new_bus_id) {
		printk(KERN_ERR "ACPI: Memory allocation error\n");
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&device->children);
	INIT_LIST_HEAD(&device->node);
	// acpi_device_unregister deletes this node whether or not the device joined the wake-up list;
	// an initialised node makes that harmless.
	INIT_LIST_HEAD(&device->wakeup_list);
	const char *hid = acpi_device_hid(device);
	mutex_lock(&acpi_device_lock);
	acpi_device_bus_id *acpi_device_bus_id = nullptr, *pos;
	list_for_each_entry(pos, &acpi_bus_id_list, node) {
		if (!strcmp(pos->bus_id, hid)) {
			acpi_device_bus_id = pos;
			pos->instance_no++;
			kfree(new_bus_id);
			break;
		}
	}
	if (!acpi_device_bus_id) {
		acpi_device_bus_id = new_bus_id;
		strlcpy(acpi_device_bus_id->bus_id, hid, sizeof(acpi_device_bus_id->bus_id));
		acpi_device_bus_id->instance_no = 0;
		list_add_tail(&acpi_device_bus_id->node, &acpi_bus_id_list);
	}
	// The number is hexadecimal with at least two digits: the first PNP0A03 is "PNP0A03:00", the
	// second "PNP0A03:01" and the eleventh "PNP0A03:0a".
	dev_set_name(&device->dev, "%s:%02x", acpi_device_bus_id->bus_id, acpi_device_bus_id->instance_no);
	if (device->parent)
		list_add_tail(&device->node, &device->parent->children);
	if (device->wakeup.flags.valid)
		list_add_tail(&device->wakeup_list, &acpi_wakeup_device_list);
	mutex_unlock(&acpi_device_lock);

	if (device->parent)
		device->dev.parent = &device->parent->dev;
	device->dev.bus = &acpi_bus_type;
	device->dev.release = acpi_device_release;
	// A matching driver may be probed inside this call, so name, parent, bus, release and list
	// links are all set before it.
	int result = device_register(&device->dev);
	if (result) {
		printk(KERN_ERR "%s %s: Error registering device\n", dev_driver_string(&device->dev),
			dev_name(&device->dev));
		mutex_lock(&acpi_device_lock);
		if (device->parent)
			list_del(&device->node);
		list_del(&device->wakeup_list);
		mutex_unlock(&acpi_device_lock);
		return result;
	}
	acpi_device_setup_files(device);
	device->removal_type = ACPI_BUS_REMOVAL_NORMAL;
	return 0;
}

static void acpi_device_unregister(acpi_device *device)
{
	mutex_lock(&acpi_device_lock);
	if (device->parent)
		list_del(&device->node);
	list_del(&device->wakeup_list);
	mutex_unlock(&acpi_device_lock);
	// From here on acpi_bus_get_device no longer finds this device by its handle.
	acpi_detach_data(device->handle, acpi_bus_data_handler);
	acpi_device_remove_files(device);
	// May drop the last reference and free the device, so nothing may touch it afterwards.
	device_unregister(&device->dev);
}

// Sets the short firmware name, which is separate from the numbered name that acpi_device_register
// gives the device in sysfs.
static void acpi_device_get_busid(acpi_device *device)
{
	if (!device->parent) {
		strcpy(device->pnp.bus_id, "ACPI");
		return;
	}
	if (device->device_type == ACPI_BUS_TYPE_POWER_BUTTON) {
		strcpy(device->pnp.bus_id, "PWRF");
		return;
	}
	if (device->device_type == ACPI_BUS_TYPE_SLEEP_BUTTON) {
		strcpy(device->pnp.bus_id, "SLPF");
		return;
	}
	// A single ACPI name is exactly four characters, plus the terminator.
	char name[5];
	acpi_buffer buffer = {sizeof(name), name};
	if (acpi_get_name(device->handle, ACPI_SINGLE_NAME, &buffer) != AE_OK) {
		strcpy(device->pnp.bus_id, "?");
		return;
	}
	// Trailing underscores go from the fourth and third characters only.
	for (int i = 3; i > 1; i--) {
		// "EC__" becomes "EC" and "_SB_" becomes "_SB"; the first other character ends the loop,
		// so an underscore inside a name stays.
		if (name[i] == '_')
			name[i] = 0;
		else
			break;
	}
	strlcpy(device->pnp.bus_id, name, sizeof(device->pnp.bus_id));
}

// A drive bay is something ejectable with an ATA method on itself or on its parent. If the parent
// lookup fails, parent stays null and only the object itself is checked.
static bool is_drive_bay(acpi_handle handle)
{
	if (!has_method(handle, "_EJ0"))
		return false;
	static const char *const methods[] = {"_GTF", "_GTM", "_STM", "_SDD"};
	acpi_handle parent = nullptr;
	acpi_get_parent(handle, &parent);
	for (const char *m : methods)
		if (has_method(handle, m) || (parent && has_method(parent, m)))
			return true;
	return false;
}

// Builds the id list that names the device and that drivers match against. Needs parent and
// acpi_root to be settled, because the root and the devices directly below it get fixed ids
// without asking the firmware.
static void acpi_device_set_id(acpi_device *device)
{
	INIT_LIST_HEAD(&device->pnp.ids);
	switch (device->device_type) {
	case ACPI_BUS_TYPE_DEVICE:
		if (!device->parent) {
			acpi_add_id(device, "QRVSYSTM");
			break;
		}
		if (device->parent == acpi_root) {
			acpi_add_id(device, "QRVSYBUS");
			strcpy(device->pnp.device_name, "System Bus");
			strcpy(device->pnp.device_class, "system_bus");
			break;
		}
		{
			acpi_device_info *info;
			if (acpi_get_object_info(device->handle, &info) != AE_OK) {
				printk(KERN_ERR "ACPI: %s: Error reading device info\n", "acpi_device_set_id");
				break;
			}
			// The _HID goes in first so that acpi_device_hid returns it; compatible ids follow in
			// firmware order.
			if (info->valid & ACPI_VALID_HID)
				acpi_add_id(device, info->hardware_id.string);
			if (info->valid & ACPI_VALID_CID)
				for (u32 i = 0; i < info->compatible_id_list.count; i++)
					acpi_add_id(device, info->compatible_id_list.ids[i].string);
			if (info->valid & ACPI_VALID_ADR) {
				device->pnp.bus_address = (unsigned long)info->address;
				device->flags.bus_address = 1;
			}
			if (info->valid & ACPI_VALID_UID) {
				device->pnp.unique_id = static_cast<char *>(kmalloc(info->unique_id.length, GFP_KERNEL));
				if (device->pnp.unique_id)
					strcpy(device->pnp.unique_id, info->unique_id.string);
			}
			// The ids and the unique id were copied above, so nothing points into info any more.
			kfree(info);
		}
		// At most one of these is added, after the firmware's own ids. For a device with neither
		// _HID nor _CID it becomes the first id and so names the device, as in "QRVVIDEO:00".
		if (acpi_is_video_device(device))
			acpi_add_id(device, "QRVVIDEO");
		else if (is_drive_bay(device->handle))
			acpi_add_id(device, "QRVIOBAY");
		else if (has_method(device->handle, "_DCK"))
			acpi_add_id(device, "QRVDOCK");
		break;
	case ACPI_BUS_TYPE_POWER:
		acpi_add_id(device, "QRVPOWER");
		break;
	case ACPI_BUS_TYPE_PROCESSOR:
		acpi_add_id(device, "QRVCPU");
		break;
	case ACPI_BUS_TYPE_THERMAL:
		acpi_add_id(device, "QRVTHERM");
		break;
	case ACPI_BUS_TYPE_POWER_BUTTON:
		acpi_add_id(device, "QRVPWRBN");
		break;
	case ACPI_BUS_TYPE_SLEEP_BUTTON:
		acpi_add_id(device, "QRVSLPBN");
		break;
	}
	// Reached for objects that offered no id at all; they are named "device:00", "device:01" and
	// so on.
	if (list_empty(&device->pnp.ids))
		acpi_add_id(device, "device");
}

// Records only which objects exist. power_manageable and wake_capable then decide whether
// acpi_add_single_object collects the power and wake-up details.
static void acpi_bus_get_flags(acpi_device *device)
{
	acpi_handle h = device->handle;
	device->flags.dynamic_status = has_method(h, "_STA");
	device->flags.removable = has_method(h, "_RMV");
	device->flags.ejectable = has_method(h, "_EJD") || has_method(h, "_EJ0");
	device->flags.lockable = has_method(h, "_LCK");
	device->flags.power_manageable = has_method(h, "_PS0") || has_method(h, "_PR0");
	device->flags.wake_capable = has_method(h, "_PRW");
}

static void acpi_bus_get_power_flags(acpi_device *device)
{
	device->power.flags.explicit_get = has_method(device->handle, "_PSC");
	device->power.flags.inrush_current = has_method(device->handle, "_IRC");
	for (int i = ACPI_STATE_D0; i <= ACPI_STATE_D3; i++) {
		acpi_device_power_state *ps = &device->power.states[i];
		// For i = 2 this is "_PR2", the resources D2 needs; changing the third character below
		// turns it into "_PS2", the method that enters D2.
		char object_name[5] = {'_', 'P', 'R', (char)('0' + i), 0};
		acpi_evaluate_reference(device->handle, object_name, nullptr, &ps->resources);
		// A state without _PRx simply has no resources. Either a resource list or a _PSx method
		// makes the state usable.
		if (ps->resources.count) {
			device->power.flags.power_resources = 1;
			ps->flags.valid = 1;
		}
		object_name[2] = 'S';
		if (has_method(device->handle, object_name)) {
			ps->flags.explicit_set = 1;
			ps->flags.valid = 1;
		}
		// -1 stands for not known.
		ps->power = -1;
		ps->latency = -1;
	}
	// D0 and D3 count as valid even with no objects behind them. This has to follow the loop,
	// which resets power to -1 for each state.
	device->power.states[ACPI_STATE_D0].flags.valid = 1;
	device->power.states[ACPI_STATE_D0].power = 100;
	device->power.states[ACPI_STATE_D3].flags.valid = 1;
	device->power.states[ACPI_STATE_D3].power = 0;
	device->power.state = ACPI_STATE_UNKNOWN;
}

// _PRW: {GPE number or {GPE device, number}, sleep state, power resources...}.
static acpi_status extract_prw(acpi_object *package, acpi_device *device)
{
	// Also keeps the subtraction of 2 further down from wrapping below zero.
	if (package->package.count < 2)
		return AE_BAD_PARAMETER;
	acpi_object *element = &package->package.elements[0];
	if (element->type == ACPI_TYPE_PACKAGE) {
		acpi_object *obj = element->package.elements;
		if (element->package.count != 2 || obj[0].type != ACPI_TYPE_LOCAL_REFERENCE ||
		    obj[1].type != ACPI_TYPE_INTEGER)
			return AE_BAD_DATA;
		device->wakeup.gpe_device = obj[0].reference.handle;
		device->wakeup.gpe_number = obj[1].integer.value;
	} else if (element->type == ACPI_TYPE_INTEGER) {
		device->wakeup.gpe_number = element->integer.value;
	} else {
		return AE_BAD_DATA;
	}
	element = &package->package.elements[1];
	if (element->type != ACPI_TYPE_INTEGER)
		return AE_BAD_DATA;
	device->wakeup.sleep_state = element->integer.value;
	// The handles array is fixed in size, so a longer list is refused before anything is stored in
	// it.
	if (package->package.count - 2 > ACPI_MAX_HANDLES)
		return AE_NO_MEMORY;
	// A package {0x18, 3, ref} has count 3, so one resource is read, from element 2. The count is
	// set before the elements are checked, and the caller resets it to 0 if one turns out bad.
	device->wakeup.resources.count = package->package.count - 2;
	for (u32 i = 0; i < device->wakeup.resources.count; i++) {
		element = &package->package.elements[i + 2];
		if (element->type != ACPI_TYPE_LOCAL_REFERENCE)
			return AE_BAD_DATA;
		device->wakeup.resources.handles[i] = element->reference.handle;
	}
	return AE_OK;
}

static const acpi_device_id button_device_ids[] = {{"PNP0C0D", 0}, {"PNP0C0C", 0}, {"PNP0C0E", 0}, {"", 0}};

static void acpi_bus_get_wakeup_device_flags(acpi_device *device)
{
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(device->handle, "_PRW", nullptr, &buffer);
	if (status != AE_OK) {
		acpi_exception("scan", __LINE__, status, "Evaluating _PRW");
		device->flags.wake_capable = 0;
		return;
	}
	acpi_object *package = static_cast<acpi_object *>(buffer.pointer);
	status = package && package->type == ACPI_TYPE_PACKAGE ? extract_prw(package, device) : AE_BAD_PARAMETER;
	// extract_prw copied the numbers and handles, so the package can go whether or not it was
	// good.
	kfree(buffer.pointer);
	if (status != AE_OK) {
		acpi_exception("scan", __LINE__, status, "Extracting _PRW package");
		device->flags.wake_capable = 0;
		device->wakeup.resources.count = 0;
		return;
	}
	// Must be set before the call below, which clears it again if disarming fails; the device then
	// stays off the wake-up list.
	device->wakeup.flags.valid = 1;
	device->wakeup.prepare_count = 0;
	acpi_device_sleep_wake(device, 0, 0, 0);
	// The lid and the buttons wake the machine by their nature.
	bool present = device->status.present;
	// acpi_match_device_ids refuses absent devices, but the ids matter here whatever the status,
	// so presence is forced for the check and then restored.
	device->status.present = 1;
	if (!acpi_match_device_ids(device, button_device_ids))
		device->wakeup.flags.run_wake = 1;
	device->status.present = present;
}

// Creates, fills in and registers one device. On success *child points to it; on failure
// everything is freed and *child is left alone. A null handle means a fixed button.
static int acpi_add_single_object(acpi_device **child, acpi_handle handle, int type, unsigned long long sta,
	bool add, bool start)
{
	acpi_device *device = static_cast<acpi_device *>(kzalloc(sizeof(*device), GFP_KERNEL));
	if (!device) {
		printk(KERN_ERR "ACPI: Memory allocation error\n");
		return -ENOMEM;
	}
	device->device_type = type;
	device->handle = handle;
	acpi_set_device_status(device, sta);
	device->bus_ops.acpi_op_add = add;
	device->bus_ops.acpi_op_start = start;
	// Fixed buttons have no place in the namespace, so they hang directly under the root.
	if (!handle) {
		device->parent = acpi_root;
	} else {
		acpi_handle h = handle;
		for (;;) {
			acpi_handle parent;
			acpi_status status = acpi_get_parent(h, &parent);
			// Only the namespace root has no parent; its device keeps a null parent and becomes
			// acpi_root below.
			if (status == AE_NULL_ENTRY)
				break;
			if (status != AE_OK) {
				device->parent = acpi_root;
				break;
			}
			// Takes the nearest ancestor that has an acpi_device, climbing past those that have
			// none.
			if (!acpi_bus_get_device(parent, &device->parent))
				break;
			h = parent;
		}
	}
	// The root exists before its children are named after it.
	if (!device->parent)
		acpi_root = device;
	acpi_device_get_busid(device);
	if (handle)
		acpi_bus_get_flags(device);
	// Comes after the flags and before the wake-up step, which compares the ids with the button
	// table.
	acpi_device_set_id(device);
	if (device->flags.power_manageable)
		acpi_bus_get_power_flags(device);
	if (device->flags.wake_capable)
		acpi_bus_get_wakeup_device_flags(device);
	if (device->flags.performance_manageable)
		device->performance.state = ACPI_STATE_UNKNOWN;
	int result = 0;
	if (handle && acpi_attach_data(handle, acpi_bus_data_handler, device) != AE_OK) {
		printk(KERN_ERR "ACPI: Error attaching device data\n");
		result = -ENODEV;
	}
	// The current D-state is read through the object, so only once it is attached: left
	// unknown, no child could be given any state (none may be above its parent's).
	if (!result && device->flags.power_manageable) {
		int state;
		acpi_bus_get_power(handle, &state);
	}
	if (!result)
		result = acpi_device_register(device);
	if (result) {
		if (handle)
			acpi_detach_data(handle, acpi_bus_data_handler);
		acpi_free_ids(device);
		// acpi_root was set before the device was complete, so a failure must take it back or it
		// would point to freed memory.
		if (acpi_root == device)
			acpi_root = nullptr;
		kfree(device);
		return result;
	}
	// A child with a bus address is offered to its parent (PCI glue binds it).
	if (device->flags.bus_address && device->parent && device->parent->ops.bind)
		device->parent->ops.bind(device);
	*child = device;
	return 0;
}

// Carries the scan's mode through the walk. first receives the first device handled without
// failure, which tells acpi_bus_scan whether it found anything.
struct scan_context {
	bool add;
	bool start;
	acpi_device *first;
};

// Called for each object of a walk. AE_OK lets the walk go on into the object's children, while
// AE_CTRL_DEPTH skips everything below it but continues with its siblings.
static acpi_status acpi_bus_check_add(acpi_handle handle, u32, void *context, void **)
{
	scan_context *ctx = static_cast<scan_context *>(context);
	acpi_object_type acpi_type;
	if (acpi_get_type(handle, &acpi_type) != AE_OK)
		return AE_OK;
	int type;
	// Thermal zones and power resources are not asked for _STA here and keep this default.
	unsigned long long sta = ACPI_STA_DEFAULT;
	switch (acpi_type) {
	case ACPI_TYPE_ANY:  // the namespace root
	case ACPI_TYPE_DEVICE:
		type = ACPI_BUS_TYPE_DEVICE;
		if (acpi_bus_get_status_handle(handle, &sta) != AE_OK)
			return AE_OK;
		break;
	case ACPI_TYPE_PROCESSOR:
		type = ACPI_BUS_TYPE_PROCESSOR;
		if (acpi_bus_get_status_handle(handle, &sta) != AE_OK)
			return AE_OK;
		break;
	case ACPI_TYPE_THERMAL:
		type = ACPI_BUS_TYPE_THERMAL;
		break;
	case ACPI_TYPE_POWER:
		type = ACPI_BUS_TYPE_POWER;
		break;
	default:
		return AE_OK;
	}
	// A device that is not present but functioning is still added so that its children are found,
	// though no driver will match it. With both bits clear its whole subtree is skipped.
	if (!(sta & (ACPI_STA_DEVICE_PRESENT | ACPI_STA_DEVICE_FUNCTIONING)))
		return AE_CTRL_DEPTH;
	acpi_device *device = nullptr;
	// A device from an earlier scan is reused, so scanning the same subtree again does not create
	// duplicates.
	acpi_bus_get_device(handle, &device);
	if (ctx->add && !device)
		acpi_add_single_object(&device, handle, type, sta, ctx->add, ctx->start);
	if (!device)
		return AE_CTRL_DEPTH;
	// When adding and starting together the probe has already done the start, so this runs only
	// for a start pass of its own.
	if (ctx->start && !ctx->add && acpi_start_single_object(device))
		return AE_CTRL_DEPTH;
	if (!ctx->first)
		ctx->first = device;
	return AE_OK;
}

static int acpi_bus_scan(acpi_handle handle, bool add, bool start, acpi_device **child)
{
	scan_context ctx = {add, start, nullptr};
	// The walk visits only what lies below handle, so the top object is handled first, by hand; if
	// it is skipped, its subtree is not walked.
	if (acpi_bus_check_add(handle, 0, &ctx, nullptr) == AE_OK)
		acpi_walk_namespace(ACPI_TYPE_ANY, handle, ACPI_UINT32_MAX, acpi_bus_check_add, &ctx, nullptr);
	if (child)
		*child = ctx.first;
	return ctx.first ? 0 : -ENODEV;
}

// Adds the subtree without starting it; the caller follows with acpi_bus_start. The second and
// fourth arguments are ignored, as parent and type are worked out from the namespace.
int acpi_bus_add(acpi_device **child, acpi_device *, acpi_handle handle, int)
{
	return acpi_bus_scan(handle, true, false, child) ? -ENODEV : 0;
}

int acpi_bus_start(acpi_device *device)
{
	if (!device)
		return -EINVAL;
	// With add false no devices are created; the ones already there are started. A failed start
	// below the top only skips that device's subtree and is not reported.
	return acpi_bus_scan(device->handle, false, true, nullptr);
}

static int acpi_bus_remove(acpi_device *dev, int rmdevice)
{
	if (!dev)
		return -EINVAL;
	// Set before the driver is released, because acpi_device_remove passes it on to the driver.
	dev->removal_type = ACPI_BUS_REMOVAL_EJECT;
	device_release_driver(&dev->dev);
	// Without rmdevice only the driver is unbound and the device stays registered.
	if (!rmdevice)
		return 0;
	// The parent's unbind needs the device intact, so it runs before the unregistration.
	if (dev->flags.bus_address && dev->parent && dev->parent->ops.unbind)
		dev->parent->ops.unbind(dev);
	acpi_device_unregister(dev);
	return 0;
}

// Depth first: each object goes after its descendants.
static int trim_children(acpi_handle handle)
{
	acpi_handle child = nullptr;
	// A null child asks for the first one and each handle then leads to the next. Handles belong
	// to the namespace, so they outlive the acpi_device removed in the loop.
	while (acpi_get_next_object(ACPI_TYPE_ANY, handle, child, &child) == AE_OK) {
		int result = trim_children(child);
		if (result)
			return result;
		acpi_device *dev;
		if (!acpi_bus_get_device(child, &dev)) {
			result = acpi_bus_remove(dev, 1);
			if (result)
				return result;
		}
	}
	return 0;
}

int acpi_bus_trim(acpi_device *start, int rmdevice)
{
	if (!start)
		return -EINVAL;
	// Descendants are removed completely whatever rmdevice says; it applies only to start itself.
	// An error below stops the trim and leaves start in place.
	int result = start->handle ? trim_children(start->handle) : 0;
	if (!result)
		result = acpi_bus_remove(start, rmdevice);
	return result;
}

// _EJD holds the path, as a string, of the device whose ejection takes this one along. The path is
// resolved from the namespace root and the handle stored in *ejd.
acpi_status acpi_bus_get_ejd(acpi_handle handle, acpi_handle *ejd)
{
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(handle, "_EJD", nullptr, &buffer);
	acpi_object *obj = static_cast<acpi_object *>(buffer.pointer);
	if (status == AE_OK && (!obj || obj->type != ACPI_TYPE_STRING))
		status = AE_BAD_DATA;
	if (status == AE_OK)
		status = acpi_get_handle(ACPI_ROOT_OBJECT, obj->string.pointer, ejd);
	// Freed only after the lookup, since obj points into this buffer.
	kfree(buffer.pointer);
	return status;
}

static void acpi_bus_hot_remove_device(void *context)
{
	acpi_handle handle = context;
	acpi_device *device;
	if (acpi_bus_get_device(handle, &device))
		return;
	// Read now because the trim may free the device; after it only the handle is used.
	bool lockable = device->flags.lockable;
	if (acpi_bus_trim(device, 1)) {
		printk(KERN_ERR "ACPI: Removing device failed\n");
		return;
	}
	// Power goes off first, then the lock is released with _LCK(0), and last _EJ0(1) ejects. A
	// missing _PS3 is normal and not reported.
	acpi_status status = acpi_evaluate_object(handle, "_PS3", nullptr, nullptr);
	if (status != AE_OK && status != AE_NOT_FOUND)
		printk(KERN_WARNING "ACPI: Power-off device failed\n");
	acpi_object arg;
	arg.integer.type = ACPI_TYPE_INTEGER;
	acpi_object_list args = {1, &arg};
	if (lockable) {
		arg.integer.value = 0;
		acpi_evaluate_object(handle, "_LCK", &args, nullptr);
	}
	arg.integer.value = 1;
	if (acpi_evaluate_object(handle, "_EJ0", &args, nullptr) != AE_OK)
		printk(KERN_WARNING "ACPI: Eject device failed\n");
}

int acpi_scan_init(void)
{
	if (bus_register(&acpi_bus_type))
		printk(KERN_ERR "ACPI: Could not register bus type\n");
	// The first device of a scan from the root is the root's own, so this stores the same pointer
	// that acpi_add_single_object already set.
	int result = acpi_bus_scan(ACPI_ROOT_OBJECT, true, true, &acpi_root);
	if (result)
		return result;
	acpi_device *button;
	// A clear flag means the button is fixed hardware without a namespace object, so the walk
	// cannot have found it and it is added here with a null handle.
	if (!(acpi_gbl_FADT.flags & ACPI_FADT_POWER_BUTTON))
		result = acpi_add_single_object(&button, nullptr, ACPI_BUS_TYPE_POWER_BUTTON, ACPI_STA_DEFAULT, true, true);
	if (!(acpi_gbl_FADT.flags & ACPI_FADT_SLEEP_BUTTON))
		result = acpi_add_single_object(&button, nullptr, ACPI_BUS_TYPE_SLEEP_BUTTON, ACPI_STA_DEFAULT, true, true);
	if (result)
		acpi_device_unregister(acpi_root);
	return result;
}

}  // extern "C"
