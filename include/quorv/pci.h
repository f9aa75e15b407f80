// PCI devices as drivers and platform code look them up and reach their configuration space.
#pragma once

#include <quorv/types.h>

#define PCI_ANY_ID (~0U)

extern "C" {
struct pci_dev;

// The next device after from (whose reference is dropped) matching vendor and device
// (PCI_ANY_ID matches any), with a reference taken; null when there is none.
pci_dev *pci_get_device(unsigned int vendor, unsigned int device, pci_dev *from);
void pci_dev_put(pci_dev *dev);
int pci_write_config_byte(pci_dev *dev, int where, u8 val);
}
