// The device core's private records and the calls its files make of each other.
#pragma once

#include <quorv/device.h>

extern "C" {
// Holds the core's side of buses, drivers, classes and devices, each record pointing back to its
// public object. Embedded kobjects and ksets give the sysfs directories, and klists and their
// nodes record who belongs to whom. The inline helpers at the end lead from an embedded member
// back to its record.
struct bus_type_private {
	kset subsys;  // /sys/bus/<name>
	kset *drivers_kset;
	kset *devices_kset;
	klist klist_devices;
	klist klist_drivers;
	blocking_notifier_head bus_notifier;
	unsigned int drivers_autoprobe : 1;
	bus_type *bus;
};

// Allocated by bus_add_driver and freed by driver_release when the last reference to kobj goes.
struct driver_private {
	kobject kobj;  // in the bus's "drivers" set
	klist klist_devices;
	klist_node knode_bus;
	kobject *mkobj;  // the /sys/module entry found through mod_name
	device_driver *driver;
};

struct class_private {
	kset class_subsys;  // /sys/class/<name>
	klist class_devices;
	list_head class_interfaces;
	kset class_dirs;  // the glue directories
	mutex class_mutex;
	class_ *class_;
};

// Each list a device joins needs a node of its own. A walk must use the converter for its list's
// node, as another would subtract the wrong offset.
struct device_private {
	klist klist_children;
	klist_node knode_parent;
	klist_node knode_driver;
	klist_node knode_bus;
	void *driver_data;
	device *device;
};

// The global "bus" set.
extern kset *bus_kset;

int device_private_init(device *dev);

int bus_add_device(device *dev);
void bus_probe_device(device *dev);
void bus_remove_device(device *dev);
int bus_add_driver(device_driver *drv);
void bus_remove_driver(device_driver *drv);
int buses_init(void);

void driver_bound(device *dev);
int driver_sysfs_add(device *dev);
void driver_sysfs_remove(device *dev);

int firmware_init(void);
int hypervisor_init(void);
}

inline device_private *to_device_private_parent(klist_node *n)
{
	return container_of(n, device_private, knode_parent);
}
inline device_private *to_device_private_driver(klist_node *n)
{
	return container_of(n, device_private, knode_driver);
}
inline device_private *to_device_private_bus(klist_node *n)
{
	return container_of(n, device_private, knode_bus);
}
inline driver_private *to_driver(kobject *obj) { return container_of(obj, driver_private, kobj); }
inline bus_type_private *to_bus(kobject *obj) { return container_of(obj, bus_type_private, subsys.kobj); }
