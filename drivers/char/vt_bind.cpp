// Display-driver binding: the registry of console display drivers with the range of consoles
// each may drive, binding consoles to a driver and back to the boot driver, and the vtconsole
// class with each driver's "bind" and "name" attributes. The console semaphore is held by the
// callers of the helpers here.
#include <quorv/bug.h>
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/kbd_kern.h>
#include <quorv/notifier.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/timer.h>
#include <quorv/tty_flip.h>
#include <quorv/uaccess.h>
#include <quorv/vt_kern.h>
#include <quorv/workqueue.h>
#include <quorv/vt_buffer.h>

#include "vt_internal.h"

extern "C" {
con_driver registered_con_driver[CON_DRIVER_LIMIT];
}

namespace {

bool con_is_bound_locked(const consw *csw)
{
	for (int i = 0; i < MAX_NR_CONSOLES; i++)
		if (con_driver_map[i] == csw)
			return true;
	return false;
}

con_driver *find_con_driver(const consw *csw, int need_flag)
{
	for (auto &drv : registered_con_driver)
		if (drv.con == csw && (drv.flag & need_flag) == need_flag)
			return &drv;
	return nullptr;
}

}  // namespace

extern "C" con_driver *fallback_con_driver()
{
	for (auto &drv : registered_con_driver)
		if (drv.con && !(drv.flag & CONDRV_MODULE))
			return &drv;
	return nullptr;
}

namespace {

// Moves console i's map entry to csw, the module references following.
void map_console(int i, const consw *csw)
{
	if (con_driver_map[i])
		module_put(con_driver_map[i]->owner);
	if (csw)
		__module_get(csw->owner);
	con_driver_map[i] = csw;
}

int do_bind_con_driver(const consw *csw, int first, int last, int deflt)
{
	if (!try_module_get(csw->owner))
		return -ENODEV;
	con_driver *drv = find_con_driver(csw, 0);
	if (!drv) {
		module_put(csw->owner);
		return -ENODEV;
	}
	if (!(drv->flag & CONDRV_STARTED)) {
		csw->con_startup();
		drv->flag |= CONDRV_STARTED;
	}
	if (deflt) {
		if (conswitchp)
			module_put(conswitchp->owner);
		__module_get(csw->owner);
		conswitchp = csw;
	}
	first = max(first, drv->first);
	last = min(last, drv->last);
	vc_data *last_vc = nullptr, *shown = nullptr;
	for (int i = first; i <= last; i++) {
		map_console(i, csw);
		vc_data *vc = vc_cons[i].d;
		if (!vc || !vc->vc_sw)
			continue;
		last_vc = vc;
		if (con_is_visible(vc)) {
			shown = vc;
			save_screen(vc);
		}
		int old_was_color = vc->vc_can_do_color;
		vc->vc_sw->con_deinit(vc);
		vc->vc_origin = (unsigned long)vc->vc_screenbuf;
		visual_init(vc, i, 0);
		if (!*vc->vc_uni_pagedir_loc)  // as a new console: never left without a character map
			con_set_default_unimap(vc);
		set_origin(vc);
		update_attr(vc);
		if (old_was_color != vc->vc_can_do_color)
			replace_attributes(vc);
	}
	char range[32] = "";
	if (!deflt)
		snprintf(range, sizeof(range), "consoles %d-%d ", first + 1, last + 1);
	if (last_vc)
		printk("Console: switching %sto %s %s %dx%d\n", range,
		       last_vc->vc_can_do_color ? "colour" : "mono", drv->desc, last_vc->vc_cols,
		       last_vc->vc_rows);
	else
		printk("Console: switching %sto %s\n", range, drv->desc);
	if (shown)
		redraw_screen(shown, 0);
	module_put(csw->owner);
	return 0;
}

int do_unbind_con_driver(const consw *csw, int first, int last, int deflt)
{
	if (!try_module_get(csw->owner))
		return -ENODEV;
	int ret = -ENODEV;
	con_driver *drv = find_con_driver(csw, CONDRV_MODULE);
	con_driver *def = fallback_con_driver();
	if (!drv || !def)
		goto out;
	ret = 0;
	if (!con_is_bound_locked(csw))
		goto out;
	first = max(first, drv->first);
	last = min(last, drv->last);
	for (int i = first; i <= last; i++)
		if (con_driver_map[i] == csw)
			map_console(i, nullptr);
	if (!con_is_bound_locked(def->con)) {
		const consw *keep = conswitchp;
		def->con->con_startup();
		conswitchp = keep;
		def->flag |= CONDRV_STARTED;
	}
	if (!con_is_bound_locked(csw))
		drv->flag &= ~CONDRV_STARTED;
	module_put(csw->owner);
	return do_bind_con_driver(def->con, first, last, deflt);
out:
	module_put(csw->owner);
	return ret;
}

ssize_t show_bind(device *dev, device_attribute *, char *buf)
{
	auto *drv = (con_driver *)dev_get_drvdata(dev);
	acquire_console_sem();
	int bound = drv->con && con_is_bound_locked(drv->con);
	release_console_sem();
	return snprintf(buf, PAGE_SIZE, "%i\n", bound);
}

ssize_t show_name(device *dev, device_attribute *, char *buf)
{
	auto *drv = (con_driver *)dev_get_drvdata(dev);
	acquire_console_sem();
	ssize_t n = snprintf(buf, PAGE_SIZE, "%s %s\n", drv->flag & CONDRV_MODULE ? "(M)" : "(S)",
			     drv->desc ? drv->desc : "");
	release_console_sem();
	return n;
}

// Binds (or unbinds) each run of consoles in drv's range that the boot driver (or drv) has,
// as the default driver only when the run is every console.
void vt_bind_runs(con_driver *drv, bool bind)
{
	con_driver *def = fallback_con_driver();
	if (!def)
		return;
	const consw *from = bind ? def->con : drv->con;
	for (;;) {
		int first = -1, last = -1;
		for (int i = drv->first; i <= drv->last; i++) {
			const consw *mapped = con_driver_map[i] ? con_driver_map[i] : conswitchp;
			if (mapped == from) {
				if (first < 0)
					first = i;
				last = i;
			} else if (first >= 0) {
				break;
			}
		}
		if (first < 0)
			return;
		int deflt = first == 0 && last == MAX_NR_CONSOLES - 1;
		int err = bind ? do_bind_con_driver(drv->con, first, last, deflt)
			       : do_unbind_con_driver(drv->con, first, last, deflt);
		if (err)
			return;  // nothing moved: the same run would come back
	}
}

// Writes of a number: nonzero binds the driver, zero unbinds it; only run-time drivers move,
// and not while a console they may drive is in graphics mode.
ssize_t store_bind(device *dev, device_attribute *, const char *buf, size_t count)
{
	auto *drv = (con_driver *)dev_get_drvdata(dev);
	bool bind = simple_strtoul(buf, nullptr, 0) != 0;
	acquire_console_sem();
	if (drv->con && (drv->flag & CONDRV_MODULE)) {
		bool graphics = false;
		for (int i = drv->first; i <= drv->last; i++)
			if (vc_cons[i].d && vc_cons[i].d->vc_mode == KDMODE_GRAPHICS)
				graphics = true;
		if (!graphics)
			vt_bind_runs(drv, bind);
	}
	release_console_sem();
	return (ssize_t)count;
}

device_attribute vtcon_attrs[] = {
	__ATTR(bind, 0644, show_bind, store_bind),
	__ATTR(name, 0444, show_name, nullptr),
};

void vtconsole_init_device(con_driver *drv)
{
	device *dev = device_create(vtconsole_class, nullptr, MKDEV(0U, (u32)drv->node), drv,
				    "vtcon%i", drv->node);
	if (IS_ERR(dev)) {
		printk(KERN_WARNING "Unable to create device for %s; errno = %ld\n", drv->desc,
		       PTR_ERR(dev));
		return;
	}
	drv->dev = dev;
	for (auto &attr : vtcon_attrs)
		if (device_create_file(dev, &attr))
			return;
	drv->flag |= CONDRV_ATTRS;
}

void vtconsole_deinit_device(con_driver *drv)
{
	if (drv->flag & CONDRV_ATTRS)
		for (auto &attr : vtcon_attrs)
			device_remove_file(drv->dev, &attr);
	drv->flag &= ~CONDRV_ATTRS;
}

}  // namespace

extern "C" {

// The caller holds the console semaphore: display drivers ask from their own slots, which
// the VT layer calls with it held.
int con_is_bound(const consw *csw)
{
	return con_is_bound_locked(csw);
}

int register_con_driver(const consw *csw, int first, int last)
{
	if (!try_module_get(csw->owner))
		return -ENODEV;
	acquire_console_sem();
	int ret = -EINVAL;
	con_driver *drv = nullptr;
	const char *desc;
	if (find_con_driver(csw, 0))
		goto out;
	desc = csw->con_startup();
	ret = 0;
	if (!desc)
		goto out;
	ret = -EINVAL;
	for (int i = 0; i < CON_DRIVER_LIMIT; i++) {
		if (!registered_con_driver[i].con) {
			drv = &registered_con_driver[i];
			*drv = {csw, desc, nullptr, i, first, last, CONDRV_MODULE | CONDRV_STARTED};
			ret = 0;
			break;
		}
	}
	if (drv && vtconsole_class)
		vtconsole_init_device(drv);
out:
	release_console_sem();
	module_put(csw->owner);
	return ret;
}

int unregister_con_driver(const consw *csw)
{
	acquire_console_sem();
	if (con_is_bound_locked(csw)) {
		release_console_sem();
		return -ENODEV;
	}
	con_driver *drv = find_con_driver(csw, CONDRV_MODULE);
	if (!drv) {
		release_console_sem();
		return -ENODEV;
	}
	vtconsole_deinit_device(drv);
	device *dev = drv->dev;
	int node = drv->node;
	*drv = {};
	release_console_sem();
	// Out of the semaphore: a reader of the device's files may be waiting for it.
	if (dev)
		device_destroy(vtconsole_class, MKDEV(0U, (u32)node));
	return 0;
}

int give_up_console(const consw *csw) { return unregister_con_driver(csw); }
EXPORT_SYMBOL(give_up_console);

int bind_con_driver(const consw *csw, int first, int last, int deflt)
{
	acquire_console_sem();
	int ret = do_bind_con_driver(csw, first, last, deflt);
	release_console_sem();
	return ret;
}

int unbind_con_driver(const consw *csw, int first, int last, int deflt)
{
	acquire_console_sem();
	int ret = do_unbind_con_driver(csw, first, last, deflt);
	release_console_sem();
	return ret;
}

int take_over_console(const consw *csw, int first, int last, int deflt)
{
	int err = register_con_driver(csw, first, last);
	if (!err)
		(void)bind_con_driver(csw, first, last, deflt);
	return err;
}

// The class comes after the boot driver's record: its device is made here.
int vtconsole_class_init(void)
{
	class_ *cls = class_create(nullptr, "vtconsole");
	if (IS_ERR(cls)) {
		printk(KERN_WARNING "Unable to create vt console class; errno = %ld\n", PTR_ERR(cls));
		vtconsole_class = nullptr;
		return 0;
	}
	acquire_console_sem();
	vtconsole_class = cls;
	for (auto &drv : registered_con_driver)
		if (drv.con && !drv.dev)
			vtconsole_init_device(&drv);
	release_console_sem();
	return 0;
}

}  // extern "C"

postcore_initcall(vtconsole_class_init);
