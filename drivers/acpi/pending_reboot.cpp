// The ACPI reset register (placeholder until the ACPI tables are parsed: no FADT, no reset).
#include <quorv/acpi.h>

extern "C" void acpi_reboot(void) {}
