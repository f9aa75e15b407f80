// Attribute containers: each registered container gives every device its match accepts a
// class device of the container's class, named after the device and carrying the container's
// attributes, without the device's driver knowing.
#include <quorv/attribute_container.h>

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/slab.h>
#include <quorv/sysfs.h>

namespace {

// Keeps a mutex-guarded list of containers and, in each container, a klist of records that embed
// one class device apiece. Adding a device allocates a record for each matching container that
// wants class devices; removal and triggers walk the same lists and pick records by their parent
// pointer. A record is freed when the last reference to its class device goes, and membership of
// the klist holds one such reference. Callbacks passed to the add, remove and trigger functions
// run under the mutex, so they must not register or unregister a container or start another of
// these walks, which would deadlock.
struct internal_container {
	klist_node node;
	attribute_container *cont;
	device classdev;
};

LIST_HEAD(attribute_container_list);
DEFINE_MUTEX(attribute_container_mutex);

internal_container *to_ic(device *classdev) { return container_of(classdev, internal_container, classdev); }

// Klist hook: being on the list counts as a reference to the embedded device, so a record cannot
// be freed while a walk stands on it.
void internal_container_klist_get(klist_node *n) { get_device(&container_of(n, internal_container, node)->classdev); }

void internal_container_klist_put(klist_node *n) { put_device(&container_of(n, internal_container, node)->classdev); }

void attribute_container_release(device *classdev)
{
	internal_container *ic = to_ic(classdev);
	// Read before kfree, since the pointer lives in the record. The put below balances the
	// get_device in add_one.
	device *dev = classdev->parent;
	kfree(ic);
	put_device(dev);
}

// The container's class devices, walked with the entry's reference held.
template <typename Fn>
void each_entry(attribute_container *cont, Fn fn)
{
	klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	while (klist_node *n = klist_next(&iter))
		fn(container_of(n, internal_container, node));
	klist_iter_exit(&iter);
}

void add_one(attribute_container *cont, device *dev, int (*fn)(attribute_container *, device *, device *))
{
	auto *ic = (internal_container *)kzalloc(sizeof(internal_container), GFP_KERNEL);
	if (!ic) {
		dev_err(dev, "failed to allocate class container\n");
		return;
	}
	ic->cont = cont;
	// The record is reference counted from here on. It starts with one reference, and
	// klist_add_tail at the end takes a second through the get hook.
	device_initialize(&ic->classdev);
	ic->classdev.parent = get_device(dev);
	ic->classdev.class_ = cont->class_;
	// The hook is set on the class, not on the one device. Any device that relies on this class's
	// release must therefore be embedded in an internal_container, or the address worked out from
	// it would be wrong.
	cont->class_->dev_release = attribute_container_release;
	dev_set_name(&ic->classdev, "%s", dev_name(dev));
	// A given fn takes over the adding and has to make the class device visible itself; without
	// one the device and its attributes are added here.
	if (fn)
		fn(cont, dev, &ic->classdev);
	else
		attribute_container_add_class_device(&ic->classdev);
	klist_add_tail(&ic->node, &cont->containers);
}

}  // namespace

extern "C" {

attribute_container *attribute_container_classdev_to_container(device *classdev) { return to_ic(classdev)->cont; }

int attribute_container_register(attribute_container *cont)
{
	INIT_LIST_HEAD(&cont->node);
	klist_init(&cont->containers, internal_container_klist_get, internal_container_klist_put);
	mutex_lock(&attribute_container_mutex);
	list_add_tail(&cont->node, &attribute_container_list);
	mutex_unlock(&attribute_container_mutex);
	return 0;
}

// Refuses with -EBUSY while class devices are still on the klist, and the container then stays
// registered. The caller may free the container only after a return of 0.
int attribute_container_unregister(attribute_container *cont)
{
	int retval = -EBUSY;
	mutex_lock(&attribute_container_mutex);
	spin_lock(&cont->containers.k_lock);
	if (list_empty(&cont->containers.k_list)) {
		retval = 0;
		list_del(&cont->node);
	}
	spin_unlock(&cont->containers.k_lock);
	mutex_unlock(&attribute_container_mutex);
	return retval;
}

void attribute_container_add_device(device *dev, int (*fn)(attribute_container *, device *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		add_one(cont, dev, fn);
	}
	mutex_unlock(&attribute_container_mutex);
}
EXPORT_SYMBOL(attribute_container_add_device);

void attribute_container_remove_device(device *dev, void (*fn)(attribute_container *, device *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		each_entry(cont, [&](internal_container *ic) {
			if (dev != ic->classdev.parent)
				return;
			// Gives up the list's reference, but the iterator still holds the node, so the class
			// device stays valid through the calls below. Its first reference is left for
			// device_unregister, or for fn, to drop.
			klist_del(&ic->node);
			if (fn) {
				fn(cont, dev, &ic->classdev);
			} else {
				attribute_container_remove_attrs(&ic->classdev);
				device_unregister(&ic->classdev);
			}
		});
	}
	mutex_unlock(&attribute_container_mutex);
}
EXPORT_SYMBOL(attribute_container_remove_device);

void attribute_container_device_trigger(device *dev, int (*fn)(attribute_container *, device *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!cont->match(cont, dev))
			continue;
		// A container without class devices still gets its call, with a null class device that fn
		// has to accept.
		if (attribute_container_no_classdevs(cont)) {
			fn(cont, dev, nullptr);
			continue;
		}
		each_entry(cont, [&](internal_container *ic) {
			if (dev == ic->classdev.parent)
				fn(cont, dev, &ic->classdev);
		});
	}
	mutex_unlock(&attribute_container_mutex);
}
EXPORT_SYMBOL(attribute_container_device_trigger);

void attribute_container_trigger(device *dev, int (*fn)(attribute_container *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (cont->match(cont, dev))
			fn(cont, dev);
	}
	mutex_unlock(&attribute_container_mutex);
}
EXPORT_SYMBOL(attribute_container_trigger);

int attribute_container_add_attrs(device *classdev)
{
	attribute_container *cont = attribute_container_classdev_to_container(classdev);
	if (!cont->attrs && !cont->grp)
		return 0;
	// A container describes its files either as an array or as a group; having both is a
	// programming error.
	BUG_ON(cont->attrs && cont->grp);
	if (cont->grp)
		return sysfs_create_group(&classdev->kobj, cont->grp);
	for (int i = 0; cont->attrs[i]; i++) {
		int error = device_create_file(classdev, cont->attrs[i]);
		if (error)
			return error;
	}
	return 0;
}

int attribute_container_add_class_device(device *classdev)
{
	// The device goes first because the attributes are files in the sysfs directory that
	// device_add creates.
	int error = device_add(classdev);
	if (error)
		return error;
	return attribute_container_add_attrs(classdev);
}

int attribute_container_add_class_device_adapter(attribute_container *, device *, device *classdev)
{
	return attribute_container_add_class_device(classdev);
}
EXPORT_SYMBOL(attribute_container_add_class_device_adapter);

void attribute_container_remove_attrs(device *classdev)
{
	attribute_container *cont = attribute_container_classdev_to_container(classdev);
	if (!cont->attrs && !cont->grp)
		return;
	BUG_ON(cont->attrs && cont->grp);
	if (cont->grp) {
		sysfs_remove_group(&classdev->kobj, cont->grp);
		return;
	}
	for (int i = 0; cont->attrs[i]; i++)
		device_remove_file(classdev, cont->attrs[i]);
}

void attribute_container_class_device_del(device *classdev)
{
	// Files are removed while their directory still exists. device_del does not drop the caller's
	// reference, so the record lives on until a put_device.
	attribute_container_remove_attrs(classdev);
	device_del(classdev);
}

// Returns the first class device whose parent is dev, or null. The walk's reference ends with the
// iterator, so the result carries none of its own.
device *attribute_container_find_class_device(attribute_container *cont, device *dev)
{
	device *cdev = nullptr;
	klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	while (klist_node *n = klist_next(&iter)) {
		internal_container *ic = container_of(n, internal_container, node);
		if (ic->classdev.parent == dev) {
			cdev = &ic->classdev;
			break;
		}
	}
	klist_iter_exit(&iter);
	return cdev;
}
EXPORT_SYMBOL(attribute_container_find_class_device);

}  // extern "C"
