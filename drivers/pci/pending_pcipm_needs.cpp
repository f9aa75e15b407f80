// Stands for resource placement until it is built: rewriting a BAR from its resource does
// nothing yet, so a device that lost its BARs in D3hot keeps them lost.
#include <quorv/pci.h>

#include "pci_internal.h"

extern "C" {

__attribute__((weak)) void pci_update_resource(pci_dev *, int) {}

}
