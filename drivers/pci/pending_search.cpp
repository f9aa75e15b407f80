// Looking up PCI devices (placeholder until the PCI bus is scanned: there are no devices).
#include <quorv/pci.h>

extern "C" {
pci_dev *pci_get_device(unsigned int, unsigned int, pci_dev *) { return nullptr; }
void pci_dev_put(pci_dev *) {}
}
