// The 32-bit PCI BIOS (placeholder until the BIOS32 service directory is searched and called:
// no BIOS is found, so "pci=bios" leaves the system without configuration access, and the
// BIOS neither hands over an interrupt routing table nor routes a pin).
#include <quorv/pci_x86.h>

extern "C" {
void pci_pcbios_init(void)
{
	raw_pci_ops = nullptr;
}

// Its routing calls: no table to hand over ("pci=biosirq" finds none), no pin routed.
irq_routing_table *pcibios_get_irq_routing_table(void) { return nullptr; }
bool pcibios_set_irq_routing(pci_dev *, int, int) { return false; }
}
