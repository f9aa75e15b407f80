// Registering a global interrupt line with its trigger and polarity: in PIC mode the 8259's
// edge/level register, with IO-APICs the pin that serves it. Drivers whose lines no table
// routes for them (the HPET comparators) ask here.
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/export.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "boot_internal.h"

namespace {

bool ioapic_mode() { return nr_ioapics > 0 && !skip_ioapic_setup; }

// Makes one 8259 line level-triggered in the edge/level control register.
void elcr_set_level(unsigned int irq)
{
	// Lines 0, 1, 2, 8 and 13 are edge-triggered by design.
	if (irq >= 16 || ((1u << irq) & 0x2107))
		return;
	unsigned short port = irq < 8 ? PIC_ELCR1 : PIC_ELCR2;
	unsigned char mask = (unsigned char)(1u << (irq & 7));
	unsigned char val = inb(port);
	if (!(val & mask))
		outb(val | mask, port);
}

// The IO-APIC and pin serving a line. Without ACPI's interrupt table the MP table's
// IO-APICs number their pins one after another from 0.
int find_ioapic_pin(u32 gsi, int *pin)
{
	u32 base = 0;
	for (int i = 0; i < nr_ioapics; i++) {
		u32 first = mp_gsi_routing[i].gsi_end ? mp_gsi_routing[i].gsi_base : base;
		u32 last = mp_gsi_routing[i].gsi_end ? mp_gsi_routing[i].gsi_end
						     : base + (u32)nr_ioapic_registers[i] - 1;
		if (gsi >= first && gsi <= last) {
			*pin = (int)(gsi - first);
			return i;
		}
		base = last + 1;
	}
	return -1;
}

// With "update_mptable" a PCI function's line routed through a MADT IO-APIC becomes an MP
// interrupt source, so that the rewritten table describes it.
void record_pci_source(device *dev, int ioapic, int pin, int trigger, int polarity)
{
	// By the bus's name: the GSI layer stays free of the PCI core.
	if (!enable_update_mptable || !acpi_ioapic || !dev || !dev->bus || strcmp(dev->bus->name, "pci"))
		return;
	pci_dev *pdev = to_pci_dev(dev);
	mpc_intsrc m = {};
	m.type = MP_INTSRC;
	m.irqtype = mp_INT;
	m.irqflag = (u16)((trigger == ACPI_EDGE_SENSITIVE ? 4 : 0xc) | (polarity == ACPI_ACTIVE_HIGH ? 1 : 3));
	m.srcbus = (u8)pdev->bus->number;
	m.srcbusirq = (u8)((PCI_SLOT(pdev->devfn) << 2) | ((pdev->pin - 1) & 3));
	m.dstapic = (u8)mp_ioapics[ioapic].apicid;
	m.dstirq = (u8)pin;
	if (save_mp_irq(&m))
		printk(KERN_ERR "ACPI: interrupt source for bus %d irq %d dropped\n", m.srcbus, m.srcbusirq);
}

int mp_register_gsi(device *dev, u32 gsi, int trigger, int polarity)
{
	// The SCI's pin was set up from the MADT already.
	if (!ioapic_mode() || gsi == acpi_gbl_FADT.sci_interrupt)
		return (int)gsi;
	int pin;
	int ioapic = find_ioapic_pin(gsi, &pin);
	if (ioapic < 0) {
		printk(KERN_WARNING "No IOAPIC for GSI %u\n", gsi);
		return (int)gsi;
	}
	if (ioapic_renumber_irq)
		gsi = (u32)ioapic_renumber_irq(ioapic, (int)gsi);
	if (pin >= 128) {
		printk(KERN_ERR "Invalid reference to IOAPIC pin %d-%d\n", mp_ioapics[ioapic].apicid, pin);
		return (int)gsi;
	}
	record_pci_source(dev, ioapic, pin, trigger, polarity);
	io_apic_irq_attr attr = {
		.ioapic = ioapic,
		.ioapic_pin = pin,
		.trigger = trigger == ACPI_EDGE_SENSITIVE ? 0 : 1,
		.polarity = polarity == ACPI_ACTIVE_HIGH ? 0 : 1,
	};
	io_apic_set_pci_routing(nullptr, (int)gsi, &attr);
	return (int)gsi;
}

}  // namespace

extern "C" int acpi_register_gsi(device *dev, u32 gsi, int trigger, int polarity)
{
	if (ioapic_mode())
		return mp_register_gsi(dev, gsi, trigger, polarity);
	if (trigger == ACPI_LEVEL_SENSITIVE)
		elcr_set_level(gsi);
	return (int)gsi;
}
EXPORT_SYMBOL(acpi_register_gsi);
