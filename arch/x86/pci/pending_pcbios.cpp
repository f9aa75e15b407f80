// The 32-bit PCI BIOS (placeholder until the BIOS32 service directory is searched and called:
// no BIOS is found, so "pci=bios" leaves the system without configuration access).
#include <quorv/pci_x86.h>

extern "C" void pci_pcbios_init(void)
{
	raw_pci_ops = nullptr;
}
