// Host twin of ACPI's PCI root bridges for programs that load namespaces without a PCI bus:
// no namespace device maps to a PCI function.
#include <quorv/acpi_pci.h>

extern "C" {
pci_dev *acpi_get_pci_dev(acpi_handle) { return nullptr; }
}
