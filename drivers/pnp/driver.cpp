// Drivers on the bus "pnp": matching by identifier (letters exactly, digits without regard to
// case, 'X' a wildcard on either side), probing with activation, and power transitions.
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/string.h>

#include "base.h"

extern "C" {

// Decides which driver gets a device and takes the device through its bound life. Matching
// compares the device's identifier list with the driver's table; probing then claims the device
// under pnp_lock, brings its resources into the state the driver's flags ask for and calls the
// driver. Removal and suspend call the driver before the hardware is turned off, and resume turns
// the hardware on before calling the driver.
static bool compare_func(const char *a, const char *b)
{
	if (memcmp(a, b, 3))
		return false;
	for (int i = 3; i < 7; i++) {
		if (a[i] != 'X' && b[i] != 'X' && toupper(a[i]) != toupper(b[i]))
			return false;
	}
	return true;
}

// Returns 1 if one of the identifiers in the list matches. id must be exactly 7 characters,
// otherwise nothing matches; "PNP05XX" matches a device with "PNP0501".
int compare_pnp_id(pnp_id *pos, const char *id)
{
	if (!pos || !id || strlen(id) != 7)
		return 0;
	// Matches whatever the device is called, provided it has at least one identifier.
	if (!memcmp(id, "ANYDEVS", 7))
		return 1;
	for (; pos; pos = pos->next) {
		if (compare_func(pos->id, id))
			return 1;
	}
	return 0;
}

// The first matching row wins, and an empty identifier ends the table. A driver without a table
// matches nothing, which keeps the card drivers' link drivers from being bound by the bus.
static const pnp_device_id *match_device(pnp_driver *drv, pnp_dev *dev)
{
	const pnp_device_id *drv_id = drv->id_table;
	if (!drv_id)
		return nullptr;
	for (; drv_id->id[0]; drv_id++) {
		if (compare_pnp_id(dev->id, drv_id->id))
			return drv_id;
	}
	return nullptr;
}

// The test and the change are made under one hold of the lock, so two probes cannot both claim the
// device.
static int pnp_device_attach(pnp_dev *dev)
{
	spin_lock(&pnp_lock);
	int ret = dev->status == PNP_READY ? 0 : -EBUSY;
	if (!ret)
		dev->status = PNP_ATTACHED;
	spin_unlock(&pnp_lock);
	return ret;
}

static void pnp_device_detach(pnp_dev *dev)
{
	spin_lock(&pnp_lock);
	// Only an attached device goes back to ready; another status is kept.
	if (dev->status == PNP_ATTACHED)
		dev->status = PNP_READY;
	spin_unlock(&pnp_lock);
	pnp_disable_dev(dev);
}

static int pnp_bus_match(device *dev, device_driver *drv)
{
	return match_device(to_pnp_driver(drv), to_pnp_dev(dev)) ? 1 : 0;
}

static int pnp_device_probe(device *dev)
{
	pnp_dev *pdev = to_pnp_dev(dev);
	pnp_driver *pnp_drv = to_pnp_driver(dev->driver);
	int error = pnp_device_attach(pdev);
	if (error < 0)
		return error;
	if (pdev->active == 0) {
		// A driver with this flag gets the device inactive, as it was found.
		if (!(pnp_drv->flags & PNP_DRIVER_RES_DO_NOT_CHANGE)) {
			error = pnp_activate_dev(pdev);
			if (error < 0)
				return error;
		}
	} else if ((pnp_drv->flags & PNP_DRIVER_RES_DISABLE) == PNP_DRIVER_RES_DISABLE) {
		// Reached only when the driver has all bits of the disable mask, not just some of them.
		error = pnp_disable_dev(pdev);
		if (error < 0)
			return error;
	}
	if (pnp_drv->probe) {
		// No probe callback or no matching row is not an error and the bind goes on;
		// pnp_request_card_device depends on this for its link driver.
		const pnp_device_id *dev_id = match_device(pnp_drv, pdev);
		if (dev_id) {
			error = pnp_drv->probe(pdev, dev_id);
			if (error < 0) {
				pnp_device_detach(pdev);
				return error;
			}
		}
	}
	pdev->driver = pnp_drv;
	return 0;
}

static int pnp_device_remove(device *dev)
{
	pnp_dev *pdev = to_pnp_dev(dev);
	pnp_driver *drv = pdev->driver;
	// The callback runs while pdev->driver is still set, because card_remove_first reads it.
	if (drv && drv->remove)
		drv->remove(pdev);
	pdev->driver = nullptr;
	pnp_device_detach(pdev);
	return 0;
}

static void pnp_device_shutdown(device *dev)
{
	pnp_dev *pdev = to_pnp_dev(dev);
	if (pdev->driver && pdev->driver->shutdown)
		pdev->driver->shutdown(pdev);
}

static int pnp_bus_suspend(device *dev, pm_message_t state)
{
	pnp_dev *pdev = to_pnp_dev(dev);
	pnp_driver *drv = pdev->driver;
	if (!drv)
		return 0;
	// The driver goes first, while its device still responds; an error from it stops the suspend
	// before resources are touched.
	if (drv->suspend) {
		int error = drv->suspend(pdev, state);
		if (error)
			return error;
	}
	// Needs both a protocol that can disable and a device that allows it.
	if (pdev->protocol->disable && (pdev->capabilities & PNP_DISABLE)) {
		int error = pnp_stop_dev(pdev);
		if (error)
			return error;
	}
	if (pdev->protocol->suspend)
		pdev->protocol->suspend(pdev, state);
	return 0;
}

// Undoes the suspend in reverse: protocol, then resources, then the driver, which may touch the
// hardware only once its ranges are set again.
static int pnp_bus_resume(device *dev)
{
	pnp_dev *pdev = to_pnp_dev(dev);
	pnp_driver *drv = pdev->driver;
	if (!drv)
		return 0;
	if (pdev->protocol->resume)
		pdev->protocol->resume(pdev);
	if (pdev->protocol->set && (pdev->capabilities & PNP_WRITE)) {
		int error = pnp_start_dev(pdev);
		if (error)
			return error;
	}
	return drv->resume ? drv->resume(pdev) : 0;
}

// The probe entry is also called directly by pnp_request_card_device, outside the bus's own
// matching.
bus_type pnp_bus_type = {
	.name = "pnp",
	.dev_attrs = pnp_interface_attrs,
	.match = pnp_bus_match,
	.probe = pnp_device_probe,
	.remove = pnp_device_remove,
	.shutdown = pnp_device_shutdown,
	.suspend = pnp_bus_suspend,
	.resume = pnp_bus_resume,
};

int pnp_register_driver(pnp_driver *drv)
{
	// The generic driver is embedded in pnp_driver, and to_pnp_driver leads back from it in the
	// callbacks.
	drv->driver.name = drv->name;
	drv->driver.bus = &pnp_bus_type;
	return driver_register(&drv->driver);
}

void pnp_unregister_driver(pnp_driver *drv) { driver_unregister(&drv->driver); }

}  // extern "C"
