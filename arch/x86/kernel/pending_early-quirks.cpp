// Early PCI platform quirks (placeholder until the early platform code, whose quirks consult
// the ACPI tables): no quirk applies.
#include <asm/setup.h>

extern "C" void early_quirks(void) {}
