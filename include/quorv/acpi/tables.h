// Boot-time ACPI table access for the processor and interrupt set-up, before the interpreter.
#pragma once

#include <quorv/acpi/kit_tables.h>

extern "C" {

typedef int (*acpi_table_handler)(acpi_table_header *table);
typedef int (*acpi_table_entry_handler)(acpi_subtable_header *header, const unsigned long end);

// Which MADT to use when the firmware has several (0: the first).
extern int acpi_apic_instance;
extern u8 no_auto_ssdt;

int acpi_table_init(void);
// 0 after handing the table to handler, 1 when it is absent, -ENODEV with ACPI off, -EINVAL
// without a handler.
int acpi_table_parse(const char *signature, acpi_table_handler handler);
// Calls handler for each sub-table of entry_id after the table's fixed header; the number of
// such sub-tables (even beyond max_entries, when non-zero), or -ENODEV / -EINVAL.
int acpi_table_parse_entries(const char *signature, unsigned long table_size, int entry_id,
			     acpi_table_entry_handler handler, unsigned int max_entries);
int acpi_table_parse_madt(enum acpi_madt_type id, acpi_table_entry_handler handler, unsigned int max_entries);
void acpi_table_print_madt_entry(acpi_subtable_header *header);
// The entry's critical flag when the firmware is on the list of known-broken ones, else 0.
int acpi_blacklisted(void);

}  // extern "C"

extern "C" {
// Quirk tables run by the later start-up stages: the DSDT copy and the power-check switch.
void acpi_dmi_dsdt_quirks(void);
void acpi_dmi_power_nocheck_quirks(void);
extern int acpi_power_nocheck;
}
