// Binding devices to drivers: matching, probing, the driver links, unbinding, and the count
// of probes in progress that start-up waits on before it mounts the root.
#include "base.h"

#include <quorv/async.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/pm_runtime.h>
#include <quorv/sysfs.h>
#include <quorv/wait.h>

namespace {

atomic_t probe_count = ATOMIC_INIT(0);
DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

int probe_count_read() { return __atomic_load_n(&probe_count.counter, __ATOMIC_SEQ_CST); }

int really_probe(device *dev, device_driver *drv)
{
	int ret = 0;

	__atomic_add_fetch(&probe_count.counter, 1, __ATOMIC_SEQ_CST);
	WARN_ON(!list_empty(&dev->devres_head));

	dev->driver = drv;
	if (driver_sysfs_add(dev)) {
		printk(KERN_ERR "%s: driver_sysfs_add(%s) failed\n", "really_probe", dev_name(dev));
		goto probe_failed;
	}

	if (dev->bus->probe) {
		ret = dev->bus->probe(dev);
		if (ret)
			goto probe_failed;
	} else if (drv->probe) {
		ret = drv->probe(dev);
		if (ret)
			goto probe_failed;
	}

	driver_bound(dev);
	ret = 1;
	goto done;

probe_failed:
	devres_release_all(dev);
	driver_sysfs_remove(dev);
	dev->driver = nullptr;
	if (ret != -ENODEV && ret != -ENXIO && ret != 0)
		printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
	// A failed probe is no error: the next driver may take the device.
	ret = 0;
done:
	__atomic_sub_fetch(&probe_count.counter, 1, __ATOMIC_SEQ_CST);
	wake_up(&probe_waitqueue);
	return ret;
}

int driver_match_device(device_driver *drv, device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

int __device_attach(device_driver *drv, void *data)
{
	device *dev = static_cast<device *>(data);
	if (!driver_match_device(drv, dev))
		return 0;
	return driver_probe_device(drv, dev);
}

int __driver_attach(device *dev, void *data)
{
	device_driver *drv = static_cast<device_driver *>(data);

	// A failed match or probe of one device does not stop the others.
	if (!driver_match_device(drv, dev))
		return 0;

	if (dev->parent)
		down(&dev->parent->sem);
	down(&dev->sem);
	if (!dev->driver)
		driver_probe_device(drv, dev);
	up(&dev->sem);
	if (dev->parent)
		up(&dev->parent->sem);
	return 0;
}

void __device_release_driver(device *dev)
{
	device_driver *drv = dev->driver;
	if (!drv)
		return;

	pm_runtime_get_noresume(dev);
	pm_runtime_barrier(dev);

	driver_sysfs_remove(dev);

	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_UNBIND_DRIVER, dev);

	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
	devres_release_all(dev);
	dev->driver = nullptr;
	klist_remove(&dev->p->knode_driver);
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_UNBOUND_DRIVER, dev);

	pm_runtime_put_sync(dev);
}

}  // namespace

extern "C" {

void driver_bound(device *dev)
{
	if (klist_node_attached(&dev->p->knode_driver)) {
		printk(KERN_WARNING "%s: device %s already bound\n", "driver_bound", kobject_name(&dev->kobj));
		return;
	}
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_BOUND_DRIVER, dev);
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
}

int driver_sysfs_add(device *dev)
{
	int ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret == 0) {
		ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
		if (ret)
			sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
	}
	return ret;
}

void driver_sysfs_remove(device *dev)
{
	device_driver *drv = dev->driver;
	if (drv) {
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

int device_bind_driver(device *dev)
{
	int ret = driver_sysfs_add(dev);
	if (!ret)
		driver_bound(dev);
	return ret;
}

int driver_probe_device(device_driver *drv, device *dev)
{
	if (!device_is_registered(dev))
		return -ENODEV;

	pm_runtime_get_noresume(dev);
	pm_runtime_barrier(dev);
	int ret = really_probe(dev, drv);
	pm_runtime_put_sync(dev);
	return ret;
}

int driver_probe_done(void)
{
	return probe_count_read() ? -EBUSY : 0;
}

void wait_for_device_probe(void)
{
	wait_event(probe_waitqueue, probe_count_read() == 0);
	async_synchronize_full();
}

int device_attach(device *dev)
{
	int ret = 0;

	down(&dev->sem);
	if (dev->driver) {
		ret = device_bind_driver(dev);
		if (ret == 0)
			ret = 1;
		else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else {
		pm_runtime_get_noresume(dev);
		ret = bus_for_each_drv(dev->bus, nullptr, dev, __device_attach);
		pm_runtime_put_sync(dev);
	}
	up(&dev->sem);
	return ret;
}

int driver_attach(device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach);
}

void device_release_driver(device *dev)
{
	down(&dev->sem);
	__device_release_driver(dev);
	up(&dev->sem);
}

void driver_detach(device_driver *drv)
{
	for (;;) {
		spin_lock(&drv->p->klist_devices.k_lock);
		if (list_empty(&drv->p->klist_devices.k_list)) {
			spin_unlock(&drv->p->klist_devices.k_lock);
			break;
		}
		// The most recently bound device goes first.
		klist_node *n = container_of(drv->p->klist_devices.k_list.prev, klist_node, n_node);
		device_private *dev_prv = to_device_private_driver(n);
		device *dev = dev_prv->device;
		get_device(dev);
		spin_unlock(&drv->p->klist_devices.k_lock);

		if (dev->parent)
			down(&dev->parent->sem);
		down(&dev->sem);
		if (dev->driver == drv)
			__device_release_driver(dev);
		up(&dev->sem);
		if (dev->parent)
			up(&dev->parent->sem);
		put_device(dev);
	}
}

}  // extern "C"
