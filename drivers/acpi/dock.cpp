// Docking stations (an object with _DCK) and ejectable ATA and battery bays: a "dock" platform
// device each with its files, the devices that depend on it (their _EJD names it), and the dock
// and undock sequences run on the hot-plug queue when the firmware signals a bus check, a device
// check or an eject request, with callbacks for the dependents' drivers and "change" uevents.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/dock.h>
#include <quorv/acpi/osl.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kobject.h>
#include <quorv/moduleparam.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "acpi."

extern "C" {

bool immediate_undock = true;
module_param(immediate_undock, bool, 0644);

static ATOMIC_NOTIFIER_HEAD(dock_notifier_list);
LIST_HEAD(dock_stations);
int dock_station_count;

struct dock_data {
	acpi_handle handle;
	unsigned long event;
	dock_station *ds;
};

// The station's whole namespace path, for the messages; "?" when it cannot be read.
static void station_path(dock_station *ds, char *out, size_t size)
{
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	if (acpi_get_name(ds->handle, ACPI_FULL_PATHNAME, &buffer) == AE_OK && buffer.pointer)
		snprintf(out, size, "%s", static_cast<char *>(buffer.pointer));
	else
		snprintf(out, size, "?");
	kfree(buffer.pointer);
}

static bool has_method(acpi_handle handle, const char *name)
{
	acpi_handle tmp;
	return acpi_get_handle(handle, name, &tmp) == AE_OK;
}

static bool is_battery(acpi_handle handle)
{
	acpi_device_info *info = nullptr;
	if (acpi_get_object_info(handle, &info) != AE_OK)
		return false;
	bool battery = (info->valid & ACPI_VALID_HID) && info->hardware_id.string &&
		       !strcmp(info->hardware_id.string, "PNP0C0A");
	kfree(info);
	return battery;
}

static bool is_ata(acpi_handle handle)
{
	return has_method(handle, "_GTF") || has_method(handle, "_GTM") || has_method(handle, "_STM") ||
	       has_method(handle, "_SDD");
}

static bool is_ejectable_bay(acpi_handle handle)
{
	if (!has_method(handle, "_EJ0"))
		return false;
	acpi_handle parent;
	return is_battery(handle) || is_ata(handle) || (acpi_get_parent(handle, &parent) == AE_OK && is_ata(parent));
}

static bool is_present(dock_station *ds)
{
	unsigned long long sta;
	return acpi_evaluate_integer(ds->handle, "_STA", nullptr, &sta) == AE_OK && sta;
}

static bool is_busy(dock_station *ds)
{
	return (ds->flags & DOCK_DOCKING) || time_before(jiffies, ds->last_dock_time + HZ);
}

static bool has_acpi_device(acpi_handle handle)
{
	acpi_device *dev;
	return !acpi_bus_get_device(handle, &dev);
}

static dock_dependent_device *find_dependent(dock_station *ds, acpi_handle handle)
{
	dock_dependent_device *dd, *found = nullptr;
	spin_lock(&ds->dd_lock);
	list_for_each_entry(dd, &ds->dependent_devices, list) {
		if (dd->handle == handle) {
			found = dd;
			break;
		}
	}
	spin_unlock(&ds->dd_lock);
	return found;
}

static int add_dependent(dock_station *ds, acpi_handle handle)
{
	auto *dd = static_cast<dock_dependent_device *>(kzalloc(sizeof(dock_dependent_device), GFP_KERNEL));
	if (!dd)
		return -ENOMEM;
	dd->handle = handle;
	INIT_LIST_HEAD(&dd->list);
	INIT_LIST_HEAD(&dd->hotplug_list);
	spin_lock(&ds->dd_lock);
	list_add_tail(&dd->list, &ds->dependent_devices);
	spin_unlock(&ds->dd_lock);
	return 0;
}

static void free_dependents(dock_station *ds)
{
	dock_dependent_device *dd, *tmp;
	list_for_each_entry_safe(dd, tmp, &ds->dependent_devices, list) {
		list_del(&dd->list);
		kfree(dd);
	}
}

// A device belongs to the station when its _EJD, or failing that its parent's, names it.
static acpi_status find_dock_devices(acpi_handle handle, u32, void *context, void **)
{
	auto *ds = static_cast<dock_station *>(context);
	acpi_handle ejd;
	acpi_status status = acpi_bus_get_ejd(handle, &ejd);
	if (status != AE_OK) {
		acpi_handle parent;
		if (acpi_get_parent(handle, &parent) == AE_OK)
			status = acpi_bus_get_ejd(parent, &ejd);
	}
	if (status == AE_OK && ejd == ds->handle)
		add_dependent(ds, handle);
	return AE_OK;
}

static dock_station *station_of(device *dev)
{
	return *static_cast<dock_station **>(dev->platform_data);
}

static ssize_t docked_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", has_acpi_device(station_of(dev)->handle) ? 1u : 0u);
}

static ssize_t flags_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)station_of(dev)->flags);
}

static ssize_t uid_show(device *dev, device_attribute *, char *buf)
{
	unsigned long long uid;
	if (acpi_evaluate_integer(station_of(dev)->handle, "_UID", nullptr, &uid) != AE_OK)
		return 0;
	return sprintf(buf, "%llx\n", uid);
}

static ssize_t type_show(device *dev, device_attribute *, char *buf)
{
	u32 flags = station_of(dev)->flags;
	const char *type = (flags & DOCK_IS_DOCK) ? "dock_station"
			   : (flags & DOCK_IS_ATA) ? "ata_bay"
			   : (flags & DOCK_IS_BAT) ? "battery_bay"
						   : "unknown";
	return sprintf(buf, "%s\n", type);
}

static int handle_eject_request(dock_station *ds, u32 event);

static ssize_t undock_store(device *dev, device_attribute *, const char *, size_t count)
{
	if (!count)
		return -EINVAL;
	dock_station *ds = station_of(dev);
	ds->flags |= DOCK_UNDOCKING;
	int ret = handle_eject_request(ds, ACPI_NOTIFY_EJECT_REQUEST);
	return ret ? ret : (ssize_t)count;
}

static DEVICE_ATTR(docked, 0444, docked_show, nullptr);
static DEVICE_ATTR(undock, 0200, nullptr, undock_store);
static DEVICE_ATTR(uid, 0444, uid_show, nullptr);
static DEVICE_ATTR(flags, 0444, flags_show, nullptr);
static DEVICE_ATTR(type, 0444, type_show, nullptr);

static device_attribute *const dock_files[] = {&dev_attr_docked, &dev_attr_undock, &dev_attr_uid, &dev_attr_flags,
	&dev_attr_type};

static void remove_files(dock_station *ds, int count)
{
	for (int i = 0; i < count; i++)
		device_remove_file(&ds->dock_device->dev, dock_files[i]);
}

static void drop_station(dock_station *ds, int files)
{
	remove_files(ds, files);
	platform_device_unregister(ds->dock_device);
	free_dependents(ds);
	kfree(ds);
}

int dock_add(acpi_handle handle)
{
	auto *ds = static_cast<dock_station *>(kzalloc(sizeof(dock_station), GFP_KERNEL));
	if (!ds)
		return -ENOMEM;
	ds->handle = handle;
	ds->last_dock_time = jiffies - HZ;
	INIT_LIST_HEAD(&ds->dependent_devices);
	INIT_LIST_HEAD(&ds->hotplug_devices);
	INIT_LIST_HEAD(&ds->sibling);
	spin_lock_init(&ds->dd_lock);
	mutex_init(&ds->hp_lock);
	ATOMIC_INIT_NOTIFIER_HEAD(&dock_notifier_list);

	platform_device *pdev = platform_device_register_simple("dock", dock_station_count, nullptr, 0);
	if (IS_ERR(pdev)) {
		kfree(ds);
		return (int)PTR_ERR(pdev);
	}
	ds->dock_device = pdev;
	platform_device_add_data(pdev, &ds, sizeof(ds));
	pdev->dev.kobj.uevent_suppress = 0;

	if (has_method(handle, "_DCK"))
		ds->flags |= DOCK_IS_DOCK;
	if (is_ata(handle))
		ds->flags |= DOCK_IS_ATA;
	if (is_battery(handle))
		ds->flags |= DOCK_IS_BAT;

	for (int i = 0; i < 4; i++) {
		int ret = device_create_file(&pdev->dev, dock_files[i]);
		if (ret) {
			printk(KERN_ERR "Error %d adding sysfs file\n", ret);
			remove_files(ds, i);
			platform_device_unregister(pdev);
			kfree(ds);
			return ret;
		}
	}
	int ret = device_create_file(&pdev->dev, &dev_attr_type);
	if (ret)
		printk(KERN_ERR "Error %d adding sysfs file\n", ret);

	acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, find_dock_devices, ds, nullptr);
	// The station itself goes last: it is removed after everything that hangs on it.
	if (add_dependent(ds, handle)) {
		drop_station(ds, ret ? 4 : 5);
		return -ENOMEM;
	}
	list_add(&ds->sibling, &dock_stations);
	dock_station_count++;
	return 0;
}

// Dependents' callbacks first, then their ACPI devices made or removed.
static void hotplug_dock_devices(dock_station *ds, u32 event)
{
	mutex_lock(&ds->hp_lock);
	dock_dependent_device *dd;
	list_for_each_entry(dd, &ds->hotplug_devices, hotplug_list)
		if (dd->ops && dd->ops->handler)
			dd->ops->handler(dd->handle, event, dd->context);
	list_for_each_entry(dd, &ds->dependent_devices, list) {
		acpi_device *dev;
		if (event == ACPI_NOTIFY_EJECT_REQUEST) {
			if (!acpi_bus_get_device(dd->handle, &dev))
				acpi_bus_trim(dev, 1);
		} else if (acpi_bus_get_device(dd->handle, &dev)) {
			acpi_handle parent_handle;
			acpi_device *parent = nullptr;
			if (acpi_get_parent(dd->handle, &parent_handle) == AE_OK)
				acpi_bus_get_device(parent_handle, &parent);
			acpi_device *child;
			acpi_bus_add(&child, parent, dd->handle, ACPI_BUS_TYPE_DEVICE);
		}
	}
	mutex_unlock(&ds->hp_lock);
}

static void dock_callbacks_uevent(dock_station *ds, u32 event)
{
	dock_dependent_device *dd;
	list_for_each_entry(dd, &ds->hotplug_devices, hotplug_list)
		if (dd->ops && dd->ops->uevent)
			dd->ops->uevent(dd->handle, event, dd->context);
}

static void dock_event(dock_station *ds, u32 event, int kind)
{
	char text[] = "EVENT=undock";
	char dock_text[] = "EVENT=dock";
	char *envp[] = {kind == DOCK_EVENT ? dock_text : text, nullptr};
	if (kind == DOCK_EVENT)
		kobject_uevent_env(&ds->dock_device->dev.kobj, KOBJ_CHANGE, envp);
	dock_callbacks_uevent(ds, event);
	if (kind == UNDOCK_EVENT)
		kobject_uevent_env(&ds->dock_device->dev.kobj, KOBJ_CHANGE, envp);
}

// _DCK (1) docks, _DCK (0) undocks; a station without _DCK needs neither.
static void run_dck(dock_station *ds, int dock)
{
	char path[128];
	station_path(ds, path, sizeof(path));
	printk(KERN_INFO "ACPI: %s - %s\n", path, dock ? "docking" : "undocking");
	acpi_object arg = {};
	arg.type = ACPI_TYPE_INTEGER;
	arg.integer.value = (u64)dock;
	acpi_object_list args = {1, &arg};
	acpi_status status = acpi_evaluate_object(ds->handle, "_DCK", &args, nullptr);
	if (status != AE_OK && status != AE_NOT_FOUND) {
		char text[160];
		snprintf(text, sizeof(text), "%s - failed to execute _DCK\n", path);
		acpi_exception("dock", __LINE__, status, text);
	}
}

static void run_lck(acpi_handle handle, int lock)
{
	acpi_object arg = {};
	arg.type = ACPI_TYPE_INTEGER;
	arg.integer.value = (u64)lock;
	acpi_object_list args = {1, &arg};
	acpi_status status = acpi_evaluate_object(handle, "_LCK", &args, nullptr);
	if (status != AE_OK && status != AE_NOT_FOUND)
		printk(KERN_WARNING "ACPI: %s device failed\n", lock ? "Locking" : "Unlocking");
}

static int handle_eject_request(dock_station *ds, u32 event)
{
	if (is_busy(ds))
		return -EBUSY;
	// Told before anything goes, while the devices still exist.
	dock_event(ds, event, UNDOCK_EVENT);
	hotplug_dock_devices(ds, ACPI_NOTIFY_EJECT_REQUEST);
	run_dck(ds, 0);
	run_lck(ds->handle, 0);
	if (has_method(ds->handle, "_EJ0")) {
		acpi_object arg = {};
		arg.type = ACPI_TYPE_INTEGER;
		arg.integer.value = 1;
		acpi_object_list args = {1, &arg};
		acpi_evaluate_object(ds->handle, "_EJ0", &args, nullptr);
	}
	if (is_present(ds)) {
		printk(KERN_ERR "ACPI: Unable to undock!\n");
		return -EBUSY;
	}
	ds->flags &= ~DOCK_UNDOCKING;
	return 0;
}

static void dock_station_dock(dock_station *ds, u32 event)
{
	ds->flags |= DOCK_DOCKING;
	run_dck(ds, 1);
	if (!is_present(ds)) {
		printk(KERN_ERR "ACPI: Unable to dock!\n");
		ds->flags &= ~DOCK_DOCKING;
		ds->last_dock_time = jiffies;
		return;
	}
	atomic_notifier_call_chain(&dock_notifier_list, event, nullptr);
	hotplug_dock_devices(ds, event);
	ds->flags &= ~DOCK_DOCKING;
	ds->last_dock_time = jiffies;
	dock_event(ds, event, DOCK_EVENT);
	run_lck(ds->handle, 1);
}

void dock_notify(dock_station *ds, u32 event)
{
	bool surprise = false;
	// A device check on a station with _DCK is the firmware asking for an undock.
	if ((ds->flags & DOCK_IS_DOCK) && event == ACPI_NOTIFY_DEVICE_CHECK)
		event = ACPI_NOTIFY_EJECT_REQUEST;
	switch (event) {
	case ACPI_NOTIFY_BUS_CHECK:
	case ACPI_NOTIFY_DEVICE_CHECK:
		if (!is_busy(ds) && !has_acpi_device(ds->handle)) {
			dock_station_dock(ds, event);
			return;
		}
		if (is_present(ds) || is_busy(ds))
			return;
		surprise = true;
		event = ACPI_NOTIFY_EJECT_REQUEST;
		[[fallthrough]];
	case ACPI_NOTIFY_EJECT_REQUEST:
		ds->flags |= DOCK_UNDOCKING;
		if (surprise || (immediate_undock && !(ds->flags & DOCK_IS_ATA)))
			handle_eject_request(ds, event);
		else
			dock_event(ds, event, UNDOCK_EVENT);
		return;
	default:
		printk(KERN_ERR "ACPI: Unknown dock event %d\n", (int)event);
	}
}

static void acpi_dock_deferred_cb(void *context)
{
	auto *dd = static_cast<dock_data *>(context);
	dock_notify(dd->ds, (u32)dd->event);
	kfree(dd);
}

static int acpi_dock_notifier_call(notifier_block *, unsigned long event, void *data)
{
	if (event != ACPI_NOTIFY_BUS_CHECK && event != ACPI_NOTIFY_DEVICE_CHECK && event != ACPI_NOTIFY_EJECT_REQUEST)
		return 0;
	acpi_handle handle = data;
	dock_station *ds;
	list_for_each_entry(ds, &dock_stations, sibling) {
		if (ds->handle != handle)
			continue;
		auto *dd = static_cast<dock_data *>(kmalloc(sizeof(dock_data), GFP_KERNEL));
		if (!dd)
			return 0;
		*dd = {handle, event, ds};
		if (acpi_os_hotplug_execute(acpi_dock_deferred_cb, dd) != AE_OK)
			kfree(dd);
		break;
	}
	return 0;
}

static notifier_block dock_acpi_notifier = {.notifier_call = acpi_dock_notifier_call};

static acpi_status find_dock(acpi_handle handle, u32, void *, void **)
{
	if (has_method(handle, "_DCK") && dock_add(handle) == 0)
		return AE_CTRL_TERMINATE;
	return AE_OK;
}

static acpi_status find_bay(acpi_handle handle, u32, void *, void **)
{
	if (is_ejectable_bay(handle) && !has_method(handle, "_DCK"))
		dock_add(handle);
	return AE_OK;
}

int is_dock_device(acpi_handle handle)
{
	if (!dock_station_count)
		return 0;
	if (has_method(handle, "_DCK"))
		return 1;
	dock_station *ds;
	list_for_each_entry(ds, &dock_stations, sibling)
		if (find_dependent(ds, handle))
			return 1;
	return 0;
}
EXPORT_SYMBOL(is_dock_device);

int register_hotplug_dock_device(acpi_handle handle, const acpi_dock_ops *ops, void *context)
{
	if (!dock_station_count)
		return -ENODEV;
	int ret = -EINVAL;
	dock_station *ds;
	list_for_each_entry(ds, &dock_stations, sibling) {
		dock_dependent_device *dd = find_dependent(ds, handle);
		if (!dd)
			continue;
		dd->ops = ops;
		dd->context = context;
		mutex_lock(&ds->hp_lock);
		list_add_tail(&dd->hotplug_list, &ds->hotplug_devices);
		mutex_unlock(&ds->hp_lock);
		ret = 0;
	}
	return ret;
}
EXPORT_SYMBOL(register_hotplug_dock_device);

void unregister_hotplug_dock_device(acpi_handle handle)
{
	dock_station *ds;
	list_for_each_entry(ds, &dock_stations, sibling) {
		dock_dependent_device *dd = find_dependent(ds, handle);
		if (!dd)
			continue;
		mutex_lock(&ds->hp_lock);
		list_del_init(&dd->hotplug_list);
		mutex_unlock(&ds->hp_lock);
	}
}
EXPORT_SYMBOL(unregister_hotplug_dock_device);

int register_dock_notifier(notifier_block *nb)
{
	if (!dock_station_count)
		return -ENODEV;
	return atomic_notifier_chain_register(&dock_notifier_list, nb);
}
EXPORT_SYMBOL(register_dock_notifier);

void unregister_dock_notifier(notifier_block *nb)
{
	if (dock_station_count)
		atomic_notifier_chain_unregister(&dock_notifier_list, nb);
}
EXPORT_SYMBOL(unregister_dock_notifier);

int dock_init(void)
{
	if (acpi_disabled)
		return 0;
	acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, find_dock, nullptr, nullptr);
	acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, find_bay, nullptr, nullptr);
	if (!dock_station_count) {
		printk(KERN_INFO "ACPI: No dock devices found.\n");
		return 0;
	}
	register_acpi_bus_notifier(&dock_acpi_notifier);
	printk(KERN_INFO "ACPI: %s: %d docks/bays found\n", "ACPI Dock Station Driver", dock_station_count);
	return 0;
}

void dock_exit(void)
{
	unregister_acpi_bus_notifier(&dock_acpi_notifier);
	dock_station *ds, *tmp;
	list_for_each_entry_safe(ds, tmp, &dock_stations, sibling) {
		list_del(&ds->sibling);
		drop_station(ds, 5);
	}
	dock_station_count = 0;
}

subsys_initcall(dock_init);

}  // extern "C"
