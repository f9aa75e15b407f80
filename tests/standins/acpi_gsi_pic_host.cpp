// Host twin of ACPI's GSI registration for programs without interrupt controllers: a GSI is the
// interrupt of the same number, as on a machine routing through the PIC.
#include <quorv/acpi.h>

extern "C" int acpi_register_gsi(device *, u32 gsi, int, int) { return (int)gsi; }
