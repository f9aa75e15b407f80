// Attribute containers: an extra class device, with attributes of its own, for every device a
// container's match accepts; and transport classes that drive them through a device's life.
#pragma once

#include <quorv/device.h>
#include <quorv/klist.h>
#include <quorv/list.h>

extern "C" {
struct attribute_group;

#define ATTRIBUTE_CONTAINER_NO_CLASSDEVS 0x01

struct attribute_container {
	list_head node;
	klist containers;
	class_ *class_;
	const attribute_group *grp;
	device_attribute **attrs;  // null-terminated
	int (*match)(attribute_container *cont, device *dev);
	unsigned long flags;
};

inline int attribute_container_no_classdevs(attribute_container *atc)
{
	return atc->flags & ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
}

inline void attribute_container_set_no_classdevs(attribute_container *atc)
{
	atc->flags |= ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
}

int attribute_container_register(attribute_container *cont);
int attribute_container_unregister(attribute_container *cont);
void attribute_container_add_device(device *dev,
	int (*fn)(attribute_container *, device *, device *));
void attribute_container_remove_device(device *dev,
	void (*fn)(attribute_container *, device *, device *));
void attribute_container_device_trigger(device *dev,
	int (*fn)(attribute_container *, device *, device *));
void attribute_container_trigger(device *dev, int (*fn)(attribute_container *, device *));
int attribute_container_add_attrs(device *classdev);
int attribute_container_add_class_device(device *classdev);
int attribute_container_add_class_device_adapter(attribute_container *cont, device *dev, device *classdev);
void attribute_container_remove_attrs(device *classdev);
void attribute_container_class_device_del(device *classdev);
attribute_container *attribute_container_classdev_to_container(device *classdev);
device *attribute_container_find_class_device(attribute_container *cont, device *dev);

struct transport_container;

struct transport_class {
	class_ class_;
	int (*setup)(transport_container *tc, device *dev, device *cdev);
	int (*configure)(transport_container *tc, device *dev, device *cdev);
	int (*remove)(transport_container *tc, device *dev, device *cdev);
};

struct transport_container {
	attribute_container ac;
	const attribute_group *statistics;
};

struct anon_transport_class {
	transport_class tclass;
	attribute_container container;
};

inline transport_container *attribute_container_to_transport_container(attribute_container *ac)
{
	return container_of(ac, transport_container, ac);
}

int transport_class_register(transport_class *tclass);
void transport_class_unregister(transport_class *tclass);
int anon_transport_class_register(anon_transport_class *atc);
void anon_transport_class_unregister(anon_transport_class *atc);
void transport_setup_device(device *dev);
void transport_add_device(device *dev);
void transport_configure_device(device *dev);
void transport_remove_device(device *dev);
void transport_destroy_device(device *dev);
}
