// What chipset quirks and the processor set-up found for drivers to read: the limits of direct
// transfers between devices, and whether the ISA DMA bridge needs its work-around. A file of
// its own, so that setting them pulls in nothing else.
#include <quorv/export.h>
#include <quorv/pci.h>

extern "C" {
int pci_pci_problems;
EXPORT_SYMBOL(pci_pci_problems);
int isa_dma_bridge_buggy;
EXPORT_SYMBOL(isa_dma_bridge_buggy);
}
