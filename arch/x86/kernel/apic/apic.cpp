// The local APIC (placeholder until the processor issue).
#include <asm/apic.h>

extern "C" {
void setup_boot_APIC_clock(void) {}
void lapic_shutdown(void) {}
}
