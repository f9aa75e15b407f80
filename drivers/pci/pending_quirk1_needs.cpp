// Placeholder for services of the PCI core the quirk hooks call before they exist: no device
// has VPD to shrink and the resource_alignment option names no device, so the hooks that use
// them leave every device as it is.
#include <quorv/errno.h>
#include <quorv/pci.h>

extern "C" {
__attribute__((weak)) int pci_vpd_truncate(pci_dev *, size_t) { return -EINVAL; }
__attribute__((weak)) int pci_specified_resource_alignment(pci_dev *) { return 0; }
__attribute__((weak)) int pci_is_reassigndev(pci_dev *) { return 0; }
__attribute__((weak)) void pci_disable_bridge_window(pci_dev *) {}
}
