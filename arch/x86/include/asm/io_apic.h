// The IO-APICs as the rest of the kernel sees them.
#pragma once

extern "C" {
// Returns interrupt routing to the state the firmware expects before a restart.
void disable_IO_APIC(void);
}

extern "C" {
void setup_ioapic_ids_from_mpc(void);
}

extern "C" {
// The vector allocator's part of the descriptors' start-up; 0.
int arch_early_irq_init(void);
// Bit n set: legacy irq n is routed through an IO-APIC rather than the 8259s.
extern unsigned long io_apic_irqs;
}
