// The x86 PCI option word and the numbers "pci=" sets: apart from the PCI core, since the early
// boot code reads them before it exists.
#include <quorv/pci_x86.h>

extern "C" {
unsigned int pci_probe = PCI_OPT_BIOS | PCI_OPT_CONF1 | PCI_OPT_CONF2 | PCI_OPT_MMCONF;
int pcibios_last_bus = -1;
int pci_bf_sort;
bool pci_routeirq;
bool pci_early_dump_regs;
unsigned int pirq_table_addr;
unsigned int pcibios_irq_mask = 0xfff8;
// The lowest address for PCI memory; the firmware map's set-up moves it above RAM.
unsigned long pci_mem_start = 0xaeedbabe;
}
