// The IO-APICs as the rest of the kernel sees them.
#pragma once

extern "C" {
// Returns interrupt routing to the state the firmware expects before a restart.
void disable_IO_APIC(void);
}

extern "C" {
void setup_ioapic_ids_from_mpc(void);
}
