// IO-APIC routing (placeholder until the IO-APIC driver exists).
#include <asm/io_apic.h>

extern "C" {
void setup_ioapic_ids_from_mpc(void) {}
void disable_IO_APIC(void) {}
}
