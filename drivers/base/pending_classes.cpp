// The device core as far as classes, platform and system devices call it, until the core is
// built: devices get a sysfs directory, join their class (telling its interfaces) and their bus,
// and bind to the first matching driver; no uevents, no attribute files, no glue directories.
// The container's /sys/devices and /sys/dev roots are made without uevent operations.
#include <quorv/device.h>

#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/semaphore.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

#include "base.h"

namespace {

// Runs on the last put. p is read first because the release callback may free dev, and freed last
// because the callback may need the driver data in it, as fw_dev_release does. The first callback
// found wins: the device's own, its type's, then its class's.
void pending_device_release(kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	device_private *p = dev->p;
	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	kfree(p);
}

ssize_t pending_dev_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	auto *da = container_of(attr, device_attribute, attr);
	return da->show ? da->show(kobj_to_dev(kobj), da, buf) : -EIO;
}

ssize_t pending_dev_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	auto *da = container_of(attr, device_attribute, attr);
	return da->store ? da->store(kobj_to_dev(kobj), da, buf, count) : -EIO;
}

const sysfs_ops pending_dev_sysfs_ops = {
	.show = pending_dev_attr_show,
	.store = pending_dev_attr_store,
};

kobj_type pending_device_ktype = {
	.release = pending_device_release,
	.sysfs_ops = &pending_dev_sysfs_ops,
	.default_attrs = nullptr,
};

device *bus_dev(klist_node *n) { return to_device_private_bus(n)->device; }
device *driver_dev(klist_node *n) { return to_device_private_driver(n)->device; }
device_driver *bus_drv(klist_node *n) { return container_of(n, driver_private, knode_bus)->driver; }

// Binds when the driver's probe (or the bus's) accepts; a refusal leaves the device unbound.
bool pending_probe(device *dev, device_driver *drv)
{
	if (dev->driver || !drv->bus->match || !drv->bus->match(dev, drv))
		return false;
	// Set before the probe, which may look at it, and cleared again if the probe returns nonzero.
	dev->driver = drv;
	int ret = 0;
	// A bus probe takes the place of the driver's; with neither, the match alone binds the device.
	if (drv->bus->probe)
		ret = drv->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);
	if (ret) {
		dev->driver = nullptr;
		return false;
	}
	klist_add_tail(&dev->p->knode_driver, &drv->p->klist_devices);
	return true;
}

void pending_release_driver(device *dev)
{
	device_driver *drv = dev->driver;
	if (!drv)
		return;
	if (drv->bus->remove)
		drv->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
	// Leaving the driver's list is also what lets the loop in driver_unregister end.
	klist_del(&dev->p->knode_driver);
	dev->driver = nullptr;
}

} // namespace

int device_private_init(device *dev)
{
	dev->p = static_cast<device_private *>(kzalloc(sizeof(device_private), GFP_KERNEL));
	if (!dev->p)
		return -ENOMEM;
	// The back pointer is how bus_dev and driver_dev get from a list node to its device.
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, nullptr, nullptr);
	return 0;
}

// From here the device is reference counted and must be dropped with put_device, not freed
// directly.
void device_initialize(device *dev)
{
	dev->kobj.kset = get_exec_env()->devices_kset;
	kobject_init(&dev->kobj, &pending_device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	sema_init(&dev->sem, 1);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
}

int dev_set_name(device *dev, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}

void *dev_get_drvdata(const device *dev)
{
	// Null stands for a missing device as well as one without private data; fw_dev_release relies
	// on this.
	return dev && dev->p ? dev->p->driver_data : nullptr;
}

// May allocate, and so fail with -ENOMEM. It can be called before device_add, which keeps private
// data it finds.
int dev_set_drvdata(device *dev, void *data)
{
	if (!dev->p) {
		int error = device_private_init(dev);
		if (error)
			return error;
	}
	dev->p->driver_data = data;
	return 0;
}

device *get_device(device *dev) { return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr; }

void put_device(device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

// Publishes an initialized device: its directory first, then bus and drivers, then class
// interfaces. Without a name the result is -EINVAL, but finding no driver is not an error. The
// reference taken at the top lasts for the call; the one on the parent stays until device_del.
int device_add(device *dev)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	int error = 0;
	if (!dev->p) {
		error = device_private_init(dev);
		if (error) {
			put_device(dev);
			return error;
		}
	}
	if (dev->init_name) {
		dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	}
	if (!dev_name(dev)) {
		error = -EINVAL;
		goto free_private;
	}
	{
		device *parent = get_device(dev->parent);
		error = kobject_add(&dev->kobj, parent ? &parent->kobj : nullptr, "%s", dev_name(dev));
		if (error) {
			put_device(parent);
			goto free_private;
		}
	}
	if (dev->bus && dev->bus->p) {
		klist_add_tail(&dev->p->knode_bus, &dev->bus->p->klist_devices);
		klist_iter i;
		klist_iter_init(&dev->bus->p->klist_drivers, &i);
		while (klist_node *n = klist_next(&i)) {
			if (pending_probe(dev, bus_drv(n)))
				break;
		}
		klist_iter_exit(&i);
	}
	if (dev->class_ && dev->class_->p) {
		class_private *cp = dev->class_->p;
		// Held while the interfaces are told, so add_dev must not take class_mutex itself.
		mutex_lock(&cp->class_mutex);
		klist_add_tail(&dev->knode_class, &cp->class_devices);
		for (list_head *l = cp->class_interfaces.next; l != &cp->class_interfaces; l = l->next) {
			auto *intf = container_of(l, class_interface, node);
			if (intf->add_dev)
				intf->add_dev(dev, intf);
		}
		mutex_unlock(&cp->class_mutex);
	}
	put_device(dev);
	return 0;

free_private:
	kfree(dev->p);
	dev->p = nullptr;
	put_device(dev);
	return error;
}

int device_register(device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

// Undoes device_add backwards: interfaces are told while the driver is still bound, then the
// driver lets go, then the directory and the parent's reference go. dev stays valid as long as the
// caller holds its own reference.
void device_del(device *dev)
{
	if (dev->class_ && dev->class_->p) {
		class_private *cp = dev->class_->p;
		mutex_lock(&cp->class_mutex);
		for (list_head *l = cp->class_interfaces.next; l != &cp->class_interfaces; l = l->next) {
			auto *intf = container_of(l, class_interface, node);
			if (intf->remove_dev)
				intf->remove_dev(dev, intf);
		}
		klist_del(&dev->knode_class);
		mutex_unlock(&cp->class_mutex);
	}
	if (dev->bus && dev->bus->p) {
		pending_release_driver(dev);
		klist_del(&dev->p->knode_bus);
	}
	device *parent = dev->parent;
	kobject_del(&dev->kobj);
	put_device(parent);
}

// Gives up the caller's reference too, so dev may be freed on return.
void device_unregister(device *dev)
{
	device_del(dev);
	put_device(dev);
}

int bus_register(bus_type *bus)
{
	auto *priv = static_cast<bus_type_private *>(kzalloc(sizeof(bus_type_private), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	klist_init(&priv->klist_devices, nullptr, nullptr);
	klist_init(&priv->klist_drivers, nullptr, nullptr);
	priv->drivers_autoprobe = 1;
	bus->p = priv;
	return 0;
}

// Devices and drivers must have left first, since their list nodes link into the memory freed
// here.
void bus_unregister(bus_type *bus)
{
	kfree(bus->p);
	bus->p = nullptr;
}

// Offers the new driver each device already on the bus; pending_probe passes over those bound
// elsewhere. The result is 0 even if none binds, and -EINVAL if the bus is not registered.
int driver_register(device_driver *drv)
{
	if (!drv->bus || !drv->bus->p)
		return -EINVAL;
	auto *priv = static_cast<driver_private *>(kzalloc(sizeof(driver_private), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	priv->driver = drv;
	klist_init(&priv->klist_devices, nullptr, nullptr);
	// Set before the probing below, because pending_probe puts bound devices on this structure's
	// list.
	drv->p = priv;
	klist_add_tail(&priv->knode_bus, &drv->bus->p->klist_drivers);
	klist_iter i;
	klist_iter_init(&drv->bus->p->klist_devices, &i);
	while (klist_node *n = klist_next(&i))
		pending_probe(bus_dev(n), drv);
	klist_iter_exit(&i);
	return 0;
}

void driver_unregister(device_driver *drv)
{
	if (!drv->p)
		return;
	klist *devices = &drv->p->klist_devices;
	while (!list_empty(&devices->k_list))
		pending_release_driver(driver_dev(container_of(devices->k_list.next, klist_node, n_node)));
	klist_del(&drv->p->knode_bus);
	kfree(drv->p);
	drv->p = nullptr;
}

// Makes the roots in the caller's environment; device_initialize takes its kset from there, so
// this must come first. On failure it removes in reverse what was made and clears the pointers.
int devices_init(void)
{
	ve_struct *ve = get_exec_env();
	ve->devices_kset = kset_create_and_add("devices", nullptr, nullptr);
	if (!ve->devices_kset)
		return -ENOMEM;
	ve->dev_kobj = kobject_create_and_add("dev", nullptr);
	if (ve->dev_kobj) {
		ve->dev_block_kobj = kobject_create_and_add("block", ve->dev_kobj);
		if (ve->dev_block_kobj) {
			ve->dev_char_kobj = kobject_create_and_add("char", ve->dev_kobj);
			if (ve->dev_char_kobj)
				return 0;
			kobject_put(ve->dev_block_kobj);
			ve->dev_block_kobj = nullptr;
		}
		kobject_put(ve->dev_kobj);
		ve->dev_kobj = nullptr;
	}
	kset_unregister(ve->devices_kset);
	ve->devices_kset = nullptr;
	return -ENOMEM;
}

void devices_fini(void)
{
	ve_struct *ve = get_exec_env();
	// Children go before their parent: char and block sit under dev.
	kobject_put(ve->dev_char_kobj);
	kobject_put(ve->dev_block_kobj);
	kobject_put(ve->dev_kobj);
	kset_unregister(ve->devices_kset);
	ve->dev_char_kobj = ve->dev_block_kobj = ve->dev_kobj = nullptr;
	ve->devices_kset = nullptr;
}
