// Host twin of the remapping engine's start-up for programs that do not test it: the DMA
// set-up finds no unit to start, and the write-buffer quirk has none to act on, so the
// engine and the device model stay out of them.
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/pci.h>

#include "../../drivers/pci/quirks.h"

extern "C" {
int intel_iommu_init(void) { return -ENODEV; }
void quirk_iommu_rwbf(pci_dev *) {}
}
