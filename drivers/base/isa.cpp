// The ISA bus: a driver for legacy cards registers with a count, and of the candidate devices
// made for it only those its match accepts are kept.
#include <quorv/export.h>
#include <quorv/platform_device.h>

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>

#include "base.h"

// Turns a caller's count into numbered candidate devices on one bus and keeps those the driver's
// match accepts. isa_register_driver puts the driver on the bus first, then adds each candidate,
// and device_add runs isa_bus_match on it. platform_data carries the verdict: it points to the
// owning driver, and a refusal clears it. Kept devices form a list in the driver, which
// isa_unregister_driver walks to undo the registration. The remaining bus callbacks forward to the
// owning driver's hooks where these are set.
device isa_bus = {.init_name = "isa"};

namespace {

struct isa_dev {
	device dev;
	device *next;  // the driver's next kept device
	unsigned int id;
};

inline isa_dev *to_isa_dev(device *dev) { return container_of(dev, isa_dev, dev); }
inline isa_driver *to_isa_driver(device_driver *drv) { return container_of(drv, isa_driver, driver); }

// The device's own ISA driver, kept in platform_data while the device is a candidate.
inline isa_driver *owner_of(device *dev) { return static_cast<isa_driver *>(dev->platform_data); }

// Drivers share the bus, so a candidate of another driver is turned down with its platform_data
// left alone. A driver without a match accepts each id.
int isa_bus_match(device *dev, device_driver *driver)
{
	isa_driver *drv = to_isa_driver(driver);
	if (owner_of(dev) != drv)
		return 0;
	if (!drv->match || drv->match(dev, to_isa_dev(dev)->id))
		return 1;
	// Refused: the registration loop drops the device.
	dev->platform_data = nullptr;
	return 0;
}

int isa_bus_probe(device *dev)
{
	isa_driver *drv = owner_of(dev);
	if (drv && drv->probe)
		return drv->probe(dev, to_isa_dev(dev)->id);
	return 0;
}

int isa_bus_remove(device *dev)
{
	isa_driver *drv = owner_of(dev);
	if (drv && drv->remove)
		return drv->remove(dev, to_isa_dev(dev)->id);
	return 0;
}

void isa_bus_shutdown(device *dev)
{
	isa_driver *drv = owner_of(dev);
	if (drv && drv->shutdown)
		drv->shutdown(dev, to_isa_dev(dev)->id);
}

int isa_bus_suspend(device *dev, pm_message_t state)
{
	isa_driver *drv = owner_of(dev);
	if (drv && drv->suspend)
		return drv->suspend(dev, to_isa_dev(dev)->id, state);
	return 0;
}

int isa_bus_resume(device *dev)
{
	isa_driver *drv = owner_of(dev);
	if (drv && drv->resume)
		return drv->resume(dev, to_isa_dev(dev)->id);
	return 0;
}


void isa_dev_release(device *dev) { kfree(to_isa_dev(dev)); }

} // namespace

bus_type isa_bus_type = {
	.name = "isa",
	.bus_attrs = nullptr,
	.dev_attrs = nullptr,
	.drv_attrs = nullptr,
	.match = isa_bus_match,
	.uevent = nullptr,
	.probe = isa_bus_probe,
	.remove = isa_bus_remove,
	.shutdown = isa_bus_shutdown,
	.suspend = isa_bus_suspend,
	.resume = isa_bus_resume,
	.pm = nullptr,
	.p = nullptr,
};

void isa_unregister_driver(isa_driver *drv)
{
	device *dev = drv->devices;
	while (dev) {
		// Read first, because unregistering may free the device that holds the link.
		device *next = to_isa_dev(dev)->next;
		device_unregister(dev);
		dev = next;
	}
	drv->devices = nullptr;
	driver_unregister(&drv->driver);
}

// With ndev 4 and a match that accepts ids 1 and 3, the list becomes 3, 1 and the result is 0. If
// no candidate is kept, as with ndev 0, the result is -ENODEV; that or an earlier failure undoes
// what was registered so far.
int isa_register_driver(isa_driver *drv, unsigned int ndev)
{
	drv->driver.bus = &isa_bus_type;
	drv->devices = nullptr;
	int error = driver_register(&drv->driver);
	if (error)
		return error;

	for (unsigned int id = 0; id < ndev; id++) {
		auto *idev = static_cast<isa_dev *>(kzalloc(sizeof(isa_dev), GFP_KERNEL));
		if (!idev) {
			error = -ENOMEM;
			break;
		}
		device_initialize(&idev->dev);
		idev->dev.parent = &isa_bus;
		idev->dev.bus = &isa_bus_type;
		idev->dev.platform_data = drv;
		idev->dev.release = isa_dev_release;
		idev->id = id;
		// 24 bits: DMA addresses stay in the first 16 MiB, the reach of ISA DMA.
		idev->dev.coherent_dma_mask = 0xffffff;
		idev->dev.dma_mask = &idev->dev.coherent_dma_mask;
		error = dev_set_name(&idev->dev, "%s.%u", drv->driver.name, id);
		// Registering binds the device at once; the match clears platform_data on refusal.
		if (!error)
			error = device_add(&idev->dev);
		if (error) {
			// Once initialized the device is reference counted, so it goes through its release,
			// not straight to kfree.
			put_device(&idev->dev);
			break;
		}
		// A failed probe leaves platform_data set, so such a device is kept though unbound.
		if (idev->dev.platform_data) {
			idev->next = drv->devices;
			drv->devices = &idev->dev;
		} else {
			device_unregister(&idev->dev);
		}
	}

	if (!error && !drv->devices)
		error = -ENODEV;
	if (error)
		isa_unregister_driver(drv);
	return error;
}
EXPORT_SYMBOL(isa_register_driver);

int isa_bus_init(void)
{
	int error = bus_register(&isa_bus_type);
	if (!error) {
		error = device_register(&isa_bus);
		if (error)
			bus_unregister(&isa_bus_type);
	}
	return error;
}

device_initcall(isa_bus_init);
