// Plug and Play devices the firmware describes, and the drivers bound to them by identifier.
#pragma once

#include <quorv/device.h>
#include <quorv/ioport.h>

extern "C" {
struct pnp_dev {
	char name[50];
	device dev;
};

struct pnp_device_id {
	char id[8];
	unsigned long driver_data;
};

struct pnp_driver {
	const char *name;
	const pnp_device_id *id_table;  // ends with an empty id
	int (*probe)(pnp_dev *dev, const pnp_device_id *id);
	void (*remove)(pnp_dev *dev);
	device_driver driver;
};

int pnp_register_driver(pnp_driver *drv);
void pnp_unregister_driver(pnp_driver *drv);
// The number-th assigned resource of that type, or null.
resource *pnp_get_resource(pnp_dev *dev, unsigned long type, unsigned int num);
}
