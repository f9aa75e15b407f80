// Host twin of the x86 BAR mapping for tests of the PCI core: no address space to map into,
// so every mapping is refused after the core's own checks.
#include <quorv/errno.h>
#include <quorv/pci_x86.h>

extern "C" int pci_mmap_page_range(pci_dev *, vm_area_struct *, int, bool) { return -EINVAL; }
