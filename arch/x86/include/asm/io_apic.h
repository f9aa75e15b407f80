// The IO-APICs as the rest of the kernel sees them.
#pragma once

extern "C" {
// Returns interrupt routing to the state the firmware expects before a restart.
void disable_IO_APIC(void);
}

extern "C" {
void setup_ioapic_ids_from_mpc(void);
}

#include <asm/mpspec.h>

extern "C" {
// The IO-APICs and interrupt sources the firmware's tables describe.
extern mpc_ioapic mp_ioapics[MAX_IO_APICS];
extern int nr_ioapics;
extern mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern int mp_irq_entries;

// Maps every IO-APIC's register window.
void ioapic_init_mappings(void);
// Counts the global system interrupts the IO-APICs serve.
void probe_nr_irqs_gsi(void);
}

extern "C" {
// Legacy interrupts routed through the IO-APIC (bit per irq), and "noapic".
extern unsigned long io_apic_irqs;
extern int skip_ioapic_setup;
void enable_IO_APIC(void);
void setup_IO_APIC(void);
void setup_ioapic_dest(void);
}
