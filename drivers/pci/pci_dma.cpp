// A PCI device's DMA masks, checked against what the platform's DMA layer can serve.
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/pci.h>

extern "C" {

int pci_set_dma_mask(pci_dev *dev, u64 mask) { return dma_set_mask(&dev->dev, mask); }
EXPORT_SYMBOL(pci_set_dma_mask);

int pci_set_consistent_dma_mask(pci_dev *dev, u64 mask)
{
	if (!dma_supported(&dev->dev, mask))
		return -EIO;
	dev->dev.coherent_dma_mask = mask;
	return 0;
}
EXPORT_SYMBOL(pci_set_consistent_dma_mask);

}  // extern "C"
