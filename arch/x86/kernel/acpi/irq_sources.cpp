// The MADT's interrupt wiring as MP-table interrupt sources: overrides of ISA lines, identity
// entries for the rest of the sixteen, and the SCI in PIC mode.
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <quorv/acpi.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "boot_internal.h"

namespace {

// Turns interrupt wiring given as GSIs into MP-table entries in mp_irqs, which name an IO-APIC id
// and a pin. The override and identity functions both resolve the GSI through ioapic_of_gsi and
// store through save_mp_irq, which ignores duplicates. Overrides have to be stored first, because
// the identity pass skips lines and pins it finds taken. The remaining functions deal with GSI
// numbering and the 8259's trigger register.
constexpr u8 MP_ISA_BUS = 0;

int ioapic_of_gsi(u32 gsi, int *pin)
{
	int ioapic = mp_find_ioapic((int)gsi);
	if (ioapic < 0)
		return -1;
	*pin = mp_find_ioapic_pin(ioapic, (int)gsi);
	return *pin < 0 ? -1 : ioapic;
}

void save_source(const mpc_intsrc &m)
{
	if (save_mp_irq(&m))
		printk(KERN_ERR "ACPI: interrupt source for bus %d irq %d dropped\n", m.srcbus, m.srcbusirq);
}

}  // namespace

extern "C" {

// The table is firmware input: a full one refuses further sources rather than stopping.
int save_mp_irq(const mpc_intsrc *m)
{
	// Whole records are compared byte by byte, so callers start from a zeroed entry; a stray byte
	// would make a duplicate look new.
	for (int i = 0; i < mp_irq_entries; i++)
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return 0;
	if (mp_irq_entries >= MAX_IRQ_SOURCES) {
		printk(KERN_ERR "Max # of irq sources exceeded!!\n");
		return -ENOSPC;
	}
	mp_irqs[mp_irq_entries++] = *m;
	return 0;
}

void mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	int pin;
	int ioapic = ioapic_of_gsi(gsi, &pin);
	if (ioapic < 0)
		return;
	// The timer is edge-triggered whatever the firmware says.
	if (bus_irq == 0 && trigger == 3)
		trigger = 1;
	mpc_intsrc m = {};
	m.type = MP_INTSRC;
	m.irqtype = mp_INT;
	// Polarity fills bits 0-1 and trigger bits 2-3: trigger 3 with polarity 3 gives 0xf.
	m.irqflag = (u16)((trigger << 2) | polarity);
	m.srcbus = MP_ISA_BUS;
	m.srcbusirq = bus_irq;
	m.dstapic = (u8)mp_ioapics[ioapic].apicid;
	m.dstirq = (u8)pin;
	save_source(m);
}

void mp_config_acpi_legacy_irqs(void)
{
	set_bit(MP_ISA_BUS, mp_bus_not_pci);
	int pin0;
	int ioapic = ioapic_of_gsi(0, &pin0);
	if (ioapic < 0)
		return;
	u8 dstapic = (u8)mp_ioapics[ioapic].apicid;
	for (int i = 0; i < 16; i++) {
		bool used = false;
		// A line is taken by its ISA number or by its pin. With IRQ 0 overridden to pin 2 of this
		// IO-APIC, both i = 0 and i = 2 are skipped.
		for (int idx = 0; idx < mp_irq_entries; idx++) {
			const mpc_intsrc &irq = mp_irqs[idx];
			if ((irq.srcbus == MP_ISA_BUS && irq.srcbusirq == i) ||
			    (irq.dstapic == dstapic && irq.dstirq == i)) {
				used = true;
				break;
			}
		}
		if (used) {
			printk(KERN_DEBUG "ACPI: IRQ%d used by override.\n", i);
			continue;
		}
		mpc_intsrc m = {};
		m.type = MP_INTSRC;
		m.irqtype = mp_INT;
		m.srcbus = MP_ISA_BUS;
		m.srcbusirq = (u8)i;
		m.dstapic = dstapic;
		m.dstirq = (u8)i;
		save_source(m);
	}
}

int acpi_probe_gsi(void)
{
	if (acpi_disabled || !acpi_ioapic)
		return 0;
	int max_gsi = 0;
	for (int i = 0; i < nr_ioapics; i++)
		if ((int)mp_gsi_routing[i].gsi_end > max_gsi)
			max_gsi = (int)mp_gsi_routing[i].gsi_end;
	// One past the highest GSI: a last pin at 23 gives 24.
	return max_gsi + 1;
}

int acpi_gsi_to_irq(u32 gsi, unsigned int *irq)
{
	*irq = gsi;
	if (acpi_irq_model == 1)
		setup_IO_APIC_irq_extra(gsi);
	return 0;
}

void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger)
{
	if (irq >= 16)
		return;
	unsigned int old = inb(0x4d0) | (inb(0x4d1) << 8);
	unsigned int mask = 1u << irq;
	// With acpi_noirq the other lines keep their setting; otherwise the mask starts empty and at
	// most the SCI ends up level-triggered.
	unsigned int neu = acpi_noirq ? old : 0;
	if (trigger == 1)
		neu &= ~mask;
	else if (trigger == 3)
		neu |= mask;
	if (old == neu)
		return;
	printk("ACPI: setting ELCR to %04x (from %04x)\n", neu, old);
	outb((u8)neu, 0x4d0);
	outb((u8)(neu >> 8), 0x4d1);
}

}  // extern "C"
