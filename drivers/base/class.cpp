// Device classes: /sys/class/<name>, the class's device list and its interfaces, class
// devices made by number, the compatibility directories and each container's class set.
#include <quorv/device.h>

#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

#include "base.h"

// Keeps device classes: a class_ and its class_private record point at each other, and the
// record's kset is the class's sysfs directory, whose reference count decides when the record
// goes. __class_create() allocates a class_ and hands it to __class_register(); class_release()
// ends the record. Devices join the record's class_devices list in device_add(), and the iterator
// and the lookups walk that list. class_mutex keeps the joining of devices and of interfaces
// apart. classes_init() must have run in a container before its classes are registered, since
// their directories go into its class_kset.
struct class_compat {
	kobject *kobj;
};

namespace {

inline class_private *to_class(kobject *kobj) { return container_of(kobj, class_private, class_subsys.kobj); }

// sysfs hands over only the embedded kobject and attribute; container_of() steps back to the
// records around them. An attribute without a show method reads as -EIO.
ssize_t class_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	auto *cattr = container_of(attr, class_attribute, attr);
	if (cattr->show)
		return cattr->show(to_class(kobj)->class_, buf);
	return -EIO;
}

ssize_t class_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	auto *cattr = container_of(attr, class_attribute, attr);
	if (cattr->store)
		return cattr->store(to_class(kobj)->class_, buf, count);
	return -EIO;
}

// Runs as the last reference to the class directory is dropped. The class's own release may free
// cls, as class_create_release() does, so cls isn't touched after it; the record is a separate
// allocation and goes last.
void class_release(kobject *kobj)
{
	class_private *cp = to_class(kobj);
	class_ *cls = cp->class_;
	if (cls && cls->class_release)
		cls->class_release(cls);
	kfree(cp);
}

const sysfs_ops class_sysfs_ops = {
	.show = class_attr_show,
	.store = class_attr_store,
};

kobj_type class_ktype = {
	.release = class_release,
	.sysfs_ops = &class_sysfs_ops,
	.default_attrs = nullptr,
};

class_ *class_get(class_ *cls)
{
	if (cls)
		kset_get(&cls->p->class_subsys);
	return cls;
}

void class_put(class_ *cls)
{
	if (cls)
		kset_put(&cls->p->class_subsys);
}

void remove_class_attrs(class_ *cls)
{
	if (!cls->class_attrs)
		return;
	// The array ends at the entry whose attr.name is null.
	for (int i = 0; cls->class_attrs[i].attr.name; i++)
		class_remove_file(cls, &cls->class_attrs[i]);
}

int add_class_attrs(class_ *cls)
{
	if (!cls->class_attrs)
		return 0;
	for (int i = 0; cls->class_attrs[i].attr.name; i++) {
		int error = class_create_file(cls, &cls->class_attrs[i]);
		if (error) {
			// Takes back just the files made so far, newest first: if entry 2 fails, entries 1 and
			// 0 are removed.
			while (--i >= 0)
				class_remove_file(cls, &cls->class_attrs[i]);
			return error;
		}
	}
	return 0;
}

// Through this pair the class list holds a reference to each device on it, so a device can't be
// freed while an iterator stands on it.
void klist_class_dev_get(klist_node *n) { get_device(container_of(n, device, knode_class)); }

void klist_class_dev_put(klist_node *n) { put_device(container_of(n, device, knode_class)); }

void class_create_release(class_ *cls) { kfree(cls); }

void device_create_release(device *dev) { kfree(dev); }

int match_devt(device *dev, void *data) { return dev->devt == *static_cast<u32 *>(data); }

} // namespace

int __class_register(class_ *cls, lock_class_key *key)
{
	auto *cp = static_cast<class_private *>(kzalloc(sizeof(class_private), GFP_KERNEL));
	if (!cp)
		return -ENOMEM;
	klist_init(&cp->class_devices, klist_class_dev_get, klist_class_dev_put);
	INIT_LIST_HEAD(&cp->class_interfaces);
	// Only initialised, not registered: get_device_parent_nodep() uses it as the list of this
	// class's glue directories.
	kset_init(&cp->class_dirs);
	__mutex_init(&cp->class_mutex, "struct class mutex", key);

	int error = kobject_set_name(&cp->class_subsys.kobj, "%s", cls->name);
	if (error) {
		kfree(cp);
		return error;
	}

	ve_struct *ve = get_exec_env();
	// A class that brings no directory for its number links gets the container's char one;
	// device_create_sys_dev_entry() puts the links there.
	if (!cls->dev_kobj)
		cls->dev_kobj = ve->dev_char_kobj;

	cp->class_subsys.kobj.kset = ve->class_kset;
	cp->class_subsys.kobj.ktype = &class_ktype;
	cp->class_ = cls;
	// Must stand before the attributes are added, as class_create_file() reaches the directory
	// through cls->p.
	cls->p = cp;

	error = kset_register(&cp->class_subsys);
	if (error) {
		// This path doesn't go through class_release(), so the name and the record are freed by
		// hand.
		kfree(cp->class_subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
		return error;
	}
	error = add_class_attrs(class_get(cls));
	class_put(cls);
	if (error) {
		// The caller gets the class back (and may free it): only the record goes, not its release.
		cp->class_ = nullptr;
		kset_unregister(&cp->class_subsys);
		cls->p = nullptr;
	}
	return error;
}

void class_unregister(class_ *cls)
{
	// The files go first, while the record surely exists: the unregister below may drop the last
	// reference and free it, and the class too if __class_create() made it.
	remove_class_attrs(cls);
	kset_unregister(&cls->p->class_subsys);
}

class_ *__class_create(module *owner, const char *name, lock_class_key *key)
{
	auto *cls = static_cast<class_ *>(kzalloc(sizeof(class_), GFP_KERNEL));
	if (!cls)
		return static_cast<class_ *>(ERR_PTR(-ENOMEM));
	// Only the pointer is kept, so the string must outlive the class; uevents and glue directories
	// still read it later.
	cls->name = name;
	cls->owner = owner;
	cls->class_release = class_create_release;

	int retval = __class_register(cls, key);
	if (retval) {
		// __class_register() has already disposed of its record without calling
		// class_create_release(), so the class is freed here, once.
		kfree(cls);
		return static_cast<class_ *>(ERR_PTR(retval));
	}
	return cls;
}
EXPORT_SYMBOL(__class_create);

void class_destroy(class_ *cls)
{
	if (!cls || IS_ERR(cls))
		return;
	class_unregister(cls);
}
EXPORT_SYMBOL(class_destroy);

int class_create_file(class_ *cls, const class_attribute *attr)
{
	if (!cls)
		return -EINVAL;
	return sysfs_create_file(&cls->p->class_subsys.kobj, &attr->attr);
}

void class_remove_file(class_ *cls, const class_attribute *attr)
{
	if (cls)
		sysfs_remove_file(&cls->p->class_subsys.kobj, &attr->attr);
}

// With a start device the walk begins after it, with null at the head of the list. Each init needs
// a matching class_dev_iter_exit().
void class_dev_iter_init(class_dev_iter *iter, class_ *cls, device *start,
	const struct device_type *type)
{
	klist_node *start_knode = start ? &start->knode_class : nullptr;
	klist_iter_init_node(&cls->p->class_devices, &iter->ki, start_knode);
	iter->type = type;
}

device *class_dev_iter_next(class_dev_iter *iter)
{
	for (;;) {
		klist_node *knode = klist_next(&iter->ki);
		if (!knode)
			return nullptr;
		device *dev = container_of(knode, device, knode_class);
		if (!iter->type || iter->type == dev->type)
			return dev;
	}
}

void class_dev_iter_exit(class_dev_iter *iter) { klist_iter_exit(&iter->ki); }

int class_for_each_device(class_ *cls, device *start, void *data,
	int (*fn)(device *dev, void *data))
{
	if (!cls)
		return -EINVAL;
	if (!cls->p) {
		WARN(1, "%s called for class '%s' before it was initialized", "class_for_each_device",
		     cls->name);
		return -EINVAL;
	}
	class_dev_iter iter;
	int error = 0;
	class_dev_iter_init(&iter, cls, start, nullptr);
	while (device *dev = class_dev_iter_next(&iter)) {
		error = fn(dev, data);
		if (error)
			break;
	}
	// A walk that ended early still holds a reference to its current node, which this gives back.
	class_dev_iter_exit(&iter);
	return error;
}

device *class_find_device(class_ *cls, device *start, void *data,
	int (*match)(device *dev, void *data))
{
	if (!cls)
		return nullptr;
	if (!cls->p) {
		WARN(1, "%s called for class '%s' before it was initialized", "class_find_device",
		     cls->name);
		return nullptr;
	}
	class_dev_iter iter;
	device *found = nullptr;
	class_dev_iter_init(&iter, cls, start, nullptr);
	while (device *dev = class_dev_iter_next(&iter)) {
		if (match(dev, data)) {
			// Taken before the iterator lets go of the node, so the result stays valid; the caller
			// must put_device() it.
			found = get_device(dev);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return found;
}

int class_interface_register(class_interface *intf)
{
	// A class that was never registered has no list to join.
	if (!intf || !intf->class_ || !intf->class_->p)
		return -ENODEV;
	// This reference lasts while the interface is joined; class_interface_unregister() drops it.
	class_ *parent = class_get(intf->class_);
	// device_add() lists a device and calls the interfaces under this same mutex, so a device is
	// shown to the interface either here or there, not twice and not never. add_dev therefore runs
	// with the mutex held and must not add a device to the same class.
	mutex_lock(&parent->p->class_mutex);
	list_add_tail(&intf->node, &parent->p->class_interfaces);
	if (intf->add_dev) {
		class_dev_iter iter;
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while (device *dev = class_dev_iter_next(&iter))
			intf->add_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&parent->p->class_mutex);
	return 0;
}
EXPORT_SYMBOL(class_interface_register);

void class_interface_unregister(class_interface *intf)
{
	class_ *parent = intf->class_;
	if (!parent)
		return;
	mutex_lock(&parent->p->class_mutex);
	list_del_init(&intf->node);
	// The devices stay in the class, so the interface gets a chance to undo for each what its
	// add_dev did.
	if (intf->remove_dev) {
		class_dev_iter iter;
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while (device *dev = class_dev_iter_next(&iter))
			intf->remove_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&parent->p->class_mutex);
	class_put(parent);
}
EXPORT_SYMBOL(class_interface_unregister);

class_compat *class_compat_register(const char *name)
{
	ve_struct *ve = get_exec_env();
	if (!ve->class_kset)
		return nullptr;
	auto *cls = static_cast<class_compat *>(kmalloc(sizeof(class_compat), GFP_KERNEL));
	if (!cls)
		return nullptr;
	cls->kobj = kobject_create_and_add(name, &ve->class_kset->kobj);
	if (!cls->kobj) {
		kfree(cls);
		return nullptr;
	}
	return cls;
}
EXPORT_SYMBOL(class_compat_register);

void class_compat_unregister(class_compat *cls)
{
	kobject_put(cls->kobj);
	kfree(cls);
}
EXPORT_SYMBOL(class_compat_unregister);

// On return either both links stand or neither does: if the second fails, the first is removed
// again.
int class_compat_create_link(class_compat *cls, device *dev, device *device_link)
{
	int error = sysfs_create_link(cls->kobj, &dev->kobj, dev_name(dev));
	if (error)
		return error;
	// A link back to the physical device helps those who look for it from the old place.
	if (device_link) {
		error = sysfs_create_link(&dev->kobj, &device_link->kobj, "device");
		if (error)
			sysfs_remove_link(cls->kobj, dev_name(dev));
	}
	return error;
}
EXPORT_SYMBOL(class_compat_create_link);

// device_link must be null or not just as it was at creation, or the "device" link is left behind.
void class_compat_remove_link(class_compat *cls, device *dev, device *device_link)
{
	if (device_link)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(cls->kobj, dev_name(dev));
}
EXPORT_SYMBOL(class_compat_remove_link);

// Class foo and object bar0 give foo:bar0. The string is newly allocated for the caller to free,
// and null if memory runs out.
char *make_class_name(const char *name, kobject *kobj)
{
	return kasprintf(GFP_KERNEL, "%s:%s", name, kobject_name(kobj));
}

int classes_init(void)
{
	ve_struct *ve = get_exec_env();
	ve->class_kset = kset_create_and_add("class", nullptr, nullptr);
	if (!ve->class_kset)
		return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL(classes_init);

void classes_fini(void)
{
	ve_struct *ve = get_exec_env();
	kset_unregister(ve->class_kset);
	// With this cleared, class_compat_register() returns null instead of using a dead directory.
	ve->class_kset = nullptr;
}
EXPORT_SYMBOL(classes_fini);

device *device_create_vargs(class_ *cls, device *parent, u32 devt, void *drvdata,
	const char *fmt, va_list args)
{
	if (!cls || IS_ERR(cls))
		return static_cast<device *>(ERR_PTR(-ENODEV));

	auto *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	if (!dev)
		return static_cast<device *>(ERR_PTR(-ENOMEM));

	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->release = device_create_release;
	// The release method has to be set before this, since from here on the last put_device() frees
	// the record through it.
	device_initialize(dev);
	// Also allocates dev->p, which device_add() then finds in place.
	int retval = dev_set_drvdata(dev, drvdata);
	if (!retval)
		retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	// Initialised before anything can fail, so one put frees the record on every path.
	if (!retval)
		retval = device_add(dev);
	if (retval) {
		put_device(dev);
		return static_cast<device *>(ERR_PTR(retval));
	}
	return dev;
}

device *device_create(class_ *cls, device *parent, u32 devt, void *drvdata,
	const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	device *dev = device_create_vargs(cls, parent, devt, drvdata, fmt, vargs);
	va_end(vargs);
	return dev;
}
EXPORT_SYMBOL(device_create);

void device_destroy(class_ *cls, u32 devt)
{
	device *dev = class_find_device(cls, nullptr, &devt, match_devt);
	if (dev) {
		// The lookup's reference goes back first; the one from device_create() is dropped by
		// device_unregister().
		put_device(dev);
		device_unregister(dev);
	}
}
EXPORT_SYMBOL(device_destroy);
