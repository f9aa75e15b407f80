// Devices of other buses (PCI functions, bridges, root buses) bound to the namespace objects
// that describe them: each bus registers a glue record, every device added is offered to it
// through the device model's platform hooks, and the binding is kept in the device, on the
// namespace node and as the sysfs links "firmware_node" and "physical_node".
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sysfs.h>

#include "internal.h"

extern "C" {

static LIST_HEAD(bus_type_list);
static DECLARE_RWSEM(bus_type_sem);

int register_acpi_bus_type(struct acpi_bus_type *type)
{
	if (acpi_disabled)
		return -ENODEV;
	if (!type || !type->bus || !type->find_device)
		return -ENODEV;
	down_write(&bus_type_sem);
	list_add_tail(&type->list, &bus_type_list);
	up_write(&bus_type_sem);
	printk(KERN_INFO "ACPI: bus type %s registered\n", type->bus->name);
	return 0;
}

int unregister_acpi_bus_type(struct acpi_bus_type *type)
{
	if (acpi_disabled)
		return 0;
	if (!type)
		return -ENODEV;
	down_write(&bus_type_sem);
	list_del_init(&type->list);
	up_write(&bus_type_sem);
	printk(KERN_INFO "ACPI: ACPI bus type %s unregistered\n", type->bus->name);
	return 0;
}

static struct acpi_bus_type *acpi_get_bus_type(bus_type *type)
{
	struct acpi_bus_type *tmp, *ret = nullptr;
	down_read(&bus_type_sem);
	list_for_each_entry(tmp, &bus_type_list, list)
		if (tmp->bus == type) {
			ret = tmp;
			break;
		}
	up_read(&bus_type_sem);
	return ret;
}

static int acpi_find_bridge_device(device *dev, acpi_handle *handle)
{
	int ret = -ENODEV;
	struct acpi_bus_type *tmp;
	down_read(&bus_type_sem);
	list_for_each_entry(tmp, &bus_type_list, list)
		if (tmp->find_bridge && !tmp->find_bridge(dev, handle)) {
			ret = 0;
			break;
		}
	up_read(&bus_type_sem);
	return ret;
}

// The last direct child Device whose _ADR (0 without one) equals address.
acpi_handle acpi_get_child(acpi_handle parent, u64 address)
{
	if (!parent)
		return nullptr;
	acpi_handle child = nullptr, found = nullptr;
	while (acpi_get_next_object(ACPI_TYPE_DEVICE, parent, child, &child) == AE_OK) {
		unsigned long long addr = 0;
		acpi_evaluate_integer(child, "_ADR", nullptr, &addr);
		if (addr == address)
			found = child;
	}
	return found;
}

static void acpi_glue_data_handler(acpi_handle, void *) {}

device *acpi_get_physical_device(acpi_handle handle)
{
	device *dev;
	if (acpi_get_data(handle, acpi_glue_data_handler, reinterpret_cast<void **>(&dev)) == AE_OK)
		return get_device(dev);
	return nullptr;
}

static int acpi_bind_one(device *dev, acpi_handle handle)
{
	if (dev->archdata.acpi_handle) {
		dev_warn(dev, "Drivers changed 'acpi_handle'\n");
		return -EINVAL;
	}
	get_device(dev);
	if (acpi_attach_data(handle, acpi_glue_data_handler, dev) != AE_OK) {
		put_device(dev);
		return -EINVAL;
	}
	dev->archdata.acpi_handle = handle;
	acpi_device *acpi_dev;
	if (!acpi_bus_get_device(handle, &acpi_dev)) {
		sysfs_create_link(&dev->kobj, &acpi_dev->dev.kobj, "firmware_node");
		sysfs_create_link(&acpi_dev->dev.kobj, &dev->kobj, "physical_node");
		if (acpi_dev->wakeup.flags.valid) {
			dev->power.can_wakeup = 1;
			dev->power.should_wakeup = acpi_dev->wakeup.state.enabled;
		}
	}
	return 0;
}

static int acpi_unbind_one(device *dev)
{
	if (!dev->archdata.acpi_handle)
		return 0;
	device *bound = acpi_get_physical_device(dev->archdata.acpi_handle);
	if (bound != dev) {
		if (bound)
			put_device(bound);
		dev_err(dev, "Oops, 'acpi_handle' corrupt\n");
		return 0;
	}
	put_device(bound);  // the lookup's reference
	acpi_device *acpi_dev;
	if (!acpi_bus_get_device(dev->archdata.acpi_handle, &acpi_dev)) {
		sysfs_remove_link(&dev->kobj, "firmware_node");
		sysfs_remove_link(&acpi_dev->dev.kobj, "physical_node");
	}
	acpi_detach_data(dev->archdata.acpi_handle, acpi_glue_data_handler);
	dev->archdata.acpi_handle = nullptr;
	put_device(dev);
	return 0;
}

static int acpi_platform_notify(device *dev)
{
	acpi_handle handle = nullptr;
	int ret;
	if (dev->bus && dev->parent) {
		struct acpi_bus_type *type = acpi_get_bus_type(dev->bus);
		ret = type ? type->find_device(dev, &handle) : -EINVAL;
	} else {
		ret = acpi_find_bridge_device(dev, &handle);
	}
	if (!ret && handle)
		acpi_bind_one(dev, handle);
	return ret;
}

static int acpi_platform_notify_remove(device *dev)
{
	acpi_unbind_one(dev);
	return 0;
}

int init_acpi_device_notify(void)
{
	if (platform_notify || platform_notify_remove) {
		printk(KERN_ERR "ACPI: Can't use platform_notify\n");
		return 0;
	}
	platform_notify = acpi_platform_notify;
	platform_notify_remove = acpi_platform_notify_remove;
	return 0;
}

}  // extern "C"
