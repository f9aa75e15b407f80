// Serio ports and drivers: registration through kseriod, matching by port identity, binding
// and unbinding through the device model, and the delivery of received bytes.
#include "serio_core.h"

#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

extern "C" {
DEFINE_MUTEX(serio_mutex);
LIST_HEAD(serio_list);
}

namespace {

// Numbers ports serio0, serio1, ...
long serio_no;

void serio_release_port(device *dev)
{
	serio *port = to_serio_port(dev);
	kfree(port);
}

void serio_disconnect_driver(serio *port)
{
	mutex_guard guard(&port->drv_mutex);
	if (port->drv)
		port->drv->disconnect(port);
}

int serio_bus_match(device *dev, device_driver *drv)
{
	serio *port = to_serio_port(dev);
	serio_driver *serio_drv = to_serio_driver(drv);
	if (port->manual_bind || serio_drv->manual_bind)
		return 0;
	return serio_match_port(serio_drv->id_table, port);
}

int serio_driver_probe(device *dev)
{
	serio *port = to_serio_port(dev);
	serio_driver *drv = to_serio_driver(dev->driver);
	return serio_connect_driver(port, drv);
}

int serio_driver_remove(device *dev)
{
	serio_disconnect_driver(to_serio_port(dev));
	return 0;
}

void serio_cleanup(serio *port)
{
	mutex_guard guard(&port->drv_mutex);
	if (port->drv && port->drv->cleanup)
		port->drv->cleanup(port);
}

void serio_shutdown(device *dev) { serio_cleanup(to_serio_port(dev)); }

int serio_suspend(device *dev)
{
	serio_cleanup(to_serio_port(dev));
	return 0;
}

int serio_resume(device *dev)
{
	serio_queue_event(to_serio_port(dev), nullptr, SERIO_RECONNECT_PORT);
	return 0;
}

const dev_pm_ops serio_pm_ops = {
	.suspend = serio_suspend,
	.resume = serio_resume,
	.poweroff = serio_suspend,
	.restore = serio_resume,
};

int serio_uevent(device *dev, kobj_uevent_env *env)
{
	if (!dev)
		return -ENODEV;
	serio *port = to_serio_port(dev);
	if (add_uevent_var(env, "SERIO_TYPE=%02x", port->id.type) ||
	    add_uevent_var(env, "SERIO_PROTO=%02x", port->id.proto) ||
	    add_uevent_var(env, "SERIO_ID=%02x", port->id.id) ||
	    add_uevent_var(env, "SERIO_EXTRA=%02x", port->id.extra) ||
	    add_uevent_var(env, "MODALIAS=serio:ty%02Xpr%02Xid%02Xex%02X", port->id.type, port->id.proto,
			   port->id.id, port->id.extra))
		return -ENOMEM;
	return 0;
}

device_type serio_device_type = {
	.name = nullptr,
	.groups = serio_device_attr_groups,
	.uevent = nullptr,
	.devnode = nullptr,
	.release = nullptr,
	.pm = nullptr,
};

void serio_init_port(serio *port)
{
	INIT_LIST_HEAD(&port->node);
	spin_lock_init(&port->lock);
	mutex_init(&port->drv_mutex);
	device_initialize(&port->dev);
	dev_set_name(&port->dev, "serio%ld", __atomic_fetch_add(&serio_no, 1L, __ATOMIC_SEQ_CST));
	port->dev.bus = &serio_bus;
	port->dev.type = &serio_device_type;
	port->dev.release = serio_release_port;
	if (port->parent) {
		port->dev.parent = &port->parent->dev;
		port->depth = port->parent->depth + 1;
	} else {
		port->depth = 0;
	}
}

}  // namespace

extern "C" {

bus_type serio_bus = {
	.name = "serio",
	.drv_attrs = serio_driver_attrs,
	.match = serio_bus_match,
	.uevent = serio_uevent,
	.probe = serio_driver_probe,
	.remove = serio_driver_remove,
	.shutdown = serio_shutdown,
	.pm = &serio_pm_ops,
};

bool serio_match_port(const serio_device_id *ids, serio *port)
{
	for (; ids->type || ids->proto; ids++) {
		if ((ids->type == SERIO_ANY || ids->type == port->id.type) &&
		    (ids->proto == SERIO_ANY || ids->proto == port->id.proto) &&
		    (ids->extra == SERIO_ANY || ids->extra == port->id.extra) &&
		    (ids->id == SERIO_ANY || ids->id == port->id.id))
			return true;
	}
	return false;
}

int serio_connect_driver(serio *port, serio_driver *drv)
{
	mutex_guard guard(&port->drv_mutex);
	return drv->connect(port, drv);
}

void serio_find_driver(serio *port)
{
	int error = device_attach(&port->dev);
	if (error < 0)
		printk(KERN_WARNING "serio: device_attach() failed for %s (%s), error: %d\n", port->phys,
		       port->name, error);
}

void serio_add_port(serio *port)
{
	serio *parent = port->parent;
	if (parent) {
		serio_pause_rx(parent);
		parent->child = port;
		serio_continue_rx(parent);
	}
	list_add_tail(&port->node, &serio_list);
	if (port->start)
		port->start(port);

	int error = device_add(&port->dev);
	if (error) {
		printk(KERN_ERR "serio: device_add() failed for %s (%s), error: %d\n", port->phys, port->name,
		       error);
		return;
	}
	port->registered = true;
	error = sysfs_create_group(&port->dev.kobj, &serio_id_attr_group);
	if (error)
		printk(KERN_ERR "serio: sysfs_create_group() failed for %s (%s), error: %d\n", port->phys,
		       port->name, error);
}

void serio_destroy_port(serio *port)
{
	// A child still waiting to be registered goes with its parent.
	while (serio *child = serio_get_pending_child(port)) {
		serio_remove_pending_events(child);
		put_device(&child->dev);
	}
	if (port->stop)
		port->stop(port);
	if (port->parent) {
		serio_pause_rx(port->parent);
		port->parent->child = nullptr;
		serio_continue_rx(port->parent);
		port->parent = nullptr;
	}
	if (port->registered) {
		sysfs_remove_group(&port->dev.kobj, &serio_id_attr_group);
		device_del(&port->dev);
		port->registered = false;
	}
	list_del_init(&port->node);
	serio_remove_pending_events(port);
	put_device(&port->dev);
}

void serio_disconnect_port(serio *port)
{
	// Descendants first, deepest first.
	while (port->child) {
		serio *s = port;
		while (s->child)
			s = s->child;
		device_release_driver(&s->dev);
		serio_destroy_port(s);
	}
	device_release_driver(&port->dev);
}

// Asks the bound driver to reconnect; a port it fails on looks for a driver afresh.
static bool serio_reconnect_port_driver(serio *port)
{
	int error = -ENOENT;
	{
		mutex_guard guard(&port->drv_mutex);
		if (port->drv && port->drv->reconnect)
			error = port->drv->reconnect(port);
	}
	if (error) {
		serio_disconnect_port(port);
		serio_find_driver(port);
	}
	return !error;
}

void serio_reconnect_port(serio *port) { serio_reconnect_port_driver(port); }

void serio_reconnect_chain(serio *port)
{
	while (port && serio_reconnect_port_driver(port))
		port = port->child;
}

void serio_attach_driver(serio_driver *drv)
{
	int error = driver_attach(&drv->driver);
	if (error)
		printk(KERN_WARNING "serio: driver_attach() failed for %s with error %d\n", drv->driver.name,
		       error);
}

void __serio_register_port(serio *port, module *owner)
{
	serio_init_port(port);
	serio_queue_event(port, owner, SERIO_REGISTER_PORT);
}

void serio_unregister_port(serio *port)
{
	mutex_guard guard(&serio_mutex);
	serio_disconnect_port(port);
	serio_destroy_port(port);
}

void serio_unregister_child_port(serio *port)
{
	mutex_guard guard(&serio_mutex);
	if (port->child) {
		serio_disconnect_port(port->child);
		serio_destroy_port(port->child);
	}
}

void serio_reconnect(serio *port) { serio_queue_event(port, nullptr, SERIO_RECONNECT_CHAIN); }

void serio_rescan(serio *port) { serio_queue_event(port, nullptr, SERIO_RESCAN_PORT); }

irqreturn_t serio_interrupt(serio *port, unsigned char data, unsigned int dfl)
{
	spin_irqsave_guard guard(&port->lock);
	if (port->drv)
		return port->drv->interrupt(port, data, dfl);
	if (!dfl && port->registered) {
		// A device may have been plugged in.
		serio_rescan(port);
		return IRQ_HANDLED;
	}
	return IRQ_NONE;
}

int __serio_register_driver(serio_driver *drv, module *owner, const char *mod_name)
{
	bool manual_bind = drv->manual_bind;
	drv->driver.bus = &serio_bus;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;

	// Nothing binds synchronously: kseriod attaches the driver.
	drv->manual_bind = true;
	int error = driver_register(&drv->driver);
	if (error) {
		printk(KERN_ERR "serio: driver_register() failed for %s, error: %d\n", drv->driver.name, error);
		return error;
	}
	if (!manual_bind) {
		drv->manual_bind = false;
		error = serio_queue_event(drv, nullptr, SERIO_ATTACH_DRIVER);
		if (error) {
			driver_unregister(&drv->driver);
			return error;
		}
	}
	return 0;
}

void serio_unregister_driver(serio_driver *drv)
{
	mutex_guard guard(&serio_mutex);
	drv->manual_bind = true;
	serio_remove_pending_events(drv);
	bool again;
	do {
		again = false;
		for (serio *port : list_entries(&serio_list, &serio::node)) {
			if (port->drv == drv) {
				serio_disconnect_port(port);
				serio_find_driver(port);
				again = true;
				break;
			}
		}
	} while (again);
	driver_unregister(&drv->driver);
}

int serio_open(serio *port, serio_driver *drv)
{
	serio_pause_rx(port);
	port->drv = drv;
	serio_continue_rx(port);
	if (port->open && port->open(port)) {
		serio_pause_rx(port);
		port->drv = nullptr;
		serio_continue_rx(port);
		return -1;
	}
	return 0;
}

void serio_close(serio *port)
{
	if (port->close)
		port->close(port);
	serio_pause_rx(port);
	port->drv = nullptr;
	serio_continue_rx(port);
}

}
