// The device core: the device record's life cycle, its sysfs directory with the standard files
// and links, device uevents, glue directories of class devices, renaming and moving.
#include "base.h"
#include "power/power.h"

#include <quorv/async.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kallsyms.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

extern "C" {
// Platform hooks, null unless set. device_add() calls the first once the device's directory exists
// but before its files do, and device_del() the second after the files are gone. Their results are
// ignored.
int (*platform_notify)(device *dev) = nullptr;
int (*platform_notify_remove)(device *dev) = nullptr;
kobject *firmware_kobj;
kobject *hypervisor_kobj;
// The block layer's partition type; weak, as programs without the block layer have none.
extern device_type part_type __attribute__((weak));
}

namespace {

// Makes the search for a glue directory and the creation of a missing one a single step; otherwise
// two devices added at once could each make one for the same class and parent.
DEFINE_MUTEX(gdp_mutex);

// A partition's directory lies in its disk's already: it gets no "device" link to it.
bool device_is_partition(device *dev) { return dev->type && dev->type == &part_type; }

inline device_attribute *to_dev_attr(attribute *a) { return container_of(a, device_attribute, attr); }

ssize_t dev_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	device_attribute *dev_attr = to_dev_attr(attr);
	device *dev = kobj_to_dev(kobj);
	ssize_t ret = -EIO;

	if (dev_attr->show)
		ret = dev_attr->show(dev, dev_attr, buf);
	// The cast matters: PAGE_SIZE is unsigned, and in an unsigned comparison a negative error such
	// as -EIO would look huge and be reported. A count of a page or more is only logged, with the
	// name of the show method, and still returned.
	if (ret >= (ssize_t)PAGE_SIZE) {
		char sym[KSYM_SYMBOL_LEN];
		sprint_symbol(sym, (unsigned long)dev_attr->show);
		printk("dev_attr_show: %s returned bad count\n", sym);
	}
	return ret;
}

ssize_t dev_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	device_attribute *dev_attr = to_dev_attr(attr);
	if (!dev_attr->store)
		return -EIO;
	return dev_attr->store(kobj_to_dev(kobj), dev_attr, buf, count);
}

const sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

// The last put_device() ends here. The device's own release is preferred to its type's, and that
// to its class's; at most one of them runs.
void device_release(kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	// Read now, as the release call may free dev itself. It is null after a failed device_add(),
	// which kfree() accepts.
	device_private *p = dev->p;

	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		WARN(1, "Device '%s' does not have a release() function, it is broken and must be fixed.\n",
		     dev_name(dev));
	kfree(p);
}

kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.default_attrs = nullptr,
};

int dev_uevent_filter(kset *, kobject *kobj)
{
	// The type check comes first because kobj_to_dev() would misread a kobject that isn't part of
	// a device. Devices with neither bus nor class send no uevents.
	if (kobj->ktype == &device_ktype) {
		device *dev = kobj_to_dev(kobj);
		if (dev->bus || dev->class_)
			return 1;
	}
	return 0;
}

const char *dev_uevent_name(kset *, kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	// Not reached for devices that passed dev_uevent_filter(), which demands a bus or a class.
	return nullptr;
}

int dev_uevent(kset *, kobject *kobj, kobj_uevent_env *env)
{
	device *dev = kobj_to_dev(kobj);
	int retval = 0;

	// Major 0 stands for a device without a number, here as in device_add() and device_del().
	if (MAJOR(dev->devt)) {
		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		umode_t mode = 0;
		const char *tmp = nullptr;
		const char *name = device_get_devnode(dev, &mode, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			// name may be the same pointer as tmp, so the free waits until the text has been put
			// into env. When name is the device's own name, tmp is null.
			kfree(tmp);
			// Stays 0 unless a devnode callback sets it. Octal 660 comes out as DEVMODE=0660.
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
		}
	}
	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		add_uevent_var(env, "DRIVER=%s", dev->driver->name);

	if (dev->bus && dev->bus->uevent)
		retval = dev->bus->uevent(dev, env);
	if (dev->class_ && dev->class_->dev_uevent)
		retval = dev->class_->dev_uevent(dev, env);
	if (dev->type && dev->type->uevent)
		retval = dev->type->uevent(dev, env);
	return retval;
}

const kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

ssize_t show_uevent(device *dev, device_attribute *, char *buf)
{
	kobject *top_kobj = &dev->kobj;
	// The nearest kset at or above the object governs its uevents, so climb until one is found or
	// the parents run out.
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	kset *set = top_kobj->kset;
	if (!set || !set->uevent_ops || !set->uevent_ops->uevent)
		return 0;
	if (set->uevent_ops->filter && !set->uevent_ops->filter(set, &dev->kobj))
		return 0;

	auto *env = static_cast<kobj_uevent_env *>(kzalloc(sizeof(kobj_uevent_env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	size_t count = 0;
	// The callback that fills a real event fills env here too, but nothing is sent. If it fails,
	// the file reads as empty.
	if (!set->uevent_ops->uevent(set, &dev->kobj, env)) {
		// Each variable fits the page: the environment holds at most 2048 bytes of text.
		for (int i = 0; i < env->envp_idx; i++)
			count += sprintf(&buf[count], "%s\n", env->envp[i]);
	}
	kfree(env);
	return count;
}

ssize_t store_uevent(device *dev, device_attribute *, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_action_type(buf, count, &action) == 0) {
		kobject_uevent(&dev->kobj, action);
	} else {
		dev_err(dev, "uevent: unsupported action-string; this will be ignored in a future kernel version\n");
		// An unknown action still sends an add event, and the write counts as successful.
		kobject_uevent(&dev->kobj, KOBJ_ADD);
	}
	return count;
}

device_attribute uevent_attr = {
	.attr = {.name = "uevent", .owner = nullptr, .mode = 0644},
	.show = show_uevent,
	.store = store_uevent,
};

// Major 8 and minor 1 read as 8:1.
ssize_t show_dev(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}

device_attribute devt_attr = {
	.attr = {.name = "dev", .owner = nullptr, .mode = 0444},
	.show = show_dev,
	.store = nullptr,
};

int device_add_attributes(device *dev, device_attribute *attrs)
{
	int error = 0;
	if (!attrs)
		return 0;
	// Declared outside the loop because the unwinding needs it: if entry 2 fails, i is left at 2
	// and entries 1 and 0 are removed.
	int i;
	for (i = 0; attrs[i].attr.name; i++) {
		error = device_create_file(dev, &attrs[i]);
		if (error)
			break;
	}
	if (error)
		while (--i >= 0)
			device_remove_file(dev, &attrs[i]);
	return error;
}

void device_remove_attributes(device *dev, device_attribute *attrs)
{
	if (!attrs)
		return;
	for (int i = 0; attrs[i].attr.name; i++)
		device_remove_file(dev, &attrs[i]);
}

int device_add_groups(device *dev, const attribute_group **groups)
{
	if (!groups)
		return 0;
	// A null pointer closes the list. On failure only the groups before the failing one are
	// removed, newest first.
	for (int i = 0; groups[i]; i++) {
		int error = sysfs_create_group(&dev->kobj, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(&dev->kobj, groups[i]);
			return error;
		}
	}
	return 0;
}

void device_remove_groups(device *dev, const attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(&dev->kobj, groups[i]);
}

// Files come from the class, then the type, then the device's own groups. A failure undoes the
// earlier sources in reverse; the failing one has already cleaned up after itself.
int device_add_attrs(device *dev)
{
	class_ *cls = dev->class_;
	struct device_type *type = dev->type;
	int error;

	if (cls) {
		error = device_add_attributes(dev, cls->dev_attrs);
		if (error)
			return error;
	}
	if (type) {
		error = device_add_groups(dev, type->groups);
		if (error)
			goto err_remove_class_attrs;
	}
	error = device_add_groups(dev, dev->groups);
	if (error)
		goto err_remove_type_groups;
	return 0;

err_remove_type_groups:
	if (type)
		device_remove_groups(dev, type->groups);
err_remove_class_attrs:
	if (cls)
		device_remove_attributes(dev, cls->dev_attrs);
	return error;
}

void device_remove_attrs(device *dev)
{
	device_remove_groups(dev, dev->groups);
	if (dev->type)
		device_remove_groups(dev, dev->type->groups);
	if (dev->class_)
		device_remove_attributes(dev, dev->class_->dev_attrs);
}

// Being on the children list holds a reference to the child, so a walk can work on it while it is
// being removed elsewhere.
void klist_children_get(klist_node *n) { get_device(to_device_private_parent(n)->device); }
void klist_children_put(klist_node *n) { put_device(to_device_private_parent(n)->device); }

// Stands in as parent for class devices that have none. It is made on first use and kept for the
// container; null means it couldn't be made.
kobject *virtual_device_parent(void)
{
	ve_struct *ve = get_exec_env();
	if (!ve->_virtual_dir)
		ve->_virtual_dir = kobject_create_and_add("virtual", &ve->devices_kset->kobj);
	return ve->_virtual_dir;
}

// Picks the directory a device goes into. A glue directory comes with a reference that the caller
// must give up through cleanup_glue_dir(); a parent's kobject comes without one, and
// cleanup_glue_dir() tells them apart by their kset. For example, device eth0 of class net below a
// parent p0 without a class ends up as p0/net/eth0, and other net devices below p0 share p0/net.
kobject *get_device_parent_nodep(device *dev, device *parent)
{
	if (dev->class_) {
		// A class device below a class device goes directly below it.
		if (parent && parent->class_)
			return &parent->kobj;

		kobject *parent_kobj;
		if (parent)
			parent_kobj = &parent->kobj;
		else
			parent_kobj = virtual_device_parent();
		if (!parent_kobj)
			return nullptr;

		mutex_lock(&gdp_mutex);
		kset *dirs = &dev->class_->p->class_dirs;
		kobject *kobj = nullptr;
		spin_lock(&dirs->list_lock);
		for (kobject *k : list_entries(&dirs->list, &kobject::entry)) {
			if (k->parent == parent_kobj) {
				kobj = kobject_get(k);
				break;
			}
		}
		spin_unlock(&dirs->list_lock);
		if (kobj) {
			mutex_unlock(&gdp_mutex);
			return kobj;
		}

		// A new glue directory named after the class; it sends no uevents.
		kobject *k = kobject_create();
		if (!k) {
			mutex_unlock(&gdp_mutex);
			return nullptr;
		}
		// Later lookups and cleanup_glue_dir() go by this kset. It must be set before
		// kobject_add(), which enters the object in the kset's list; the given parent still
		// decides where the directory lies.
		k->kset = dirs;
		if (kobject_add(k, parent_kobj, "%s", dev->class_->name) < 0) {
			kobject_put(k);
			mutex_unlock(&gdp_mutex);
			return nullptr;
		}
		mutex_unlock(&gdp_mutex);
		return k;
	}

	if (parent)
		return &parent->kobj;
	return nullptr;
}

void cleanup_glue_dir(device *dev, kobject *glue_dir)
{
	// Only glue directories belong to the class's set of them.
	if (!glue_dir || !dev->class_ || glue_dir->kset != &dev->class_->p->class_dirs)
		return;
	kobject_put(glue_dir);
}

// Works only while kobj.parent is still set, so device_del() calls it before kobject_del().
void cleanup_device_parent(device *dev) { cleanup_glue_dir(dev, dev->kobj.parent); }

// A class without a directory of its own was given the char one by __class_register(). On null the
// callers skip the link.
kobject *device_to_dev_kobj(device *dev)
{
	if (dev->class_)
		return dev->class_->dev_kobj;
	return get_exec_env()->dev_char_kobj;
}

int device_create_sys_dev_entry(device *dev)
{
	kobject *kobj = device_to_dev_kobj(dev);
	if (!kobj)
		return 0;
	char devt_str[16];
	// Major 8 and minor 1 give a link named 8:1, which leads from the number to the device. The
	// remove function builds the name anew, so devt must not change in between.
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(kobj, &dev->kobj, devt_str);
}

void device_remove_sys_dev_entry(device *dev)
{
	kobject *kobj = device_to_dev_kobj(dev);
	if (!kobj)
		return;
	char devt_str[16];
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	sysfs_remove_link(kobj, devt_str);
}

// Three links tie things together: "subsystem" from the device to its class, one named after the
// device from the class back to it, and "device" to the parent. On failure the labels fall through
// and remove those already made.
int device_add_class_symlinks(device *dev)
{
	if (!dev->class_)
		return 0;
	kobject *class_dir = &dev->class_->p->class_subsys.kobj;
	int error = sysfs_create_link(&dev->kobj, class_dir, "subsystem");
	if (error)
		return error;
	error = sysfs_create_link(class_dir, &dev->kobj, dev_name(dev));
	if (error)
		goto out_subsys;
	if (dev->parent && !device_is_partition(dev)) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_busid;
	}
	return 0;

out_busid:
	sysfs_remove_link(class_dir, dev_name(dev));
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
	return error;
}

// Goes by the device's present parent, type and name, so these must match the links that exist;
// device_rename() replaces the named link for this reason.
void device_remove_class_symlinks(device *dev)
{
	if (!dev->class_)
		return;
	if (dev->parent && !device_is_partition(dev))
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->class_->p->class_subsys.kobj, dev_name(dev));
	sysfs_remove_link(&dev->kobj, "subsystem");
}

// dev is embedded in root_device, so the outer record is what has to be freed.
void root_device_release(device *dev) { kfree(container_of(dev, root_device, dev)); }

}  // namespace

extern "C" {

const char *dev_driver_string(const device *dev)
{
	// The driver may be unbound concurrently: read it once.
	device_driver *drv = __atomic_load_n(&dev->driver, __ATOMIC_ACQUIRE);
	if (drv)
		return drv->name;
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return "";
}
EXPORT_SYMBOL(dev_driver_string);

int device_create_file(device *dev, device_attribute *attr)
{
	// A null device counts as success here, whereas device_create_bin_file() answers -EINVAL.
	if (!dev)
		return 0;
	return sysfs_create_file(&dev->kobj, &attr->attr);
}
EXPORT_SYMBOL(device_create_file);

void device_remove_file(device *dev, device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}
EXPORT_SYMBOL(device_remove_file);

int device_create_bin_file(device *dev, bin_attribute *attr)
{
	if (!dev)
		return -EINVAL;
	return sysfs_create_bin_file(&dev->kobj, attr);
}
EXPORT_SYMBOL(device_create_bin_file);

void device_remove_bin_file(device *dev, bin_attribute *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}
EXPORT_SYMBOL(device_remove_bin_file);

int device_schedule_callback_owner(device *dev, void (*func)(device *), module *owner)
{
	return sysfs_schedule_callback(&dev->kobj, reinterpret_cast<void (*)(void *)>(func), dev, owner);
}

// From here on the device is reference counted and the caller owns the first reference, to be
// given up with put_device() rather than by freeing dev. devices_init() must have run in the
// container, since its kset is taken here.
void device_initialize(device *dev)
{
	dev->kobj.kset = get_exec_env()->devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	sema_init(&dev->sem, 1);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	dev->power.can_wakeup = 0;
	dev->power.should_wakeup = 0;
	device_pm_init(dev);
}

// Made by whichever comes first, dev_set_drvdata() or device_add(). The back pointer to dev lets
// the children list's callbacks get from a list node to its device.
int device_private_init(device *dev)
{
	dev->p = static_cast<device_private *>(kzalloc(sizeof(device_private), GFP_KERNEL));
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	return 0;
}

int dev_set_name(device *dev, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}
EXPORT_SYMBOL(dev_set_name);

// Makes an initialised device visible step by step. On success the references to the parent and to
// a glue directory are kept until device_del(). On failure the caller's own reference remains, so
// put_device() is still due.
int device_add(device *dev)
{
	device *parent = nullptr;
	kobject *kobj = nullptr;
	int error = -EINVAL;

	// Held for this call only; the done label drops it on success and failure alike.
	dev = get_device(dev);
	if (!dev)
		goto done;

	if (!dev->p) {
		error = device_private_init(dev);
		if (error)
			goto done;
	}

	if (dev->init_name) {
		// If the name can't be set, dev_name() is still null below and the add ends with -EINVAL.
		dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	}

	if (!dev_name(dev)) {
		error = -EINVAL;
		goto name_error;
	}

	parent = get_device(dev->parent);
	kobj = get_device_parent_nodep(dev, parent);
	if (kobj)
		dev->kobj.parent = kobj;

	// The null format keeps the name set earlier. Without a parent the directory goes below that
	// of the kset.
	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error)
		goto Error;

	if (platform_notify)
		platform_notify(dev);

	error = device_create_file(dev, &uevent_attr);
	if (error)
		goto attrError;

	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &devt_attr);
		if (error)
			goto ueventattrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto devtattrError;
	}

	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = bus_add_device(dev);
	if (error)
		goto BusError;
	error = dpm_sysfs_add(dev);
	if (error)
		goto DPMError;
	device_pm_add(dev);

	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_ADD_DEVICE, dev);

	// Sent only now that the files and links exist, so a listener that reacts at once finds them.
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	bus_probe_device(dev);
	if (parent)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);

	if (dev->class_) {
		class_private *cp = dev->class_->p;
		// Pairs with class_interface_register(): listing the device and telling the interfaces is
		// one step, so no interface misses it or gets it twice.
		mutex_lock(&cp->class_mutex);
		klist_add_tail(&dev->knode_class, &cp->class_devices);
		for (class_interface *intf : list_entries(&cp->class_interfaces, &class_interface::node))
			if (intf->add_dev)
				intf->add_dev(dev, intf);
		mutex_unlock(&cp->class_mutex);
	}
done:
	put_device(dev);
	return error;

// A failure enters at the label of its step and falls through the rest. If device_add_attrs()
// fails, it starts at AttrsError: links, number files and the directory go, while the attributes,
// already taken back by that function, are skipped.
DPMError:
	bus_remove_device(dev);
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	// Tested again because devices without a number reach this label too.
	if (MAJOR(dev->devt))
		device_remove_sys_dev_entry(dev);
devtattrError:
	if (MAJOR(dev->devt))
		device_remove_file(dev, &devt_attr);
ueventattrError:
	device_remove_file(dev, &uevent_attr);
attrError:
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	kobject_del(&dev->kobj);
Error:
	// The object no longer names its parent once its add failed or it was deleted.
	cleanup_glue_dir(dev, kobj);
	if (parent)
		put_device(parent);
name_error:
	// This also drops a record made earlier by dev_set_drvdata(), driver data pointer included.
	// Clearing the pointer keeps device_release() from freeing it twice.
	kfree(dev->p);
	dev->p = nullptr;
	goto done;
}

// When this fails, dev must not be freed directly: its reference has to be dropped with
// put_device(), as __root_device_register() does.
int device_register(device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}
EXPORT_SYMBOL(device_register);

device *get_device(device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}
EXPORT_SYMBOL(get_device);

void put_device(device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}
EXPORT_SYMBOL(put_device);

// Takes the device out of view without freeing it; the caller's reference remains. Call it only
// after a successful device_add(), whose parent reference it gives back.
void device_del(device *dev)
{
	device *parent = dev->parent;

	// Listeners are told first, while the device's files and links are still in place.
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_DEL_DEVICE, dev);
	device_pm_remove(dev);
	dpm_sysfs_remove(dev);
	if (parent)
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &devt_attr);
	}
	if (dev->class_) {
		device_remove_class_symlinks(dev);
		class_private *cp = dev->class_->p;
		mutex_lock(&cp->class_mutex);
		// The interfaces are told while the device is still on the class's list.
		for (class_interface *intf : list_entries(&cp->class_interfaces, &class_interface::node))
			if (intf->remove_dev)
				intf->remove_dev(dev, intf);
		klist_del(&dev->knode_class);
		mutex_unlock(&cp->class_mutex);
	}
	device_remove_file(dev, &uevent_attr);
	device_remove_attrs(dev);
	bus_remove_device(dev);

	// Resources of devices used without a driver.
	devres_release_all(dev);

	if (platform_notify_remove)
		platform_notify_remove(dev);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	cleanup_device_parent(dev);
	kobject_del(&dev->kobj);
	put_device(parent);
}

void device_unregister(device *dev)
{
	device_del(dev);
	put_device(dev);
}
EXPORT_SYMBOL(device_unregister);

// Asks the type, then the class, then falls back to the device's name. The result is either
// allocated, with *tmp the same pointer, or the device's own name with *tmp null. So the caller
// frees *tmp, not the result. Null means memory ran out.
const char *device_get_devnode(device *dev, umode_t *mode, const char **tmp)
{
	*tmp = nullptr;

	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode);
	if (*tmp)
		return *tmp;

	if (dev->class_ && dev->class_->devnode)
		*tmp = dev->class_->devnode(dev, mode);
	if (*tmp)
		return *tmp;

	// A '!' in the name stands for a '/' of the node's path.
	if (!strchr(dev_name(dev), '!'))
		return dev_name(dev);

	char *s = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!s)
		return nullptr;
	// input!mouse0 becomes input/mouse0. Each search resumes behind the last replaced character.
	for (char *c = s; (c = strchr(c, '!')); c++)
		*c = '/';
	*tmp = s;
	return s;
}

int device_for_each_child(device *parent, void *data, int (*fn)(device *dev, void *data))
{
	// Children are listed in the private record, so without one there are none.
	if (!parent->p)
		return 0;
	klist_iter i;
	int error = 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (klist_node *n = klist_next(&i)) {
		error = fn(to_device_private_parent(n)->device, data);
		if (error)
			break;
	}
	klist_iter_exit(&i);
	return error;
}

device *device_find_child(device *parent, void *data, int (*match)(device *dev, void *data))
{
	if (!parent || !parent->p)
		return nullptr;
	klist_iter i;
	device *found = nullptr;
	klist_iter_init(&parent->p->klist_children, &i);
	while (klist_node *n = klist_next(&i)) {
		device *child = to_device_private_parent(n)->device;
		// The reference is taken before the iterator lets go of the child; the caller must
		// put_device() the result.
		if (match(child, data) && get_device(child)) {
			found = child;
			break;
		}
	}
	klist_iter_exit(&i);
	return found;
}

void *dev_get_drvdata(const device *dev)
{
	if (dev && dev->p)
		return dev->p->driver_data;
	return nullptr;
}
EXPORT_SYMBOL(dev_get_drvdata);

// May be called before device_add(), as device_create_vargs() does. It then makes the private
// record itself and so can fail with -ENOMEM.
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
EXPORT_SYMBOL(dev_set_drvdata);

device *__root_device_register(const char *name, module *owner)
{
	auto *root = static_cast<root_device *>(kzalloc(sizeof(root_device), GFP_KERNEL));
	if (!root)
		return static_cast<device *>(ERR_PTR(-ENOMEM));

	int err = dev_set_name(&root->dev, "%s", name);
	if (err) {
		// The record isn't reference counted until device_register() has been called, so a plain
		// kfree() is right here. After that call, put_device() must free it through
		// root_device_release().
		kfree(root);
		return static_cast<device *>(ERR_PTR(err));
	}
	root->dev.release = root_device_release;

	err = device_register(&root->dev);
	if (err) {
		put_device(&root->dev);
		return static_cast<device *>(ERR_PTR(err));
	}

	if (owner) {
		err = sysfs_create_link(&root->dev.kobj, &owner->mkobj.kobj, "module");
		if (err) {
			device_unregister(&root->dev);
			return static_cast<device *>(ERR_PTR(err));
		}
		// Set only once the link exists, as root_device_unregister() takes an owner to mean that
		// there is a link to remove.
		root->owner = owner;
	}
	return &root->dev;
}
EXPORT_SYMBOL(__root_device_register);

void root_device_unregister(device *dev)
{
	root_device *root = container_of(dev, root_device, dev);
	// Must precede the unregister, which may free root.
	if (root->owner)
		sysfs_remove_link(&root->dev.kobj, "module");
	device_unregister(dev);
}
EXPORT_SYMBOL(root_device_unregister);

int device_rename(device *dev, const char *new_name)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;

	int error = 0;
	// kobject_rename() replaces the name, but the old one is still needed to remove its link.
	char *old_device_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!old_device_name) {
		error = -ENOMEM;
		goto out;
	}
	error = kobject_rename(&dev->kobj, new_name);
	if (error)
		goto out;
	if (dev->class_) {
		kobject *class_dir = &dev->class_->p->class_subsys.kobj;
		// The new link is made before the old one goes, so the class directory has a link to the
		// device throughout.
		error = sysfs_create_link_nowarn(class_dir, &dev->kobj, dev_name(dev));
		if (error)
			goto out;
		sysfs_remove_link(class_dir, old_device_name);
	}
out:
	put_device(dev);
	kfree(old_device_name);
	return error;
}

}  // extern "C"

namespace {
// Either parent may be null. Calling it with the two swapped reverses the change, which
// device_move() uses.
int device_move_class_links(device *dev, device *old_parent, device *new_parent)
{
	if (old_parent)
		sysfs_remove_link(&dev->kobj, "device");
	if (new_parent)
		return sysfs_create_link(&dev->kobj, &new_parent->kobj, "device");
	return 0;
}
}  // namespace

extern "C" {

int device_move(device *dev, device *new_parent, dpm_order dpm_order)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;

	int error;
	device *old_parent;
	kobject *new_parent_kobj;

	// Held to the end, because the power management order may have to change together with the
	// tree.
	device_pm_lock();
	new_parent = get_device(new_parent);
	new_parent_kobj = get_device_parent_nodep(dev, new_parent);

	error = kobject_move(&dev->kobj, new_parent_kobj);
	if (error) {
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	old_parent = dev->parent;
	dev->parent = new_parent;
	// klist_remove() waits until the node is really off the old list, which klist_del() doesn't;
	// the same node is linked into another list right after.
	if (old_parent)
		klist_remove(&dev->p->knode_parent);
	if (new_parent) {
		klist_add_tail(&dev->p->knode_parent, &new_parent->p->klist_children);
	}

	if (dev->class_) {
		error = device_move_class_links(dev, old_parent, new_parent);
		if (error) {
			// Put everything back as it was.
			device_move_class_links(dev, new_parent, old_parent);
			if (!kobject_move(&dev->kobj, old_parent ? &old_parent->kobj : nullptr)) {
				if (new_parent)
					klist_remove(&dev->p->knode_parent);
				dev->parent = old_parent;
				if (old_parent)
					klist_add_tail(&dev->p->knode_parent, &old_parent->p->klist_children);
			}
			cleanup_glue_dir(dev, new_parent_kobj);
			put_device(new_parent);
			goto out;
		}
	}
	// DEV_AFTER_PARENT and PARENT_BEFORE_DEV reach the same relation by moving different devices:
	// the first moves dev, the second the new parent. Without a new parent neither moves anything.
	switch (dpm_order) {
	case DPM_ORDER_NONE:
		break;
	case DPM_ORDER_DEV_AFTER_PARENT:
		if (new_parent)
			device_pm_move_after(dev, new_parent);
		break;
	case DPM_ORDER_PARENT_BEFORE_DEV:
		if (new_parent)
			device_pm_move_before(new_parent, dev);
		break;
	case DPM_ORDER_DEV_LAST:
		device_pm_move_last(dev);
		break;
	}
	// Gives back the reference that came with the old parent; the one on new_parent now belongs to
	// dev->parent.
	put_device(old_parent);
out:
	device_pm_unlock();
	put_device(dev);
	return error;
}

void device_shutdown(void)
{
	ve_struct *ve = get_exec_env();
	if (ve != &ve0) {
		printk("BUG: device_shutdown call from inside VE\n");
		return;
	}
	kset *devices = ve->devices_kset;
	if (devices) {
		// Children were added after their parents: shut down from the last one.
		list_head *pos = devices->list.prev;
		while (pos != &devices->list) {
			// Read before the callbacks, so a device that leaves the list during its own shutdown
			// doesn't break the walk.
			list_head *prev = pos->prev;
			device *dev = kobj_to_dev(container_of(pos, kobject, entry));
			// The driver's method is used only if the bus has none.
			if (dev->bus && dev->bus->shutdown)
				dev->bus->shutdown(dev);
			else if (dev->driver && dev->driver->shutdown)
				dev->driver->shutdown(dev);
			pos = prev;
		}
	}
	kobject_put(ve->dev_char_kobj);
	kobject_put(ve->dev_block_kobj);
	kobject_put(ve->dev_kobj);
	async_synchronize_full();
}

int devices_init(void)
{
	ve_struct *ve = get_exec_env();

	ve->devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!ve->devices_kset)
		return -ENOMEM;
	// Without a parent this is a top-level sysfs directory; block and char go below it and hold
	// the number links.
	ve->dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!ve->dev_kobj)
		goto dev_kobj_err;
	ve->dev_block_kobj = kobject_create_and_add("block", ve->dev_kobj);
	if (!ve->dev_block_kobj)
		goto block_kobj_err;
	ve->dev_char_kobj = kobject_create_and_add("char", ve->dev_kobj);
	if (!ve->dev_char_kobj)
		goto char_kobj_err;
	return 0;

char_kobj_err:
	kobject_put(ve->dev_block_kobj);
	ve->dev_block_kobj = nullptr;
block_kobj_err:
	kobject_put(ve->dev_kobj);
	ve->dev_kobj = nullptr;
dev_kobj_err:
	kset_unregister(ve->devices_kset);
	ve->devices_kset = nullptr;
	return -ENOMEM;
}
EXPORT_SYMBOL(devices_init);

void devices_fini(void)
{
	ve_struct *ve = get_exec_env();

	kobject_put(ve->dev_char_kobj);
	kobject_put(ve->dev_block_kobj);
	kobject_put(ve->dev_kobj);
	kset_unregister(ve->devices_kset);
	// device_to_dev_kobj() reads dev_char_kobj and takes null to mean that no link is wanted.
	ve->dev_char_kobj = ve->dev_block_kobj = ve->dev_kobj = nullptr;
	ve->devices_kset = nullptr;
}
EXPORT_SYMBOL(devices_fini);

// Kept in a global, so there is one for the whole system, unlike the directories that
// devices_init() makes for each container.
int firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}

int hypervisor_init(void)
{
	hypervisor_kobj = kobject_create_and_add("hypervisor", nullptr);
	return hypervisor_kobj ? 0 : -ENOMEM;
}

}  // extern "C"
