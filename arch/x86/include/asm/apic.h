// The local APIC as the rest of the kernel sees it.
#pragma once

extern "C" {
// Puts this CPU's local APIC back into the state the firmware expects before a restart.
void lapic_shutdown(void);
}

extern "C" {
void setup_boot_APIC_clock(void);
}
