// The APIC entry points that the restart path, the register dumps of every CPU, the platform
// hook table and the interrupt set-up reach, for tests without any interrupt controller: there
// is nothing to set up, put back or interrupt, no legacy line is routed through an IO-APIC, and
// the APIC driver's register accesses read zeros and go nowhere. The hook table reaches the
// MP-table parser, and it the processor records, the driver's OEM check and the IO-APIC tables:
// processors are counted, no driver claims. A PCI pin's line is what the MP table's entries say.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/x86_init.h>
#include <quorv/nmi.h>

extern "C" {
void lapic_shutdown(void) {}
void disable_local_APIC(void) {}
void disable_IO_APIC(void) {}
void setup_boot_APIC_clock(void) {}
void setup_secondary_APIC_clock(void) {}
void setup_ioapic_ids_from_mpc(void) {}
void send_nmi_ipi_allbutself(void) {}

int apic_verbosity;
int no_timer_check;
unsigned long mp_lapic_addr;
unsigned int boot_cpu_physical_apicid = -1U;
unsigned int num_processors;
unsigned int disabled_cpus;
mpc_ioapic mp_ioapics[MAX_IO_APICS];
int nr_ioapics;
mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
int mp_irq_entries;

void generic_processor_info(int, int) { num_processors++; }
int generic_mps_oem_check(mpc_table *, char *, char *) { return 0; }
void init_bsp_APIC(void) {}
unsigned long io_apic_irqs;
int acpi_ioapic;
// No SiS chipset asks for read-before-write IO-APIC access.
int sis_apic_bug = -1;
int arch_early_irq_init(void) { return 0; }
// The MP table's PCI entries as the IO-APIC's lookup reads them: the slot's entry for the pin,
// else the slot's first entry as a guess; the line is the entry's pin. None: -1.
int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin, io_apic_irq_attr *irq_attr)
{
	int guess = -1;
	for (int i = 0; i < mp_irq_entries; i++) {
		const mpc_intsrc &e = mp_irqs[i];
		if (e.irqtype != mp_INT || e.srcbus != bus || ((e.srcbusirq >> 2) & 0x1f) != slot)
			continue;
		if ((e.srcbusirq & 3) == pin) {
			*irq_attr = {0, e.dstirq, 1, 1};
			return e.dstirq;
		}
		if (guess < 0) {
			guess = e.dstirq;
			*irq_attr = {0, e.dstirq, 1, 1};
		}
	}
	return guess;
}
int io_apic_set_pci_routing(void *, int, io_apic_irq_attr *) { return 0; }
// No IO-APIC: no line's trigger or polarity is overridden.
int acpi_get_override_irq(int, int *, int *) { return -1; }
}

namespace {
u32 no_apic_read(u32) { return 0; }
void no_apic_write(u32, u32) {}
struct apic no_apic = [] {
	struct apic a{};
	a.name = "none";
	a.read = no_apic_read;
	a.write = no_apic_write;
	return a;
}();
}

extern "C" {
struct apic *apic = &no_apic;
}

// Message interrupts: a block of MSI vectors is granted as one, as on the machine; the host
// has no vectors to give, and no handlers to check before a device lets its vectors go.
#include <quorv/errno.h>
#include <quorv/htirq.h>
#include <quorv/intel-iommu.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
extern "C" {
int arch_setup_msi_irqs(pci_dev *, int nvec, int type)
{
	return type == PCI_CAP_ID_MSI && nvec > 1 ? 1 : -ENOSPC;
}
void arch_teardown_msi_irq(unsigned int) {}
void arch_teardown_msi_irqs(pci_dev *) {}

// Nor does a HyperTransport interrupt get a number.
int create_irq(void) { return -1; }
void destroy_irq(unsigned int) {}
int arch_setup_ht_irq(unsigned int, pci_dev *) { return -ENXIO; }
// Nor a remapping unit's fault interrupt.
int arch_setup_dmar_msi(unsigned int) { return -ENXIO; }
}
