// Host twin of the PCI device look-ups for programs that never scan a bus: there are no
// devices, so a restart's chipset fix-ups and the range registers' host-bridge check find
// nothing, the remapping table's scopes name no device, and the device model stays out of
// programs that do not test it.
#include <quorv/pci.h>

extern "C" {
pci_dev *pci_get_device(unsigned int, unsigned int, pci_dev *) { return nullptr; }
pci_dev *pci_get_class(unsigned int, pci_dev *) { return nullptr; }
void pci_dev_put(pci_dev *) {}
pci_dev *pci_get_slot(pci_bus *, unsigned int) { return nullptr; }
pci_bus *pci_find_bus(int, int) { return nullptr; }
}
