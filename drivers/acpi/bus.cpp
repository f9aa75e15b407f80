// ACPI (placeholder until the ACPI issue).

extern "C" {
int acpi_early_init(void) { return 0; }
}
