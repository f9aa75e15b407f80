// /dev/hpet without the ACPI bus: no firmware-described block is looked for.
#include "hpet_acpi_off_host.h"

#include "../../drivers/char/hpet_dev.h"

int hpet_internal::hpet_acpi_register(void) { return 0; }
