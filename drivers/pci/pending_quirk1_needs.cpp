// Placeholder for the VPD service of the PCI core the quirk hooks call before it exists: no
// device has VPD to shrink, so the hooks that use it leave every device as it is.
#include <quorv/errno.h>
#include <quorv/pci.h>

extern "C" {
__attribute__((weak)) int pci_vpd_truncate(pci_dev *, size_t) { return -EINVAL; }
}
