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
