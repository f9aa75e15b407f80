// The local APIC as the rest of the kernel sees it.
#pragma once

extern "C" {
// Puts this CPU's local APIC back into the state the firmware expects before a restart.
void lapic_shutdown(void);
}

extern "C" {
void setup_boot_APIC_clock(void);
}

extern "C" {
// The boot CPU's local APIC in virtual-wire mode (or off) before the 8259s are programmed.
void init_bsp_APIC(void);
// End of interrupt to this CPU's local APIC.
void ack_APIC_irq(void);
}
