// ACPI's processor and interrupt tables (placeholder until the ACPI table parser exists: no
// table describes the processors, so the MP table does).
#include <quorv/acpi.h>

extern "C" {
int acpi_lapic;
}
