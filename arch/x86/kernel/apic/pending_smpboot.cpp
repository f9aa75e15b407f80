// The IO-APIC and interrupt-source tables, the local APIC's processor records and the APIC
// driver choice, in their simplest form until the local APIC and driver code exist:
// processors are counted and marked present, the "default" driver is the only one, and
// nothing is mapped.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <quorv/cpumask.h>
#include <quorv/printk.h>

extern "C" {
mpc_ioapic mp_ioapics[MAX_IO_APICS];
int nr_ioapics;
mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
int mp_irq_entries;
int apic_verbosity;
unsigned long mp_lapic_addr;
int boot_cpu_physical_apicid = -1;
unsigned int num_processors;
unsigned int disabled_cpus;
physid_mask_t phys_cpu_present_map;

void generic_processor_info(int apicid, int version)
{
	if (num_processors >= (unsigned int)nr_cpu_ids) {
		disabled_cpus++;
		return;
	}
	int cpu = 0;
	if (apicid != boot_cpu_physical_apicid) {
		cpu = cpumask_next_zero(-1, cpu_present_mask);
		if (cpu >= nr_cpu_ids) {
			disabled_cpus++;
			return;
		}
	}
	num_processors++;
	physid_set(apicid, &phys_cpu_present_map);
	set_cpu_possible(cpu, true);
	set_cpu_present(cpu, true);
}

void generic_apic_probe(void)
{
	printk(KERN_INFO "Using APIC driver default\n");
}

int generic_mps_oem_check(mpc_table *, char *, char *)
{
	return 0;
}

void init_apic_mappings(void) {}
void ioapic_init_mappings(void) {}
void probe_nr_irqs_gsi(void) {}
}

// The boot CPU's APIC set-up: no APIC is driven yet, so there is nothing to program and the
// ID and registers read as 0.
extern "C" {
int apic_version[MAX_APICS];
int disable_apic;
unsigned long io_apic_irqs;
int skip_ioapic_setup;

unsigned int read_apic_id(void) { return 0; }
u32 apic_read(u32) { return 0; }
void enable_IR_x2apic(void) {}
void default_setup_apic_routing(void) {}
int APIC_init_uniprocessor(void) { return -1; }
int verify_local_APIC(void) { return 0; }
void connect_bsp_APIC(void) {}
void setup_local_APIC(void) {}
void end_local_APIC_setup(void) {}
void enable_IO_APIC(void) {}
void setup_IO_APIC(void) {}
void setup_ioapic_dest(void) {}
}
