// ACPI services other subsystems call.
#pragma once

#include <quorv/types.h>

extern "C" {
// Writes the FADT's reset value to its reset register when the FADT declares one; returns
// when that did not reset the machine.
void acpi_reboot(void);
}

extern "C" {
int acpi_early_init(void);
}

extern "C" {
// ACPI's tables described the local APICs (processors), respectively the IO-APICs.
extern int acpi_lapic;
extern int acpi_ioapic;

// Switches of the boot options and blacklists. "Disabling ACPI" sets acpi_disabled,
// acpi_pci_disabled and acpi_noirq and clears acpi_ht.
extern int acpi_disabled;
extern int acpi_ht;  // the MADT may be read for processors though ACPI is off
extern int acpi_pci_disabled;
extern int acpi_noirq;
extern int acpi_strict;
extern int acpi_force;
extern int acpi_irq_model;  // 0 PIC, 1 IO-APIC
extern u8 acpi_sci_flags;  // "acpi_sci=": bits 1:0 polarity, 3:2 trigger
extern int acpi_sci_override_gsi;
extern int acpi_skip_timer_override;
extern int acpi_use_timer_override;
extern u64 acpi_lapic_addr;
extern int sbf_port;  // CMOS index of the simple boot flag, -1: none
extern unsigned long pm_flags;  // bit 0 APM active, bit 1 ACPI active

void disable_acpi(void);
// Boot stages of setup_arch: find the tables and apply the blacklists; the local APIC's
// address; processors, interrupt controllers, FADT, boot flag and HPET.
int acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
int acpi_gsi_to_irq(u32 gsi, unsigned int *irq);
// Global interrupt lines the MADT's IO-APICs serve (highest + 1); 0 without them.
int acpi_probe_gsi(void);
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);
// Early table mapping before the permanent mappings (none for a zero address or size).
void *__acpi_map_table(unsigned long long phys, unsigned long size);
void __acpi_unmap_table(void *virt, unsigned long size);
int __acpi_acquire_global_lock(unsigned int *lock);
int __acpi_release_global_lock(unsigned int *lock);
}

// Trigger and polarity of a global interrupt line, as ACPI resources give them.
#define ACPI_LEVEL_SENSITIVE 0
#define ACPI_EDGE_SENSITIVE 1
#define ACPI_ACTIVE_HIGH 0
#define ACPI_ACTIVE_LOW 1

extern "C" {
struct device;
// Sets up global interrupt line gsi with its trigger and polarity; returns its irq number.
int acpi_register_gsi(device *dev, u32 gsi, int trigger, int polarity);
// A processor the firmware adds ("_MAT" of its object) becomes a present CPU; removing one
// forgets it. IO-APICs cannot be added or removed (-EINVAL).
int acpi_map_lsapic(void *handle, int *pcpu);
int acpi_unmap_lsapic(int cpu);
int acpi_register_ioapic(void *handle, u64 phys_addr, u32 gsi_base);
int acpi_unregister_ioapic(void *handle, u32 gsi_base);
}

extern "C" {
// Choices "acpi_sleep=" makes for the sleep code: the old order of platform and device steps,
// no NVS memory kept over hibernation, no hardware-signature check on resume.
void acpi_old_suspend_ordering(void);
void acpi_s4_no_nvs(void);
void acpi_no_s4_hw_signature(void);
}
