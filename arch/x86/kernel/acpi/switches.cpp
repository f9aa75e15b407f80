// The switches ACPI's boot options, blacklists and tables set, read across the kernel.
#include <asm/apicdef.h>
#include <quorv/acpi.h>

extern "C" {
int acpi_lapic;
int acpi_disabled;
int acpi_ht = 1;
int acpi_pci_disabled;
int acpi_noirq;
int acpi_strict;
int acpi_force;
int acpi_irq_model;
u8 acpi_sci_flags;
int acpi_sci_override_gsi;
int acpi_skip_timer_override;
int acpi_use_timer_override;
u64 acpi_lapic_addr = APIC_DEFAULT_PHYS_BASE;
int sbf_port = -1;
unsigned long pm_flags;

void disable_acpi(void)
{
	acpi_disabled = 1;
	acpi_ht = 0;
	acpi_pci_disabled = 1;
	acpi_noirq = 1;
}
}  // extern "C"
