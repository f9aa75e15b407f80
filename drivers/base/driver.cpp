// Drivers: registration with their bus, their directory's files, references and walks over the
// devices bound to them.
#include "base.h"

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

namespace {

device *next_device(klist_iter *i)
{
	klist_node *n = klist_next(i);
	return n ? to_device_private_driver(n)->device : nullptr;
}

int driver_add_groups(device_driver *drv, const attribute_group **groups)
{
	if (!groups)
		return 0;
	for (int i = 0; groups[i]; i++) {
		int error = sysfs_create_group(&drv->p->kobj, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(&drv->p->kobj, groups[i]);
			return error;
		}
	}
	return 0;
}

void driver_remove_groups(device_driver *drv, const attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(&drv->p->kobj, groups[i]);
}

}  // namespace

extern "C" {

int driver_for_each_device(device_driver *drv, device *start, void *data, int (*fn)(device *, void *))
{
	if (!drv)
		return -EINVAL;
	klist_iter i;
	int error = 0;
	klist_iter_init_node(&drv->p->klist_devices, &i, (start && start->p) ? &start->p->knode_driver : nullptr);
	while (device *dev = next_device(&i)) {
		error = fn(dev, data);
		if (error)
			break;
	}
	klist_iter_exit(&i);
	return error;
}
EXPORT_SYMBOL(driver_for_each_device);

device *driver_find_device(device_driver *drv, device *start, void *data, int (*match)(device *, void *))
{
	if (!drv)
		return nullptr;
	klist_iter i;
	device *found = nullptr;
	klist_iter_init_node(&drv->p->klist_devices, &i, (start && start->p) ? &start->p->knode_driver : nullptr);
	while (device *dev = next_device(&i)) {
		if (match(dev, data) && get_device(dev)) {
			found = dev;
			break;
		}
	}
	klist_iter_exit(&i);
	return found;
}
EXPORT_SYMBOL(driver_find_device);

int driver_create_file(device_driver *drv, driver_attribute *attr)
{
	if (!drv)
		return -EINVAL;
	return sysfs_create_file(&drv->p->kobj, &attr->attr);
}

void driver_remove_file(device_driver *drv, driver_attribute *attr)
{
	if (drv)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

int driver_add_kobj(device_driver *drv, kobject *kobj, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *name = kvasprintf(GFP_KERNEL, fmt, args);
	va_end(args);
	if (!name)
		return -ENOMEM;
	int error = kobject_add(kobj, &drv->p->kobj, "%s", name);
	kfree(name);
	return error;
}
EXPORT_SYMBOL(driver_add_kobj);

device_driver *get_driver(device_driver *drv)
{
	if (drv) {
		kobject *kobj = kobject_get(&drv->p->kobj);
		return kobj ? to_driver(kobj)->driver : nullptr;
	}
	return nullptr;
}

void put_driver(device_driver *drv)
{
	kobject_put(&drv->p->kobj);
}

int driver_register(device_driver *drv)
{
	BUG_ON(!drv->bus->p);

	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		printk(KERN_WARNING "Driver '%s' needs updating - please use bus_type methods\n", drv->name);

	device_driver *other = driver_find(drv->name, drv->bus);
	if (other) {
		put_driver(other);
		printk(KERN_ERR "Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}

	int ret = bus_add_driver(drv);
	if (ret)
		return ret;
	ret = driver_add_groups(drv, drv->groups);
	if (ret)
		bus_remove_driver(drv);
	return ret;
}

void driver_unregister(device_driver *drv)
{
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	driver_remove_groups(drv, drv->groups);
	bus_remove_driver(drv);
}

device_driver *driver_find(const char *name, bus_type *bus)
{
	kobject *k = kset_find_obj(bus->p->drivers_kset, name);
	if (k)
		return to_driver(k)->driver;
	return nullptr;
}

}  // extern "C"
