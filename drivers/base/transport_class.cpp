// Transport classes: a class with setup, configure and remove hooks whose attribute containers
// follow a device from its appearance to its removal. Anonymous ones only run the hooks.
#include <quorv/attribute_container.h>

#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/sysfs.h>

namespace {

// Connects the attribute containers to a transport class's hooks. Each stage function for a device
// walks that device's containers with one callback from the unnamed namespace, and the callback
// recovers the transport class from the container's class pointer. The stages build on one
// another: set up, add, configure, then remove and destroy, where remove takes the class device
// out of view and destroy drops a reference to it. An anonymous class is recognised by its remove
// hook alone, which registration points at a shared dummy function.
transport_class *class_to_transport_class(class_ *cls) { return container_of(cls, transport_class, class_); }

// Its address doubles as a marker: the remove and destroy callbacks compare tclass->remove with it
// to recognise an anonymous class, so a class with real class devices must not use it as its
// remove hook.
int anon_transport_dummy_function(transport_container *, device *, device *) { return 0; }

int transport_setup_classdev(attribute_container *cont, device *dev, device *classdev)
{
	transport_class *tclass = class_to_transport_class(cont->class_);
	transport_container *tcont = attribute_container_to_transport_container(cont);
	if (tclass->setup)
		tclass->setup(tcont, dev, classdev);
	return 0;
}

int transport_add_class_device(attribute_container *cont, device *dev, device *classdev)
{
	if (!classdev)  // an anonymous class has none to show
		return 0;
	int error = attribute_container_add_class_device(classdev);
	transport_container *tcont = attribute_container_to_transport_container(cont);
	// The statistics group is created in the class device's own directory, so it has to wait until
	// the device has been added.
	if (!error && tcont->statistics)
		error = sysfs_create_group(&classdev->kobj, tcont->statistics);
	return error;
}

int transport_configure(attribute_container *cont, device *dev, device *cdev)
{
	transport_class *tclass = class_to_transport_class(cont->class_);
	transport_container *tcont = attribute_container_to_transport_container(cont);
	if (tclass->configure)
		tclass->configure(tcont, dev, cdev);
	return 0;
}

int transport_remove_classdev(attribute_container *cont, device *dev, device *classdev)
{
	transport_container *tcont = attribute_container_to_transport_container(cont);
	transport_class *tclass = class_to_transport_class(cont->class_);
	if (tclass->remove)
		tclass->remove(tcont, dev, classdev);
	// A class with a null remove hook passes this test too and still has its device deleted. The
	// group goes first, while the device's directory exists.
	if (tclass->remove != anon_transport_dummy_function) {
		if (tcont->statistics)
			sysfs_remove_group(&classdev->kobj, tcont->statistics);
		attribute_container_class_device_del(classdev);
	}
	return 0;
}

void transport_destroy_classdev(attribute_container *cont, device *, device *classdev)
{
	transport_class *tclass = class_to_transport_class(cont->class_);
	if (tclass->remove != anon_transport_dummy_function)
		put_device(classdev);
}

}  // namespace

extern "C" {

int transport_class_register(transport_class *tclass) { return class_register(&tclass->class_); }
EXPORT_SYMBOL(transport_class_register);

void transport_class_unregister(transport_class *tclass) { class_unregister(&tclass->class_); }
EXPORT_SYMBOL(transport_class_unregister);

int anon_transport_class_register(anon_transport_class *atc)
{
	atc->container.class_ = &atc->tclass.class_;
	// Set before registration, so a device walk cannot meet the container without the flag.
	attribute_container_set_no_classdevs(&atc->container);
	int error = attribute_container_register(&atc->container);
	if (error)
		return error;
	atc->tclass.setup = anon_transport_dummy_function;
	atc->tclass.remove = anon_transport_dummy_function;
	return 0;
}
EXPORT_SYMBOL(anon_transport_class_register);

void anon_transport_class_unregister(anon_transport_class *atc)
{
	// There is no return value to carry a failure, and the caller may free atc next while the
	// container is still registered.
	if (attribute_container_unregister(&atc->container))
		BUG();
}
EXPORT_SYMBOL(anon_transport_class_unregister);

void transport_setup_device(device *dev) { attribute_container_add_device(dev, transport_setup_classdev); }
EXPORT_SYMBOL(transport_setup_device);

void transport_add_device(device *dev) { attribute_container_device_trigger(dev, transport_add_class_device); }
EXPORT_SYMBOL(transport_add_device);

void transport_configure_device(device *dev) { attribute_container_device_trigger(dev, transport_configure); }
EXPORT_SYMBOL(transport_configure_device);

void transport_remove_device(device *dev) { attribute_container_device_trigger(dev, transport_remove_classdev); }
EXPORT_SYMBOL(transport_remove_device);

void transport_destroy_device(device *dev) { attribute_container_remove_device(dev, transport_destroy_classdev); }
EXPORT_SYMBOL(transport_destroy_device);

}  // extern "C"
