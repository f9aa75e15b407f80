// PCI configuration-space access (placeholder until the PCI bus is scanned: no device exists
// to be written).
#include <quorv/errno.h>
#include <quorv/pci.h>

extern "C" int pci_write_config_byte(pci_dev *, int, u8) { return -ENODEV; }
