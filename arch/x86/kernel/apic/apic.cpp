// The local APIC (placeholder until the local APIC driver exists).
#include <asm/apic.h>

extern "C" {
void setup_boot_APIC_clock(void) {}
void lapic_shutdown(void) {}
}
