// The "pci_express" bus: service devices of ports, matched to service drivers by service and
// port type.
#include <quorv/errno.h>
#include <quorv/pcieport_if.h>

extern "C" {

int pcie_port_bus_match(device *dev, device_driver *drv)
{
	if (drv->bus != &pcie_port_bus_type || dev->bus != &pcie_port_bus_type)
		return 0;
	pcie_device *pciedev = to_pcie_device(dev);
	pcie_port_service_driver *driver = to_service_driver(drv);
	if (driver->service != pciedev->service)
		return 0;
	auto *port_data = static_cast<pcie_port_data *>(dev_get_drvdata(&pciedev->port->dev));
	return driver->port_type == PCIE_ANY_PORT || driver->port_type == port_data->port_type;
}

bus_type pcie_port_bus_type = {
	.name = "pci_express",
	.match = pcie_port_bus_match,
};

}  // extern "C"
