// The PCI bus's glue record: a PCI function's namespace object is the child of its bridge's
// (or root bridge's) object whose _ADR is device << 16 | function. Functions the PCI scan
// registered before the glue existed are bound when it registers.
#include <quorv/acpi.h>
#include <quorv/acpi_pci.h>
#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "internal.h"

extern "C" {

static int acpi_pci_find_device(device *dev, acpi_handle *handle)
{
	pci_dev *pdev = to_pci_dev(dev);
	acpi_handle parent = pdev->bus->self ? pdev->bus->self->dev.archdata.acpi_handle
					     : acpi_get_pci_rootbridge_handle(pci_domain_nr(pdev->bus), pdev->bus->number);
	if (!parent)
		return -ENODEV;
	u64 address = (u64)PCI_SLOT(pdev->devfn) << 16 | PCI_FUNC(pdev->devfn);
	*handle = acpi_get_child(parent, address);
	return *handle ? 0 : -ENODEV;
}

static int acpi_pci_find_root_bridge(device *dev, acpi_handle *handle)
{
	// A root bus's device is named "pci%04x:%02x" (domain and bus).
	unsigned int seg, bus;
	const char *name = dev_name(dev);
	if (!name || strncmp(name, "pci", 3) || sscanf(name + 3, "%4x:%2x", &seg, &bus) != 2)
		return -ENODEV;
	*handle = acpi_get_pci_rootbridge_handle(seg, bus);
	return *handle ? 0 : -ENODEV;
}

static struct acpi_bus_type acpi_pci_bus = {
	{nullptr, nullptr},
	&pci_bus_type,
	acpi_pci_find_device,
	acpi_pci_find_root_bridge,
};

// Parents first: the global device list holds bridges before what lies behind them.
void acpi_pci_bind_existing(void)
{
	if (register_acpi_bus_type(&acpi_pci_bus))
		return;
	for (pci_dev *dev = nullptr; (dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr;) {
		if (dev->dev.archdata.acpi_handle || !platform_notify)
			continue;
		platform_notify(&dev->dev);
	}
}

}  // extern "C"
