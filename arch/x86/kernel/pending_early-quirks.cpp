// Early PCI platform quirks (placeholder until the early platform code): no bus is scanned,
// so no quirk applies.
#include <asm/setup.h>

extern "C" void early_quirks(void) {}
