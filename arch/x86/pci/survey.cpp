// The start-up survey: the bridge windows, then the BARs the firmware enabled, then those it
// left disabled, are claimed where the firmware put them; a BAR that cannot be claimed keeps
// its size but loses its address. ROMs are switched off and claimed later, at the file-system
// initcall level, where everything still unplaced gets an address.
#include <asm/e820.h>
#include <asm/io_apic.h>
#include <quorv/init.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>

namespace {
void pcibios_allocate_bus_resources(list_head *bus_list)
{
	pci_bus *bus;
	list_for_each_entry(bus, bus_list, node) {
		pci_dev *dev = bus->self;
		if (dev) {
			for (int idx = PCI_BRIDGE_RESOURCES; idx < PCI_NUM_RESOURCES - 1; idx++) {
				resource *r = &dev->resource[idx];
				if (!r->flags)
					continue;
				if (!r->start || pci_claim_resource(dev, idx) < 0) {
					dev_info(&dev->dev, "BAR %d: can't allocate resource\n", idx);
					// A window that cannot be claimed is not used.
					r->flags = 0;
				}
			}
		}
		pcibios_allocate_bus_resources(&bus->children);
	}
}

void pcibios_allocate_resources(int pass)
{
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		u16 command;
		pci_read_config_word(dev, PCI_COMMAND, &command);
		for (int idx = 0; idx < PCI_ROM_RESOURCE; idx++) {
			resource *r = &dev->resource[idx];
			if (r->parent || !r->start)
				continue;
			int disabled;
			if (r->flags & RES_TYPE_IO)
				disabled = !(command & PCI_COMMAND_IO);
			else
				disabled = !(command & PCI_COMMAND_MEMORY);
			if (pass != disabled)
				continue;
			dev_printk(KERN_DEBUG, &dev->dev, "BAR %d: reserving %pR (d=%d, p=%d)\n", idx, r,
				disabled, pass);
			if (pci_claim_resource(dev, idx) < 0) {
				dev_info(&dev->dev, "BAR %d: can't allocate resource\n", idx);
				// Left for reassignment: the size stays, the address goes.
				r->end -= r->start;
				r->start = 0;
			}
		}
		if (!pass) {
			resource *r = &dev->resource[PCI_ROM_RESOURCE];
			if (r->flags & RES_ROM_ENABLE) {
				// The ROM stays where it is but does not decode until a driver asks for it.
				u32 reg;
				r->flags &= ~RES_ROM_ENABLE;
				pci_read_config_dword(dev, dev->rom_base_reg, &reg);
				pci_write_config_dword(dev, dev->rom_base_reg, reg & ~PCI_ROM_ADDRESS_ENABLE);
			}
		}
	}
}

int pcibios_assign_resources()
{
	pci_dev *dev = nullptr;
	if (!(pci_probe & PCI_OPT_ASSIGN_ROMS)) {
		while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
			resource *r = &dev->resource[PCI_ROM_RESOURCE];
			if (!r->flags || !r->start)
				continue;
			if (pci_claim_resource(dev, PCI_ROM_RESOURCE) < 0) {
				r->end -= r->start;
				r->start = 0;
			}
		}
	}
	pci_assign_unassigned_resources();
	return 0;
}
}

extern "C" void pcibios_resource_survey(void)
{
	printk(KERN_DEBUG "PCI: Allocating resources\n");
	pcibios_allocate_bus_resources(&pci_root_buses);
	pcibios_allocate_resources(0);
	pcibios_allocate_resources(1);
	// What the firmware map reserves and the IO-APICs take their place around the BARs.
	e820_reserve_resources_late();
	ioapic_insert_resources();
}

fs_initcall(pcibios_assign_resources);
