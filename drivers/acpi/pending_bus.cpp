// ACPI (placeholder until the ACPI layer exists).
#include <quorv/acpi.h>

extern "C" {
int acpi_early_init(void) { return 0; }
}
