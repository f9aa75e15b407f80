// Buses: their /sys/bus directories and files, the bus notifier chain, the bus's device and
// driver lists, and walks and searches over them.
#include "base.h"

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

extern "C" {
// Ties devices and drivers to a bus. bus_register builds the bus record with its directories,
// klists and control files, and bus_add_device and bus_add_driver then enter members. While
// drivers_autoprobe is set, a new device is offered to the drivers and a new driver to the
// devices; the sysfs files let user space start the same steps by hand. Each member holds a
// reference on the bus until it is removed. buses_init has to run before the first bus_register,
// which places the new bus in the set it creates.
kset *bus_kset;
}

namespace {

inline bus_attribute *to_bus_attr(attribute *a) { return container_of(a, bus_attribute, attr); }
inline driver_attribute *to_drv_attr(attribute *a) { return container_of(a, driver_attribute, attr); }

ssize_t drv_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	// Sysfs passes only the generic kobject and attribute, so the driver and its typed attribute
	// are recovered from the structures around them. A file without a show reads as -EIO.
	driver_attribute *drv_attr = to_drv_attr(attr);
	if (!drv_attr->show)
		return -EIO;
	return drv_attr->show(to_driver(kobj)->driver, buf);
}

ssize_t drv_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	driver_attribute *drv_attr = to_drv_attr(attr);
	if (!drv_attr->store)
		return -EIO;
	return drv_attr->store(to_driver(kobj)->driver, buf, count);
}

const sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

void driver_release(kobject *kobj)
{
	kfree(to_driver(kobj));
}

kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
	.default_attrs = nullptr,
};

// A missing show or store of a bus file gives 0.
ssize_t bus_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	bus_attribute *bus_attr = to_bus_attr(attr);
	if (!bus_attr->show)
		return 0;
	return bus_attr->show(to_bus(kobj)->bus, buf);
}

ssize_t bus_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	bus_attribute *bus_attr = to_bus_attr(attr);
	if (!bus_attr->store)
		return 0;
	return bus_attr->store(to_bus(kobj)->bus, buf, count);
}

const sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

kobj_type bus_ktype = {
	.release = nullptr,
	.sysfs_ops = &bus_sysfs_ops,
	.default_attrs = nullptr,
};

// Lets only the buses themselves send events through the "bus" set. Other objects that reach it by
// way of a parent, such as a bus's "devices" directory, are dropped.
int bus_uevent_filter(kset *, kobject *kobj) { return kobj->ktype == &bus_ktype; }

const kset_uevent_ops bus_uevent_ops = {
	.filter = bus_uevent_filter,
	.name = nullptr,
	.uevent = nullptr,
};

// Passes null through, so callers can test the result instead of checking the bus first. Each
// non-null result needs a bus_put.
bus_type *bus_get(bus_type *bus)
{
	if (bus) {
		kset_get(&bus->p->subsys);
		return bus;
	}
	return nullptr;
}

void bus_put(bus_type *bus)
{
	if (bus)
		kset_put(&bus->p->subsys);
}

// The "uevent" files of bus and driver directories: a known action is sent, anything else ignored.
ssize_t bus_uevent_store(bus_type *bus, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_action_type(buf, count, &action) == 0)
		kobject_uevent(&bus->p->subsys.kobj, action);
	return count;
}

ssize_t driver_uevent_store(device_driver *drv, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_action_type(buf, count, &action) == 0)
		kobject_uevent(&drv->p->kobj, action);
	return count;
}

bus_attribute bus_attr_uevent = {
	.attr = {.name = "uevent", .owner = nullptr, .mode = 0200},
	.show = nullptr,
	.store = bus_uevent_store,
};

driver_attribute driver_attr_uevent = {
	.attr = {.name = "uevent", .owner = nullptr, .mode = 0200},
	.show = nullptr,
	.store = driver_uevent_store,
};

// Shared by bus_rescan_devices and "drivers_probe": offer an unbound device to the drivers.
int bus_rescan_devices_helper(device *dev, void *)
{
	int ret = 0;
	if (!dev->driver) {
		// The parent's semaphore is taken before device_attach takes the device's own. Keep this
		// order, parent then child, wherever both are held.
		if (dev->parent)
			down(&dev->parent->sem);
		ret = device_attach(dev);
		if (dev->parent)
			up(&dev->parent->sem);
	}
	// device_attach gives 1 for bound, 0 for no fitting driver and a negative error. The 1 has to
	// become 0 because bus_for_each_dev stops at any nonzero result.
	return ret < 0 ? ret : 0;
}

ssize_t store_drivers_probe(bus_type *bus, const char *buf, size_t count)
{
	device *dev = bus_find_device_by_name(bus, nullptr, buf);
	if (!dev)
		return -ENODEV;
	ssize_t ret = count;
	// Finding no driver is no error here: the write succeeds, and only a negative result turns
	// into -EINVAL.
	if (bus_rescan_devices_helper(dev, nullptr) != 0)
		ret = -EINVAL;
	put_device(dev);
	return ret;
}

ssize_t show_drivers_autoprobe(bus_type *bus, char *buf)
{
	return sprintf(buf, "%d\n", bus->p->drivers_autoprobe);
}

ssize_t store_drivers_autoprobe(bus_type *bus, const char *buf, size_t count)
{
	// Only the first character counts: "0" and "01" switch probing off, while "1", "on" or an
	// empty write switch it on.
	bus->p->drivers_autoprobe = !(count > 0 && buf[0] == '0');
	return count;
}

bus_attribute bus_attr_drivers_probe = {
	.attr = {.name = "drivers_probe", .owner = nullptr, .mode = 0200},
	.show = nullptr,
	.store = store_drivers_probe,
};

bus_attribute bus_attr_drivers_autoprobe = {
	.attr = {.name = "drivers_autoprobe", .owner = nullptr, .mode = 0644},
	.show = show_drivers_autoprobe,
	.store = store_drivers_autoprobe,
};

int add_probe_files(bus_type *bus)
{
	int retval = bus_create_file(bus, &bus_attr_drivers_probe);
	if (retval)
		return retval;
	retval = bus_create_file(bus, &bus_attr_drivers_autoprobe);
	if (retval)
		bus_remove_file(bus, &bus_attr_drivers_probe);
	return retval;
}

void remove_probe_files(bus_type *bus)
{
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
}

int bus_add_attrs(bus_type *bus)
{
	if (!bus->bus_attrs)
		return 0;
	// The array ends at the entry without a name. If entry 2 fails, i is 2 and the inner loop
	// removes entries 1 and 0, so either all files exist or none.
	for (int i = 0; bus->bus_attrs[i].attr.name; i++) {
		int error = bus_create_file(bus, &bus->bus_attrs[i]);
		if (error) {
			while (--i >= 0)
				bus_remove_file(bus, &bus->bus_attrs[i]);
			return error;
		}
	}
	return 0;
}

void bus_remove_attrs(bus_type *bus)
{
	if (!bus->bus_attrs)
		return;
	for (int i = 0; bus->bus_attrs[i].attr.name; i++)
		bus_remove_file(bus, &bus->bus_attrs[i]);
}

// Membership of the bus's device list holds a reference on the device, so a walk never stands on a
// freed one. The driver list has no such hooks, which is why bus_remove_driver has to wait for
// walkers.
void klist_devices_get(klist_node *n) { get_device(to_device_private_bus(n)->device); }
void klist_devices_put(klist_node *n) { put_device(to_device_private_bus(n)->device); }

device *next_device(klist_iter *i)
{
	klist_node *n = klist_next(i);
	return n ? to_device_private_bus(n)->device : nullptr;
}

device_driver *next_driver(klist_iter *i)
{
	klist_node *n = klist_next(i);
	return n ? container_of(n, driver_private, knode_bus)->driver : nullptr;
}

// sysfs_streq ignores a trailing newline, so a name written with echo still matches.
int match_name(device *dev, void *data) { return sysfs_streq(dev_name(dev), static_cast<const char *>(data)); }

int driver_add_attrs(bus_type *bus, device_driver *drv)
{
	if (!bus->drv_attrs)
		return 0;
	for (int i = 0; bus->drv_attrs[i].attr.name; i++) {
		int error = driver_create_file(drv, &bus->drv_attrs[i]);
		if (error) {
			while (--i >= 0)
				driver_remove_file(drv, &bus->drv_attrs[i]);
			return error;
		}
	}
	return 0;
}

void driver_remove_attrs(bus_type *bus, device_driver *drv)
{
	if (!bus->drv_attrs)
		return;
	for (int i = 0; bus->drv_attrs[i].attr.name; i++)
		driver_remove_file(drv, &bus->drv_attrs[i]);
}

// Manual binding from user space: the written text names a device of the driver's bus.
ssize_t driver_unbind(device_driver *drv, const char *buf, size_t count)
{
	bus_type *bus = bus_get(drv->bus);
	ssize_t err = -ENODEV;
	device *dev = bus_find_device_by_name(bus, nullptr, buf);
	// The device has to be bound to this very driver; an unknown name, an unbound device or one
	// held by another driver gives -ENODEV.
	if (dev && dev->driver == drv) {
		if (dev->parent)
			down(&dev->parent->sem);
		device_release_driver(dev);
		if (dev->parent)
			up(&dev->parent->sem);
		err = count;
	}
	// dev is null if the name was not found, which put_device accepts.
	put_device(dev);
	bus_put(bus);
	return err;
}

ssize_t driver_bind(device_driver *drv, const char *buf, size_t count)
{
	bus_type *bus = bus_get(drv->bus);
	ssize_t err = -ENODEV;
	device *dev = bus_find_device_by_name(bus, nullptr, buf);
	// A bus without a match function accepts every pairing.
	if (dev && dev->driver == nullptr && (!bus->match || bus->match(dev, drv))) {
		if (dev->parent)
			down(&dev->parent->sem);
		// driver_probe_device expects the caller to hold the device's semaphore, unlike
		// device_release_driver in driver_unbind, which takes it itself.
		down(&dev->sem);
		err = driver_probe_device(drv, dev);
		up(&dev->sem);
		if (dev->parent)
			up(&dev->parent->sem);
		// The probe gives 1 for bound, 0 for declined or a negative error. User space sees these
		// as the full count, -ENODEV and the error itself.
		if (err > 0)
			err = count;
		else if (err == 0)
			err = -ENODEV;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}

driver_attribute driver_attr_unbind = {
	.attr = {.name = "unbind", .owner = nullptr, .mode = 0200},
	.show = nullptr,
	.store = driver_unbind,
};

driver_attribute driver_attr_bind = {
	.attr = {.name = "bind", .owner = nullptr, .mode = 0200},
	.show = nullptr,
	.store = driver_bind,
};

int add_bind_files(device_driver *drv)
{
	int ret = driver_create_file(drv, &driver_attr_unbind);
	if (ret == 0) {
		ret = driver_create_file(drv, &driver_attr_bind);
		if (ret)
			driver_remove_file(drv, &driver_attr_unbind);
	}
	return ret;
}

void remove_bind_files(device_driver *drv)
{
	driver_remove_file(drv, &driver_attr_bind);
	driver_remove_file(drv, &driver_attr_unbind);
}

}  // namespace

extern "C" {

int bus_create_file(bus_type *bus, bus_attribute *attr)
{
	if (!bus_get(bus))
		return -EINVAL;
	int error = sysfs_create_file(&bus->p->subsys.kobj, &attr->attr);
	bus_put(bus);
	return error;
}

void bus_remove_file(bus_type *bus, bus_attribute *attr)
{
	if (bus_get(bus)) {
		sysfs_remove_file(&bus->p->subsys.kobj, &attr->attr);
		bus_put(bus);
	}
}

// Calls fn for the devices after start, or for all if start is null, until one call returns
// nonzero; that value is the result. The iterator keeps the current device referenced, but fn must
// take its own reference to use it later.
int bus_for_each_dev(bus_type *bus, device *start, void *data, int (*fn)(device *dev, void *data))
{
	if (!bus)
		return -EINVAL;
	klist_iter i;
	int error = 0;
	klist_iter_init_node(&bus->p->klist_devices, &i, (start && start->p) ? &start->p->knode_bus : nullptr);
	while (device *dev = next_device(&i)) {
		error = fn(dev, data);
		if (error)
			break;
	}
	klist_iter_exit(&i);
	return error;
}

device *bus_find_device(bus_type *bus, device *start, void *data, int (*match)(device *dev, void *data))
{
	if (!bus)
		return nullptr;
	klist_iter i;
	device *found = nullptr;
	klist_iter_init_node(&bus->p->klist_devices, &i, (start && start->p) ? &start->p->knode_bus : nullptr);
	while (device *dev = next_device(&i)) {
		// This reference is taken while the iterator still holds the device, and it passes to the
		// caller, who must call put_device on the result.
		if (match(dev, data) && get_device(dev)) {
			found = dev;
			break;
		}
	}
	klist_iter_exit(&i);
	return found;
}

device *bus_find_device_by_name(bus_type *bus, device *start, const char *name)
{
	// The cast only fits the untyped data parameter; match_name does not write through it.
	return bus_find_device(bus, start, const_cast<char *>(name), match_name);
}

int bus_for_each_drv(bus_type *bus, device_driver *start, void *data, int (*fn)(device_driver *, void *))
{
	if (!bus)
		return -EINVAL;
	klist_iter i;
	int error = 0;
	klist_iter_init_node(&bus->p->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	while (device_driver *drv = next_driver(&i)) {
		error = fn(drv, data);
		if (error)
			break;
	}
	klist_iter_exit(&i);
	return error;
}

int bus_add_device(device *dev)
{
	bus_type *bus = bus_get(dev->bus);
	// A device without a bus is fine and simply has nothing to set up, whereas bus_add_driver
	// refuses a driver without one.
	if (!bus)
		return 0;

	int error = 0;
	// Declared outside the loop because the error path counts down from it. A failure at file 2
	// removes 1 and 0; a failed link finds i at the full count and removes them all.
	int i = 0;
	if (bus->dev_attrs) {
		for (; bus->dev_attrs[i].attr.name; i++) {
			error = device_create_file(dev, &bus->dev_attrs[i]);
			if (error)
				goto out_attrs;
		}
	}
	error = sysfs_create_link(&bus->p->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_attrs;
	error = sysfs_create_link(&dev->kobj, &bus->p->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;
	// Listed last, so walks meet only devices whose bus files and links exist. The list takes its
	// own reference through klist_devices_get.
	klist_add_tail(&dev->p->knode_bus, &bus->p->klist_devices);
	return 0;

out_subsys:
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
out_attrs:
	while (--i >= 0)
		device_remove_file(dev, &bus->dev_attrs[i]);
	bus_put(dev->bus);
	return error;
}

void bus_probe_device(device *dev)
{
	bus_type *bus = dev->bus;
	if (bus && bus->p->drivers_autoprobe) {
		int ret = device_attach(dev);
		// Finding no driver gives 0 and is normal; only a real error is worth the warning.
		WARN_ON(ret < 0);
	}
}

void bus_remove_device(device *dev)
{
	if (!dev->bus)
		return;
	bus_type *bus = dev->bus;
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
	if (bus->dev_attrs)
		for (int i = 0; bus->dev_attrs[i].attr.name; i++)
			device_remove_file(dev, &bus->dev_attrs[i]);
	// Off the list before the driver is released, so that a walk started later cannot offer the
	// device to a driver again.
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	device_release_driver(dev);
	// Balances the bus_get that bus_add_device kept on success.
	bus_put(bus);
}

int bus_add_driver(device_driver *drv)
{
	bus_type *bus = bus_get(drv->bus);
	if (!bus)
		return -EINVAL;

	int error;
	auto *priv = static_cast<driver_private *>(kzalloc(sizeof(driver_private), GFP_KERNEL));
	if (!priv) {
		error = -ENOMEM;
		goto out_put_bus;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	// With no parent given below, the set decides the place: the directory appears under the bus's
	// "drivers".
	priv->kobj.kset = bus->p->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_unregister;

	if (bus->p->drivers_autoprobe) {
		error = driver_attach(drv);
		if (error)
			goto out_unregister;
	}
	klist_add_tail(&priv->knode_bus, &bus->p->klist_drivers);
	module_add_driver(drv->owner, drv);

	// Failures from here on are only logged. The driver is already listed and may have devices
	// bound, and it works without these files.
	if (driver_create_file(drv, &driver_attr_uevent))
		printk(KERN_ERR "%s: uevent attr (%s) failed\n", "bus_add_driver", drv->name);
	if (driver_add_attrs(bus, drv))
		printk(KERN_ERR "%s: driver_add_attrs(%s) failed\n", "bus_add_driver", drv->name);
	if (!drv->suppress_bind_attrs && add_bind_files(drv))
		printk(KERN_ERR "%s: add_bind_files(%s) failed\n", "bus_add_driver", drv->name);

	kobject_uevent(&priv->kobj, KOBJ_ADD);
	return 0;

out_unregister:
	// The record goes with its object's last reference.
	kobject_put(&priv->kobj);
	drv->p = nullptr;
out_put_bus:
	bus_put(bus);
	return error;
}

void bus_remove_driver(device_driver *drv)
{
	if (!drv->bus)
		return;
	// Must test the same flag as bus_add_driver, so that only files created there are removed.
	if (!drv->suppress_bind_attrs)
		remove_bind_files(drv);
	driver_remove_attrs(drv->bus, drv);
	driver_remove_file(drv, &driver_attr_uevent);
	// klist_remove, unlike klist_del, waits until no walk stands on the node. The driver list
	// takes no references, so without the wait the kobject_put below could free the record under a
	// walker.
	klist_remove(&drv->p->knode_bus);
	driver_detach(drv);
	module_remove_driver(drv);
	kobject_put(&drv->p->kobj);
	drv->p = nullptr;
	bus_put(drv->bus);
}

int bus_rescan_devices(bus_type *bus)
{
	bus_for_each_dev(bus, nullptr, nullptr, bus_rescan_devices_helper);
	return 0;
}

int device_reprobe(device *dev)
{
	if (dev->driver) {
		if (dev->parent)
			down(&dev->parent->sem);
		device_release_driver(dev);
		if (dev->parent)
			up(&dev->parent->sem);
	}
	// Whether or not a driver was released, the device is now offered to all drivers of its bus,
	// and the former one may bind again.
	return bus_rescan_devices_helper(dev, nullptr);
}
EXPORT_SYMBOL(device_reprobe);

int bus_register(bus_type *bus)
{
	int retval;
	auto *priv = static_cast<bus_type_private *>(kzalloc(sizeof(bus_type_private), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	bus->p = priv;
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);

	retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval)
		goto out;
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;
	retval = kset_register(&priv->subsys);
	if (retval) {
		// No kset_unregister runs on this path, so the name set above has to be freed by hand.
		kfree(priv->subsys.kobj.name);
		goto out;
	}

	retval = bus_create_file(bus, &bus_attr_uevent);
	if (retval)
		goto bus_uevent_fail;

	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}

	// The lists must be ready before add_probe_files, because a write to "drivers_probe" searches
	// the device list at once.
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);

	retval = add_probe_files(bus);
	if (retval)
		goto bus_probe_files_fail;
	retval = bus_add_attrs(bus);
	if (retval)
		goto bus_attrs_fail;
	return 0;

// The labels undo the steps in reverse, each falling through to the next. If the "drivers" set
// fails, for example, the "devices" set, the uevent file and the bus's own set go, in that order.
bus_attrs_fail:
	remove_probe_files(bus);
bus_probe_files_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
	kset_unregister(&priv->subsys);
out:
	// The bus set has no release of its own: the record is freed here.
	kfree(priv);
	bus->p = nullptr;
	return retval;
}
EXPORT_SYMBOL(bus_register);

void bus_unregister(bus_type *bus)
{
	bus_remove_attrs(bus);
	remove_probe_files(bus);
	kset_unregister(bus->p->drivers_kset);
	kset_unregister(bus->p->devices_kset);
	bus_remove_file(bus, &bus_attr_uevent);
	kset_unregister(&bus->p->subsys);
	// Frees the record whatever references are left, so all devices and drivers must have been
	// removed from the bus before.
	kfree(bus->p);
	bus->p = nullptr;
}
EXPORT_SYMBOL(bus_unregister);

int bus_register_notifier(bus_type *bus, notifier_block *nb)
{
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}

int bus_unregister_notifier(bus_type *bus, notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}
EXPORT_SYMBOL(bus_unregister_notifier);

kset *bus_get_kset(bus_type *bus) { return &bus->p->subsys; }
EXPORT_SYMBOL(bus_get_kset);
klist *bus_get_device_klist(bus_type *bus) { return &bus->p->klist_devices; }

// Sorts the device list in place by insertion, moving only the list links, so no reference counts
// change. The list's spinlock is held throughout, so compare must not sleep.
void bus_sort_breadthfirst(bus_type *bus, int (*compare)(const device *a, const device *b))
{
	LIST_HEAD(sorted_devices);
	klist *device_klist = bus_get_device_klist(bus);

	spin_lock(&device_klist->k_lock);
	list_head *pos = device_klist->k_list.next;
	while (pos != &device_klist->k_list) {
		// Saved first, because list_move_tail relinks pos into the sorted list.
		list_head *next = pos->next;
		device_private *dev_prv = to_device_private_bus(container_of(pos, klist_node, n_node));
		device *dev = dev_prv->device;
		// In front of the first placed device that does not compare above it, else at the end.
		list_head *where = &sorted_devices;
		// For devices ranked 3, 1, 2 the sorted list grows as 3, then 1 3, then 1 2 3. Devices
		// that compare equal end up in reverse of their former order, since the later one goes in
		// front.
		for (list_head *q = sorted_devices.next; q != &sorted_devices; q = q->next) {
			device *b = to_device_private_bus(container_of(q, klist_node, n_node))->device;
			if (compare(dev, b) <= 0) {
				where = q;
				break;
			}
		}
		list_move_tail(pos, where);
		pos = next;
	}
	// The loop has emptied the klist, so the splice puts the whole sorted chain back as its
	// content.
	list_splice_init(&sorted_devices, &device_klist->k_list);
	spin_unlock(&device_klist->k_lock);
}
EXPORT_SYMBOL(bus_sort_breadthfirst);

int buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	return bus_kset ? 0 : -ENOMEM;
}

}  // extern "C"
