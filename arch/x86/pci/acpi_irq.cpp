// ACPI as the PCI interrupt router, chosen at PCI start-up when ACPI routes interrupts.
#include <quorv/acpi.h>
#include <quorv/acpi_pci.h>
#include <quorv/errno.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

extern "C" {

// The interrupts of PCI devices come from the ACPI routing tables, unless ACPI is off or
// "pci=noacpi"/"acpi=noirq" said otherwise; the $PIR and MP-table routing then stand aside.
int pci_acpi_init(void)
{
	if (acpi_noirq || acpi_disabled)
		return -ENODEV;
	printk(KERN_INFO "PCI: Using ACPI for IRQ routing\n");
	acpi_irq_penalty_init();
	pcibios_enable_irq = acpi_pci_irq_enable;
	pcibios_disable_irq = acpi_pci_irq_disable;
	pcibios_acpi_penalize = acpi_penalize_isa_irq;
	if (pci_routeirq) {
		printk(KERN_INFO "PCI: Routing PCI interrupts for all devices because \"pci=routeirq\" specified\n");
		for (pci_dev *dev = nullptr; (dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr;)
			acpi_pci_irq_enable(dev);
	}
	return 0;
}

}  // extern "C"
