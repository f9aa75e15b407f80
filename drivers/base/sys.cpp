// System devices: classes under /sys/devices/system, their devices and auxiliary drivers, and
// the suspend, resume and shutdown walks that run after and before every ordinary device.
#include <quorv/export.h>
#include <quorv/sysdev.h>

#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/irq.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include <asm/irqflags.h>
#include <asm/page_types.h>

#include "base.h"

// Keeps system devices in a tree of ksets: system_kset holds the classes, each class's kset holds
// its devices, and a separate list on the class holds its auxiliary drivers. Registering a device
// or a driver matches it with the other side already present, under sysdev_drivers_lock. The power
// walks follow the same lists: suspend and shutdown go from the last class to the first and call
// drivers before the class, while resume goes the opposite way. system_bus_init has to run before
// any class is registered.
kset *system_kset;

namespace {

// Guards the driver lists of all classes and is held across the add, remove and shutdown
// callbacks, so those must not register or unregister a driver or device themselves.
DEFINE_MUTEX(sysdev_drivers_lock);

ssize_t sysdev_show(kobject *kobj, attribute *attr, char *buf)
{
	sys_device *dev = to_sysdev(kobj);
	sysdev_attribute *sattr = container_of(attr, sysdev_attribute, attr);
	// sysfs knows only the generic attribute, so container_of recovers the wrapper that holds the
	// typed callback. An attribute without one gives -EIO.
	if (sattr->show)
		return sattr->show(dev, sattr, buf);
	return -EIO;
}

ssize_t sysdev_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	sys_device *dev = to_sysdev(kobj);
	sysdev_attribute *sattr = container_of(attr, sysdev_attribute, attr);
	if (sattr->store)
		return sattr->store(dev, sattr, buf, count);
	return -EIO;
}

const sysfs_ops sysfs_ops_sysdev = {
	.show = sysdev_show,
	.store = sysdev_store,
};

// No release: system devices belong to their registrants.
kobj_type ktype_sysdev = {
	.release = nullptr,
	.sysfs_ops = &sysfs_ops_sysdev,
	.default_attrs = nullptr,
};

ssize_t sysdev_class_show(kobject *kobj, attribute *attr, char *buf)
{
	sysdev_class *cls = to_sysdev_class(kobj);
	sysdev_class_attribute *cattr = container_of(attr, sysdev_class_attribute, attr);
	if (cattr->show)
		return cattr->show(cls, buf);
	return -EIO;
}

ssize_t sysdev_class_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	sysdev_class *cls = to_sysdev_class(kobj);
	sysdev_class_attribute *cattr = container_of(attr, sysdev_class_attribute, attr);
	if (cattr->store)
		return cattr->store(cls, buf, count);
	return -EIO;
}

const sysfs_ops sysfs_class_ops = {
	.show = sysdev_class_show,
	.store = sysdev_class_store,
};

// No release here either: the class structure belongs to whoever registered it.
kobj_type ktype_sysdev_class = {
	.release = nullptr,
	.sysfs_ops = &sysfs_class_ops,
	.default_attrs = nullptr,
};

// Typed walks over the registered classes, a class's devices and its drivers.
inline sysdev_class *class_of(list_head *p) { return container_of(p, sysdev_class, kset.kobj.entry); }
// A kset links its members through kobj.entry, so the device is recovered from that embedded link.
inline sys_device *dev_of(list_head *p) { return container_of(p, sys_device, kobj.entry); }
inline sysdev_driver *drv_of(list_head *p) { return container_of(p, sysdev_driver, entry); }

// Each call site passes its own flag, so every kind of callback warns at most once. The walks
// expect interrupts to stay off, and the message names the function after which they were found
// on.
void warn_irqs_enabled_after(bool &warned, void *fn)
{
	if (!irqs_disabled() && !warned) {
		warned = true;
		WARN(1, "Interrupts enabled after %pF\n", fn);
	}
}

bool warned_suspend_entry, warned_suspend_drv, warned_suspend_cls;
bool warned_resume_entry, warned_resume_cls, warned_resume_drv;

// Undoes a suspend in mirror order: the class was suspended after its drivers, so it is resumed
// before them. Used both by the full resume and to roll back a failed suspend.
void __sysdev_resume(sys_device *dev)
{
	sysdev_class *cls = dev->cls;
	if (cls->resume) {
		cls->resume(dev);
		warn_irqs_enabled_after(warned_resume_cls, reinterpret_cast<void *>(cls->resume));
	}
	for (list_head *d = cls->drivers.next; d != &cls->drivers; d = d->next) {
		sysdev_driver *drv = drv_of(d);
		if (drv->resume) {
			drv->resume(dev);
			warn_irqs_enabled_after(warned_resume_drv, reinterpret_cast<void *>(drv->resume));
		}
	}
}

} // namespace

int sysdev_class_register(sysdev_class *cls)
{
	// The parent directory does not exist until system_bus_init has run.
	if (!system_kset)
		return -ENODEV;
	INIT_LIST_HEAD(&cls->drivers);
	// Clears what an earlier registration may have left, such as state_in_sysfs, which later calls
	// read as proof that the class is registered.
	memset(&cls->kset.kobj, 0, sizeof(cls->kset.kobj));
	cls->kset.kobj.parent = &system_kset->kobj;
	cls->kset.kobj.ktype = &ktype_sysdev_class;
	cls->kset.kobj.kset = system_kset;
	int retval = kobject_set_name(&cls->kset.kobj, "%s", cls->name);
	if (retval)
		return retval;
	return kset_register(&cls->kset);
}

void sysdev_class_unregister(sysdev_class *cls) { kset_unregister(&cls->kset); }

int sysdev_class_create_file(sysdev_class *cls, sysdev_class_attribute *attr)
{
	return sysfs_create_file(&cls->kset.kobj, &attr->attr);
}

void sysdev_class_remove_file(sysdev_class *cls, sysdev_class_attribute *attr)
{
	sysfs_remove_file(&cls->kset.kobj, &attr->attr);
}
EXPORT_SYMBOL(sysdev_class_remove_file);

int sysdev_register(sys_device *sysdev)
{
	// A class that never got registered has no set to hold the device.
	if (!sysdev->cls || !sysdev->cls->kset.kobj.state_in_sysfs)
		return -EINVAL;
	memset(&sysdev->kobj, 0, sizeof(sysdev->kobj));
	// Membership of the class's kset puts the device on the list that the driver registration and
	// the power walks follow.
	sysdev->kobj.kset = &sysdev->cls->kset;
	// The name is the class name plus the id, so id 0 in a class named "cpu" gives "cpu0".
	int error = kobject_init_and_add(&sysdev->kobj, &ktype_sysdev, nullptr, "%s%d",
					 kobject_name(&sysdev->cls->kset.kobj), sysdev->id);
	if (error)
		return error;

	// Drivers registered before this device learn of it here; drivers that come later find it in
	// sysdev_driver_register.
	mutex_lock(&sysdev_drivers_lock);
	sysdev_class *cls = sysdev->cls;
	for (list_head *d = cls->drivers.next; d != &cls->drivers; d = d->next) {
		sysdev_driver *drv = drv_of(d);
		if (drv->add)
			drv->add(sysdev);
	}
	mutex_unlock(&sysdev_drivers_lock);
	// Sent after the drivers' add callbacks, so their additions are in place when user space hears
	// of the device.
	kobject_uevent(&sysdev->kobj, KOBJ_ADD);
	return 0;
}

void sysdev_unregister(sys_device *sysdev)
{
	// Drivers are told first, while the kobject still exists, so they can remove the files they
	// added to it.
	mutex_lock(&sysdev_drivers_lock);
	sysdev_class *cls = sysdev->cls;
	for (list_head *d = cls->drivers.next; d != &cls->drivers; d = d->next) {
		sysdev_driver *drv = drv_of(d);
		if (drv->remove)
			drv->remove(sysdev);
	}
	mutex_unlock(&sysdev_drivers_lock);
	kobject_put(&sysdev->kobj);
}

int sysdev_create_file(sys_device *dev, sysdev_attribute *attr)
{
	return sysfs_create_file(&dev->kobj, &attr->attr);
}

void sysdev_remove_file(sys_device *dev, sysdev_attribute *attr)
{
	sysfs_remove_file(&dev->kobj, &attr->attr);
}

int sysdev_driver_register(sysdev_class *cls, sysdev_driver *drv)
{
	if (!cls) {
		WARN(1, KERN_WARNING "sysdev: invalid class passed to sysdev_driver_register!\n");
		return -EINVAL;
	}
	// An entry linked elsewhere is a caller's fault; the list is rebuilt from it regardless.
	if (drv->entry.next && !list_empty(&drv->entry))
		WARN(1, KERN_WARNING "sysdev: class %s: driver (%p) has already been registered to a "
				     "class, something is wrong, but will forge on!\n",
		     cls->name, drv);

	mutex_lock(&sysdev_drivers_lock);
	// The class must be registered, and the reference taken here keeps its kset until
	// sysdev_driver_unregister drops it.
	if (!cls->kset.kobj.state_in_sysfs || !kset_get(&cls->kset)) {
		mutex_unlock(&sysdev_drivers_lock);
		WARN(1, KERN_ERR "%s: invalid device class\n", "sysdev_driver_register");
		return -EINVAL;
	}
	list_add_tail(&drv->entry, &cls->drivers);
	// Catches up with the devices that were registered before this driver.
	if (drv->add) {
		for (list_head *p = cls->kset.list.next; p != &cls->kset.list; p = p->next)
			drv->add(dev_of(p));
	}
	mutex_unlock(&sysdev_drivers_lock);
	return 0;
}

void sysdev_driver_unregister(sysdev_class *cls, sysdev_driver *drv)
{
	mutex_lock(&sysdev_drivers_lock);
	// Leaves the entry pointing at itself, so a later registration finds it empty and does not
	// warn.
	list_del_init(&drv->entry);
	// Without a class the driver is only unlinked: there are no devices to visit and no reference
	// to drop.
	if (cls) {
		if (drv->remove) {
			for (list_head *p = cls->kset.list.next; p != &cls->kset.list; p = p->next)
				drv->remove(dev_of(p));
		}
		kset_put(&cls->kset);
	}
	mutex_unlock(&sysdev_drivers_lock);
}

ssize_t sysdev_show_int(sys_device *, sysdev_attribute *attr, char *buf)
{
	auto *ea = container_of(attr, sysdev_ext_attribute, attr);
	// The attribute is embedded in a sysdev_ext_attribute whose var points to the variable, so one
	// pair of functions serves any int.
	return snprintf(buf, PAGE_SIZE, "%d\n", *static_cast<int *>(ea->var));
}

ssize_t sysdev_store_int(sys_device *, sysdev_attribute *attr, const char *buf, size_t size)
{
	auto *ea = container_of(attr, sysdev_ext_attribute, attr);
	char *end;
	long i = simple_strtol(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	*static_cast<int *>(ea->var) = (int)i;
	return size;
}

ssize_t sysdev_show_ulong(sys_device *, sysdev_attribute *attr, char *buf)
{
	auto *ea = container_of(attr, sysdev_ext_attribute, attr);
	// Printed in hexadecimal without a prefix: 255 reads as "ff".
	return snprintf(buf, PAGE_SIZE, "%lx\n", *static_cast<unsigned long *>(ea->var));
}
EXPORT_SYMBOL(sysdev_show_ulong);

ssize_t sysdev_store_ulong(sys_device *, sysdev_attribute *attr, const char *buf, size_t size)
{
	auto *ea = container_of(attr, sysdev_ext_attribute, attr);
	char *end;
	// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is ten.
	unsigned long i = simple_strtoul(buf, &end, 0);
	// end stays at buf when no digit was read, so "abc" is refused.
	if (end == buf)
		return -EINVAL;
	*static_cast<unsigned long *>(ea->var) = i;
	return size;
}
EXPORT_SYMBOL(sysdev_store_ulong);

int sysdev_suspend(pm_message state)
{
	// A wake-up interrupt that is already pending aborts the suspend before any device is touched.
	int ret = check_wakeup_irqs();
	if (ret)
		return ret;
	if (!irqs_disabled() && !warned_suspend_entry) {
		warned_suspend_entry = true;
		WARN(1, "Interrupts enabled while suspending system devices\n");
	}

	if (!system_kset)
		return 0;
	// No lock is taken in this walk: interrupts are expected to be off, and a mutex may sleep.
	list_head *classes = &system_kset->list;
	// Classes from the last registered to the first; devices and drivers in list order.
	for (list_head *c = classes->prev; c != classes; c = c->prev) {
		sysdev_class *cls = class_of(c);
		for (list_head *d = cls->kset.list.next; d != &cls->kset.list; d = d->next) {
			sys_device *sysdev = dev_of(d);
			// Tells the two failures apart later: set when a driver failed, null when the class
			// itself did.
			sysdev_driver *failed_drv = nullptr;
			for (list_head *p = cls->drivers.next; p != &cls->drivers; p = p->next) {
				sysdev_driver *drv = drv_of(p);
				if (!drv->suspend)
					continue;
				// Auxiliary drivers go first, so the class callback finds them already suspended.
				// The first error ends the loop and skips the class callback.
				ret = drv->suspend(sysdev, state);
				if (ret) {
					failed_drv = drv;
					break;
				}
				warn_irqs_enabled_after(warned_suspend_drv,
							reinterpret_cast<void *>(drv->suspend));
			}
			if (!failed_drv && cls->suspend) {
				ret = cls->suspend(sysdev, state);
				if (!ret)
					warn_irqs_enabled_after(warned_suspend_cls,
								reinterpret_cast<void *>(cls->suspend));
			}
			// ret is 0 here unless this device failed, because any earlier failure has already
			// returned. Everything below rolls back in three steps: this device, its class, then
			// the other classes.
			if (!ret)
				continue;

			if (failed_drv)
				printk(KERN_ERR "Class driver suspend failed for %s\n", kobject_name(&sysdev->kobj));
			else
				printk(KERN_ERR "Class suspend failed for %s\n", kobject_name(&sysdev->kobj));
			// The failing device: the drivers before the failing one (all after a class failure).
			for (list_head *p = cls->drivers.next; p != &cls->drivers; p = p->next) {
				sysdev_driver *drv = drv_of(p);
				// The failing driver and those after it never suspended this device, so they must
				// not resume it. The class callback is not called either: it failed or was not
				// reached. If the second of three drivers fails, only the first is resumed.
				if (drv == failed_drv)
					break;
				if (drv->resume)
					drv->resume(sysdev);
			}
			// The devices of this class before it.
			for (list_head *e = cls->kset.list.next; e != d; e = e->next)
				__sysdev_resume(dev_of(e));
			// Every class walked before this one, that is those registered after it.
			for (list_head *o = c->next; o != classes; o = o->next) {
				sysdev_class *done = class_of(o);
				for (list_head *e = done->kset.list.next; e != &done->kset.list; e = e->next)
					__sysdev_resume(dev_of(e));
			}
			return ret;
		}
	}
	return 0;
}

int sysdev_resume(void)
{
	if (!irqs_disabled() && !warned_resume_entry) {
		warned_resume_entry = true;
		WARN(1, "Interrupts enabled while resuming system devices\n");
	}
	if (!system_kset)
		return 0;
	list_head *classes = &system_kset->list;
	// Classes resume in registration order, the reverse of suspend, so the class suspended last
	// comes back first.
	for (list_head *c = classes->next; c != classes; c = c->next) {
		sysdev_class *cls = class_of(c);
		for (list_head *d = cls->kset.list.next; d != &cls->kset.list; d = d->next)
			__sysdev_resume(dev_of(d));
	}
	return 0;
}

void sysdev_shutdown(void)
{
	if (!system_kset)
		return;
	// Unlike suspend and resume, this walk holds the mutex, so the driver lists cannot change
	// under it.
	mutex_lock(&sysdev_drivers_lock);
	list_head *classes = &system_kset->list;
	for (list_head *c = classes->prev; c != classes; c = c->prev) {
		sysdev_class *cls = class_of(c);
		for (list_head *d = cls->kset.list.next; d != &cls->kset.list; d = d->next) {
			sys_device *sysdev = dev_of(d);
			for (list_head *p = cls->drivers.next; p != &cls->drivers; p = p->next) {
				sysdev_driver *drv = drv_of(p);
				if (drv->shutdown)
					drv->shutdown(sysdev);
			}
			// Called after the drivers, as in suspend, while the class can still serve them.
			if (cls->shutdown)
				cls->shutdown(sysdev);
		}
	}
	mutex_unlock(&sysdev_drivers_lock);
}

int system_bus_init(void)
{
	if (!ve0.devices_kset)
		return -ENOMEM;
	// Creates the "system" directory under the devices set; it stays null on failure, which makes
	// class registration return -ENODEV and the power walks do nothing.
	system_kset = kset_create_and_add("system", nullptr, &ve0.devices_kset->kobj);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}
