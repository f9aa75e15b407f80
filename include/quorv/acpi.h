// ACPI services other subsystems call.
#pragma once

#include <quorv/types.h>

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

// Trigger and polarity of a global interrupt line, as ACPI resources give them.
#define ACPI_LEVEL_SENSITIVE 0
#define ACPI_EDGE_SENSITIVE 1
#define ACPI_ACTIVE_HIGH 0
#define ACPI_ACTIVE_LOW 1

extern "C" {
struct device;
// Sets up global interrupt line gsi with its trigger and polarity; returns its irq number.
int acpi_register_gsi(device *dev, u32 gsi, int trigger, int polarity);
}
