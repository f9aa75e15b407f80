// The APIC entry points that the restart path, the register dumps of every CPU and the platform
// hook table reach, for tests without any interrupt controller: there is nothing to set up, put
// back or interrupt. The hook table reaches the MP-table parser, and it the processor records,
// the driver's OEM check and the IO-APIC tables: processors are counted, no driver claims.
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

int apic_verbosity;
unsigned long mp_lapic_addr;
unsigned int boot_cpu_physical_apicid = -1U;
unsigned int num_processors;
unsigned int disabled_cpus;
mpc_ioapic mp_ioapics[MAX_IO_APICS];
int nr_ioapics;
mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
int mp_irq_entries;
int acpi_ioapic;

void generic_processor_info(int, int) { num_processors++; }
int generic_mps_oem_check(mpc_table *, char *, char *) { return 0; }
}
