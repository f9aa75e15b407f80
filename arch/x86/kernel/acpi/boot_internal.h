// Shared between the boot-table files of this folder.
#pragma once

#include <asm/mpspec_def.h>
#include <quorv/types.h>

extern "C" {
// The DMI lists of broken firmware: the early one before the tables are read, the late one
// (IRQ0 timer override) before the MADT is.
void acpi_check_dmi_blacklist(void);
void acpi_check_late_dmi_blacklist(void);

// Interrupt sources from the MADT.
[[nodiscard]] int save_mp_irq(const mpc_intsrc *m);
void mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi);
void mp_config_acpi_legacy_irqs(void);
// A processor from the firmware's tables, with the boot CPU's APIC version.
void register_processor(int id);
}
