// Host register windows (see apic_regs_host.h), and the pending services the APIC code calls
// until their owners exist.
#include <cstring>

#include "host_kernel.h"
#include "apic_regs_host.h"

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <quorv/irq.h>

#include "../../arch/x86/kernel/pending_apic.cpp"

namespace {
host_lapic lapic;
host_ioapic ioapics[8];

void apic_regs_reset()
{
	memset(&lapic, 0, sizeof(lapic));
	// Has to follow the memset, which would otherwise leave the version register writable.
	lapic.version_ro = true;
	for (host_ioapic &a : ioapics) {
		memset(&a, 0, sizeof(a));
		// Bits 16 to 23 hold the highest pin number, 0x17 = 23.
		a.version = 0x00170011;  // 24 pins, version 0x11
		// Each pin has two words; 0x10000 in the low one is the mask bit, so every pin starts
		// masked.
		for (unsigned p = 0; p < 120; p++)
			a.redir[2 * p] = 0x10000;
	}
	// Vectors 0x30 to 0x3f belong to interrupts 0 to 15, so 0x31 gives 1; -1 marks a vector
	// without an interrupt.
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		for (int v = 0; v < NR_VECTORS; v++)
			per_cpu(vector_irq, cpu)[v] = (v >= 0x30 && v < 0x40) ? v - 0x30 : -1;
	first_system_vector = 0xeb;
	smp_found_config = 0;
	pic_mode = 0;
	memset(mp_bus_not_pci, 0, sizeof(mp_bus_not_pci));
	// The interrupt descriptors as at boot.
	for (unsigned int i = 0; i < NR_IRQS; i++) {
		// Wiping the descriptor also drops its pointer to the per-interrupt counters, so that is
		// set again below.
		irq_desc_table[i] = {};
		irq_desc_table[i].irq = i;
		irq_desc_table[i].kstat_irqs = kstat_irqs_all[i];
		irq_desc_table[i].handle_irq = handle_bad_irq;
		irq_desc_table[i].chip = &no_irq_chip;
		irq_desc_table[i].status = IRQ_DISABLED;
		irq_desc_table[i].depth = 1;
		irq_desc_table[i].affinity = CPU_MASK_ALL;
	}
	global_clock_event = nullptr;
}
HOST_RESET_HOOK(apic_regs_reset);

host_ioapic &ioapic_of(unsigned apic) { return ioapics[apic % 8]; }

uint32_t *ioapic_reg(host_ioapic &a, unsigned reg)
{
	switch (reg) {
	case 0:
		return &a.id;
	case 1:
		return &a.version;
	case 2:
		return &a.arb;
	}
	// Pin p has its low word at 0x10 + 2p and its high word one after: pin 3 is register 0x16,
	// redir[6]. Unknown registers give null, which reads as zero and drops writes.
	if (reg >= 0x10 && reg < 0x10 + 2 * 120)
		return &a.redir[reg - 0x10];
	return nullptr;
}
}

host_lapic &host_lapic_state() { return lapic; }
host_ioapic &host_ioapic_state(unsigned n) { return ioapics[n % 8]; }

extern "C" {
u32 native_apic_mem_read(u32 reg)
{
	if (reg >= APIC_IRR && reg < APIC_IRR + 0x80 && lapic.refill_irr)
		return 1;
	return lapic.regs[(reg & 0xfff) / 4];
}

void native_apic_mem_write(u32 reg, u32 v)
{
	reg &= 0xff0;
	if (reg == APIC_LVR && lapic.version_ro)
		return;
	if (reg == APIC_EOI) {
		// Counted before the refill check, so a test can see how often a stuck interrupt was
		// acknowledged.
		lapic.eois++;
		if (lapic.refill_isr)
			return;
		// Highest word first, then its highest set bit. With vectors 0x31 and 0x41 in service,
		// word 2 holds 0x2 and loses bit 1 (0x41), while 0x31 in word 1 stays.
		for (int w = 7; w >= 0; w--) {
			uint32_t &isr = lapic.regs[(APIC_ISR + 0x10 * w) / 4];
			if (isr) {
				isr &= ~(1u << (31 - __builtin_clz(isr)));
				break;
			}
		}
		return;
	}
	lapic.regs[reg / 4] = v;
}

unsigned int io_apic_read(unsigned int apic, unsigned int reg)
{
	host_ioapic &a = ioapic_of(apic);
	a.index = reg;
	uint32_t *r = ioapic_reg(a, reg);
	return r ? *r : 0;
}

void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	host_ioapic &a = ioapic_of(apic);
	a.index = reg;
	// Writes to the read-only version register and to unknown registers count as well.
	a.writes++;
	uint32_t *r = ioapic_reg(a, reg);
	if (r && reg != 1)
		*r = value;
}

void io_apic_modify(unsigned int apic, unsigned int reg, unsigned int value)
{
	io_apic_write(apic, reg, value);
}

// Reads back through the index already selected, so the index stays as it was.
void io_apic_sync(irq_pin_list *entry) { (void)io_apic_read(entry->apic, ioapic_of(entry->apic).index); }
}
