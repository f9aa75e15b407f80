// Host stand-in of the platform bus calls the serial driver makes:
// a device is allocated and named, registrations succeed, nothing probes, and no device has
// children (the serial core's tty devices are not registered here).
#include "host_kernel.h"

#include <quorv/device.h>
#include <quorv/kobject.h>
#include <quorv/platform_device.h>
#include <quorv/slab.h>

extern "C" {
platform_device *platform_device_alloc(const char *name, int id)
{
	platform_device *pdev = (platform_device *)kzalloc(sizeof(*pdev), GFP_KERNEL);
	if (pdev) {
		pdev->name = name;
		pdev->id = id;
	}
	return pdev;
}
int platform_device_add(platform_device *) { return 0; }
int platform_device_register(platform_device *) { return 0; }
void platform_device_del(platform_device *) {}
void platform_device_put(platform_device *pdev) { kfree(pdev); }
void platform_device_unregister(platform_device *pdev) { kfree(pdev); }
int platform_driver_register(platform_driver *) { return 0; }
void platform_driver_unregister(platform_driver *) {}
const char *dev_driver_string(const device *) { return "platform"; }
device *device_find_child(device *, void *, int (*)(device *, void *)) { return nullptr; }
void put_device(device *) {}
}
