// The serio bus in sysfs: each port's identity, description and binding controls ("drvctl"
// rebinds by hand), and each driver's description and binding mode.
#include "serio_core.h"

#include <quorv/errno.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

// The written text must be exactly the keyword.
bool is_keyword(const char *buf, size_t count, const char *keyword)
{
	// Comparing lengths first rules out prefixes and extra bytes: "none" in 4 bytes matches, while
	// "no" and "none" with a trailing newline (5 bytes) do not.
	return strlen(keyword) == count && !strncmp(buf, keyword, count);
}

ssize_t serio_show_description(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_serio_port(dev)->name);
}

ssize_t serio_show_modalias(device *dev, device_attribute *, char *buf)
{
	serio *port = to_serio_port(dev);
	// Type 0x01, proto 0x3a and zeros for the rest give "serio:ty01pr3Aid00ex00"; the digits are
	// upper case here, but lower case in the single id files below.
	return sprintf(buf, "serio:ty%02Xpr%02Xid%02Xex%02X\n", port->id.type, port->id.proto, port->id.id,
		       port->id.extra);
}

// Carries out what is written to drvctl: one of three keywords or, failing those, the name of a
// driver to bind. serio_mutex is held throughout, so kseriod cannot handle an event for the port
// halfway through the change.
ssize_t serio_rebind_driver(device *dev, device_attribute *, const char *buf, size_t count)
{
	serio *port = to_serio_port(dev);
	// A signal during the wait ends the write here; the mutex is then not held, hence the direct
	// return.
	int error = mutex_lock_interruptible(&serio_mutex);
	if (error)
		return error;

	if (is_keyword(buf, count, "none")) {
		serio_disconnect_port(port);
	} else if (is_keyword(buf, count, "reconnect")) {
		serio_reconnect_chain(port);
	} else if (is_keyword(buf, count, "rescan")) {
		serio_disconnect_port(port);
		serio_find_driver(port);
	} else {
		char name[64];
		// One byte is kept for the terminator: a name of 63 bytes fits, one of 64 is refused.
		if (count >= sizeof(name)) {
			error = -EINVAL;
		} else {
			memcpy(name, buf, count);
			name[count] = '\0';
			// A driver that is found comes with a reference, which put_driver below gives back
			// whether or not the binding worked.
			device_driver *drv = driver_find(name, &serio_bus);
			if (!drv) {
				error = -EINVAL;
			} else {
				serio_driver *serio_drv = to_serio_driver(drv);
				// The old binding ends before the named driver is matched, so a port whose ids do
				// not fit that driver is left unbound.
				serio_disconnect_port(port);
				if (serio_match_port(serio_drv->id_table, port)) {
					// device_bind_driver binds the device to whatever dev.driver names, so the
					// field must be set before it; a failed connect sets it back to null.
					port->dev.driver = drv;
					if (serio_connect_driver(port, serio_drv)) {
						port->dev.driver = nullptr;
						error = -ENODEV;
					} else {
						error = device_bind_driver(&port->dev);
						if (error) {
							printk(KERN_WARNING "serio: device_bind_driver() failed for %s (%s) and %s, error: %d\n",
							       port->phys, port->name, serio_drv->description, error);
							// The driver is already connected at this point, so a refusal by the
							// driver core means undoing that connection.
							serio_disconnect_port(port);
						}
					}
				}
				put_driver(drv);
			}
		}
	}
	mutex_unlock(&serio_mutex);
	return error ? error : (ssize_t)count;
}

ssize_t bind_mode_show(bool manual, char *buf) { return sprintf(buf, "%s\n", manual ? "manual" : "auto"); }

// 0 for "manual" or "auto" (setting *manual), else -EINVAL.
int bind_mode_store(bool *manual, const char *buf, size_t count)
{
	// When neither word matches, *manual keeps its value.
	if (is_keyword(buf, count, "manual"))
		*manual = true;
	else if (is_keyword(buf, count, "auto"))
		*manual = false;
	else
		return -EINVAL;
	return 0;
}

ssize_t serio_show_bind_mode(device *dev, device_attribute *, char *buf)
{
	return bind_mode_show(to_serio_port(dev)->manual_bind, buf);
}

ssize_t serio_set_bind_mode(device *dev, device_attribute *, const char *buf, size_t count)
{
	int error = bind_mode_store(&to_serio_port(dev)->manual_bind, buf, count);
	return error ? error : (ssize_t)count;
}

DEVICE_ATTR(description, 0444, serio_show_description, nullptr);
DEVICE_ATTR(modalias, 0444, serio_show_modalias, nullptr);
DEVICE_ATTR(drvctl, 0200, nullptr, serio_rebind_driver);
DEVICE_ATTR(bind_mode, 0644, serio_show_bind_mode, serio_set_bind_mode);

attribute *serio_device_attrs[] = {
	&dev_attr_description.attr, &dev_attr_modalias.attr, &dev_attr_drvctl.attr, &dev_attr_bind_mode.attr,
	nullptr,
};
// Without a name the files sit directly in the device's directory; serio_id_attr_group has one, so
// its files go into a subdirectory "id".
const attribute_group serio_device_attr_group = {.name = nullptr, .is_visible = nullptr, .attrs = serio_device_attrs};

// Makes the show function and the attribute for one id field: SERIO_ID_ATTR(proto) yields
// serio_show_id_proto and dev_attr_id_proto, a file named "proto" that prints 0x3a as "3a".
#define SERIO_ID_ATTR(field)                                                             \
	ssize_t serio_show_id_##field(device *dev, device_attribute *, char *buf)       \
	{                                                                                \
		return sprintf(buf, "%02x\n", to_serio_port(dev)->id.field);            \
	}                                                                                \
	device_attribute dev_attr_id_##field = __ATTR(field, 0444, serio_show_id_##field, nullptr)

SERIO_ID_ATTR(type);
SERIO_ID_ATTR(proto);
SERIO_ID_ATTR(id);
SERIO_ID_ATTR(extra);

attribute *serio_id_attrs[] = {
	&dev_attr_id_type.attr, &dev_attr_id_proto.attr, &dev_attr_id_id.attr, &dev_attr_id_extra.attr, nullptr,
};

ssize_t serio_driver_show_description(device_driver *drv, char *buf)
{
	serio_driver *serio_drv = to_serio_driver(drv);
	// A driver may leave description null, which must not reach "%s".
	return sprintf(buf, "%s\n", serio_drv->description ? serio_drv->description : "(none)");
}

ssize_t serio_driver_show_bind_mode(device_driver *drv, char *buf)
{
	return bind_mode_show(to_serio_driver(drv)->manual_bind, buf);
}

ssize_t serio_driver_set_bind_mode(device_driver *drv, const char *buf, size_t count)
{
	int error = bind_mode_store(&to_serio_driver(drv)->manual_bind, buf, count);
	return error ? error : (ssize_t)count;
}

}  // namespace

extern "C" {

const attribute_group serio_id_attr_group = {.name = "id", .is_visible = nullptr, .attrs = serio_id_attrs};

const attribute_group *serio_device_attr_groups[] = {&serio_device_attr_group, nullptr};

// __ATTR_NULL marks the end of the array, so new entries go before it.
driver_attribute serio_driver_attrs[] = {
	__ATTR(description, 0444, serio_driver_show_description, nullptr),
	__ATTR(bind_mode, 0644, serio_driver_show_bind_mode, serio_driver_set_bind_mode),
	__ATTR_NULL,
};

}
