// Start-up of PCI on a system whose root buses are found by scanning: bus 0, then the peer
// buses up to the last bus the firmware named.
#include <asm/processor.h>
#include <quorv/acpi_pci.h>
#include <quorv/init.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

namespace {
void pcibios_fixup_peer_bridges()
{
	if (pcibios_last_bus <= 0 || pcibios_last_bus > 0xff)
		return;
	for (int n = 0; n <= pcibios_last_bus; n++) {
		if (pci_find_bus(0, n))
			continue;
		for (unsigned int devfn = 0; devfn < 256; devfn += 8) {
			u32 l;
			if (!raw_pci_read(0, n, devfn, PCI_VENDOR_ID, 2, &l) && l != 0x0000 && l != 0xffff) {
				printk(KERN_INFO "PCI: Discovered peer bus %02x\n", n);
				pci_scan_bus_on_node(n, &pci_root_ops, 0);
				break;
			}
		}
	}
}

int pci_legacy_init()
{
	if (!raw_pci_ops) {
		printk("PCI: System does not support PCI\n");
		return 0;
	}
	if (pcibios_scanned++)
		return 0;
	printk("PCI: Probing PCI hardware\n");
	pci_root_bus = pcibios_scan_root(0);
	if (pci_root_bus)
		pci_bus_add_devices(pci_root_bus);
	return 0;
}
}

extern "C" {

int pcibios_init(void)
{
	if (!raw_pci_ops) {
		printk(KERN_WARNING "PCI: System does not support PCI\n");
		return 0;
	}
	// Later processors fetch longer lines; in 32-bit words.
	pci_cache_line_size = 32 >> 2;
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD && boot_cpu_data.x86 >= 6)
		pci_cache_line_size = 64 >> 2;
	else if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.x86 > 6)
		pci_cache_line_size = 128 >> 2;
	pcibios_resource_survey();
	if (pci_bf_sort >= 2)
		pci_sort_breadthfirst();
	return 0;
}

int pci_subsys_init(void)
{
	pci_legacy_init();
	pcibios_fixup_peer_bridges();
	pci_acpi_init();
	pcibios_irq_init();
	pcibios_init();
	return 0;
}
subsys_initcall(pci_subsys_init);

}
