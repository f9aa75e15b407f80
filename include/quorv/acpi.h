// ACPI services other subsystems call.
#pragma once

extern "C" {
// Writes the FADT's reset value to its reset register when the FADT declares one; returns
// when that did not reset the machine.
void acpi_reboot(void);
}

extern "C" {
int acpi_early_init(void);
}

extern "C" {
// ACPI's tables described the local APICs (processors), respectively the IO-APICs.
extern int acpi_lapic;
extern int acpi_ioapic;
}
