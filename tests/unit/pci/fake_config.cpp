/*
 * Passes PCI configuration accesses to the space fake_space points at, so a test sets that pointer
 * before it scans, and takes down what scans built.
 */
#include "fake_config.h"

fake_config_space *fake_space;

namespace {
int fake_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	return fake_space->read(bus->number, devfn, where, size, val);
}
int fake_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	return fake_space->write(bus->number, devfn, where, size, val);
}
}

const pci_ops fake_pci_ops = {.read = fake_read, .write = fake_write};

void remove_pci_buses()
{
	pci_bus *b;
	while ((b = pci_find_next_bus(nullptr)) != nullptr) {
		pci_dev *dev, *next;
		list_for_each_entry_safe(dev, next, &b->devices, bus_list)
			pci_remove_bus_device(dev);
		device *host_bridge = b->bridge;
		// Keeps the bridge alive past pci_remove_bus, after which b can no longer be used to reach
		// it.
		get_device(host_bridge);
		pci_remove_bus(b);
		device_unregister(host_bridge);
		put_device(host_bridge);
	}
	bus_unregister(&pci_bus_type);
	class_unregister(&pcibus_class);
}
