// The APIC entry points that the restart path, the register dumps of every CPU and the platform
// hook table reach, for tests without any interrupt controller: there is nothing to set up, put
// back or interrupt.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/x86_init.h>
#include <quorv/nmi.h>

extern "C" {
void lapic_shutdown(void) {}
void disable_IO_APIC(void) {}
void setup_boot_APIC_clock(void) {}
void setup_ioapic_ids_from_mpc(void) {}
void send_nmi_ipi_allbutself(void) {}
}
