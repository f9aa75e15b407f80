// Choosing the configuration access method at start-up.
#include <quorv/init.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

extern "C" int pci_arch_init(void)
{
	int type = 0;
	if (pci_probe & (PCI_OPT_CONF1 | PCI_OPT_CONF2))
		type = pci_direct_probe();
	// No memory-mapped configuration method on this system until the ACPI tables are read.
	if (pci_probe & PCI_OPT_BIOS)
		pci_pcbios_init();
	// A working direct method wins over the BIOS.
	pci_direct_init(type);
	if (!raw_pci_ops && !raw_pci_ext_ops)
		printk(KERN_ERR "PCI: Fatal: No config space access function found\n");
	return 0;
}
arch_initcall(pci_arch_init);
