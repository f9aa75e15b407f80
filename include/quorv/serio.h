// The serio bus: raw byte ports (the keyboard controller's ports and ports stacked on them)
// bound to the drivers that decode their bytes.
#pragma once

#include <quorv/device.h>
#include <quorv/irqreturn.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

// Port types.
#define SERIO_8042 0x01
#define SERIO_RS232 0x02
#define SERIO_8042_XL 0x06
// Protocols on a serial line.
#define SERIO_PS2SER 0x22
// A match row's wildcard.
#define SERIO_ANY 0xff

// Flags of a received byte.
#define SERIO_TIMEOUT 1
#define SERIO_PARITY 2

extern "C" {
struct module;

struct serio_device_id {
	u8 type;
	u8 extra;
	u8 id;
	u8 proto;
};

struct serio_driver;

struct serio {
	void *port_data;
	char name[32];
	char phys[32];
	bool manual_bind;
	bool registered;
	serio_device_id id;
	spinlock_t lock;  // the bound driver, while a byte is delivered

	int (*write)(serio *port, unsigned char byte);
	int (*open)(serio *port);
	void (*close)(serio *port);
	int (*start)(serio *port);
	void (*stop)(serio *port);

	serio *parent;
	serio *child;
	unsigned int depth;

	serio_driver *drv;
	struct mutex drv_mutex;  // the driver's connect, disconnect, reconnect, cleanup
	device dev;
	list_head node;
};

struct serio_driver {
	void *private_;  // `private` is a C++ keyword
	const char *description;
	const serio_device_id *id_table;
	bool manual_bind;

	void (*write_wakeup)(serio *port);
	irqreturn_t (*interrupt)(serio *port, unsigned char data, unsigned int flags);
	int (*connect)(serio *port, serio_driver *drv);
	int (*reconnect)(serio *port);
	void (*disconnect)(serio *port);
	void (*cleanup)(serio *port);

	device_driver driver;
};

inline serio *to_serio_port(device *d) { return container_of(d, serio, dev); }
inline serio_driver *to_serio_driver(device_driver *d) { return container_of(d, serio_driver, driver); }

extern bus_type serio_bus;

void __serio_register_port(serio *port, module *owner);
void serio_unregister_port(serio *port);
void serio_unregister_child_port(serio *port);
void serio_reconnect(serio *port);
void serio_rescan(serio *port);
irqreturn_t serio_interrupt(serio *port, unsigned char data, unsigned int flags);

[[nodiscard]] int __serio_register_driver(serio_driver *drv, module *owner, const char *mod_name);
void serio_unregister_driver(serio_driver *drv);
int serio_open(serio *port, serio_driver *drv);
void serio_close(serio *port);

int serio_init(void);
void serio_exit(void);
}

#define serio_register_port(port) __serio_register_port((port), nullptr)
#define serio_register_driver(drv) __serio_register_driver((drv), nullptr, nullptr)

inline int serio_write(serio *port, unsigned char data)
{
	return port->write ? port->write(port, data) : -1;
}
inline void serio_drv_write_wakeup(serio *port)
{
	if (port->drv && port->drv->write_wakeup)
		port->drv->write_wakeup(port);
}
inline void *serio_get_drvdata(serio *port) { return dev_get_drvdata(&port->dev); }
inline void serio_set_drvdata(serio *port, void *data) { dev_set_drvdata(&port->dev, data); }
inline void serio_pause_rx(serio *port) { spin_lock_irq(&port->lock); }
inline void serio_continue_rx(serio *port) { spin_unlock_irq(&port->lock); }
