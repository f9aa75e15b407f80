// Whether ACPI routes the interrupts through IO-APICs, until the ACPI interrupt tables are
// read: it does not, so the 8259 cascade is installed.
#include <quorv/acpi.h>

extern "C" {
int acpi_ioapic;
}
