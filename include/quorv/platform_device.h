// The platform bus: devices no enumerable bus reports, declared by name with their port,
// memory and interrupt resources; the early registry for probing before the device model;
// and the ISA bus for legacy drivers that count their cards by probing.
#pragma once

#include <quorv/device.h>
#include <quorv/ioport.h>
#include <quorv/list.h>
#include <quorv/types.h>

extern "C" {
#define PLATFORM_NAME_SIZE 20

struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	unsigned long driver_data;
};

// Nothing architecture-specific on x86; the member keeps the record's shape.
struct pdev_archdata {
	char unused;
};

struct platform_device {
	const char *name;
	int id;  // -1: the single unnumbered instance
	device dev;
	u32 num_resources;
	struct resource *resource;
	const platform_device_id *id_entry;  // the driver table entry that matched
	pdev_archdata archdata;
};

struct platform_driver {
	int (*probe)(platform_device *pdev);
	int (*remove)(platform_device *pdev);
	void (*shutdown)(platform_device *pdev);
	int (*suspend)(platform_device *pdev, pm_message_t state);
	int (*resume)(platform_device *pdev);
	device_driver driver;
	const platform_device_id *id_table;  // ends with an entry with an empty name
};

// Requested instance of an early driver: unset, malformed option, else the instance (-1: none).
#define EARLY_PLATFORM_ID_UNSET -2
#define EARLY_PLATFORM_ID_ERROR -3

struct early_platform_driver {
	const char *class_str;
	platform_driver *pdrv;
	list_head list;
	int requested_id;
};

extern device platform_bus;
extern bus_type platform_bus_type;

platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(platform_device *pdev, const resource *res, unsigned int num);
int platform_device_add_data(platform_device *pdev, const void *data, size_t size);
int platform_device_add(platform_device *pdev);
int platform_device_register(platform_device *pdev);
void platform_device_del(platform_device *pdev);
void platform_device_unregister(platform_device *pdev);
void platform_device_put(platform_device *pdev);
platform_device *platform_device_register_simple(const char *name, int id, const resource *res,
	unsigned int num);
platform_device *platform_device_register_data(device *parent, const char *name, int id,
	const void *data, size_t size);
int platform_add_devices(platform_device **devs, int num);

resource *platform_get_resource(platform_device *dev, unsigned int type, unsigned int num);
resource *platform_get_resource_byname(platform_device *dev, unsigned int type, const char *name);
int platform_get_irq(platform_device *dev, unsigned int num);
int platform_get_irq_byname(platform_device *dev, const char *name);

int platform_driver_register(platform_driver *drv);
void platform_driver_unregister(platform_driver *drv);
// For devices that cannot appear later: registers, binds what is there, refuses the rest.
int platform_driver_probe(platform_driver *drv, int (*probe)(platform_device *pdev));

void early_platform_add_devices(platform_device **devs, int num);
int early_platform_driver_register(early_platform_driver *epdrv, char *buf);
void early_platform_driver_register_all(const char *class_str);
int early_platform_driver_probe(const char *class_str, int nr_probe, int user_only);
void early_platform_cleanup(void);

u64 dma_get_required_mask(device *dev);

// From driver_init.
int platform_bus_init(void);

// The ISA bus.
struct isa_driver {
	int (*match)(device *dev, unsigned int id);
	int (*probe)(device *dev, unsigned int id);
	int (*remove)(device *dev, unsigned int id);
	void (*shutdown)(device *dev, unsigned int id);
	int (*suspend)(device *dev, unsigned int id, pm_message_t state);
	int (*resume)(device *dev, unsigned int id);
	device_driver driver;
	device *devices;  // the kept devices, newest first
};

extern device isa_bus;
extern bus_type isa_bus_type;

int isa_register_driver(isa_driver *drv, unsigned int ndev);
void isa_unregister_driver(isa_driver *drv);
int isa_bus_init(void);
}

inline platform_device *to_platform_device(device *dev) { return container_of(dev, platform_device, dev); }
inline platform_driver *to_platform_driver(device_driver *drv)
{
	return container_of(drv, platform_driver, driver);
}
inline const platform_device_id *platform_get_device_id(platform_device *pdev) { return pdev->id_entry; }
inline void *platform_get_drvdata(const platform_device *pdev) { return dev_get_drvdata(&pdev->dev); }
inline int platform_set_drvdata(platform_device *pdev, void *data) { return dev_set_drvdata(&pdev->dev, data); }
