// The /sys/module side of drivers: "module" in the driver's directory, and in the module's
// "drivers" directory a link named "<bus>:<driver>" back to it.
#include <quorv/device.h>

#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

#include "base.h"

namespace {

char *make_driver_name(device_driver *drv)
{
	if (!drv->bus)
		return nullptr;
	return kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
}

void module_create_drivers_dir(module_kobject *mk)
{
	if (!mk || mk->drivers_dir)
		return;
	mk->drivers_dir = kobject_create_and_add("drivers", &mk->kobj);
}

module_kobject *to_mk(kobject *kobj) { return kobj ? container_of(kobj, module_kobject, kobj) : nullptr; }

} // namespace

extern "C" {

void module_add_driver(module *mod, device_driver *drv)
{
	if (!drv || !drv->p)
		return;

	module_kobject *mk = nullptr;
	if (mod) {
		mk = &mod->mkobj;
	} else if (drv->mod_name && module_kset) {
		// A built-in driver: its pseudo-module's entry, if its parameters made one.
		kobject *mkobj = kset_find_obj(module_kset, drv->mod_name);
		if (mkobj) {
			mk = to_mk(mkobj);
			drv->p->mkobj = mkobj;
			kobject_put(mkobj);
		}
	}
	if (!mk)
		return;

	// Links are a convenience: a failure leaves the driver working.
	(void)sysfs_create_link(&drv->p->kobj, &mk->kobj, "module");
	char *driver_name = make_driver_name(drv);
	if (driver_name) {
		module_create_drivers_dir(mk);
		if (mk->drivers_dir)
			(void)sysfs_create_link(mk->drivers_dir, &drv->p->kobj, driver_name);
		kfree(driver_name);
	}
}

void module_remove_driver(device_driver *drv)
{
	if (!drv || !drv->p)
		return;

	sysfs_remove_link(&drv->p->kobj, "module");
	module_kobject *mk = nullptr;
	if (drv->owner)
		mk = &drv->owner->mkobj;
	else
		mk = to_mk(drv->p->mkobj);
	if (mk && mk->drivers_dir) {
		char *driver_name = make_driver_name(drv);
		if (driver_name) {
			sysfs_remove_link(mk->drivers_dir, driver_name);
			kfree(driver_name);
		}
	}
}

} // extern "C"
