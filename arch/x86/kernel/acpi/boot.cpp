// The ACPI tables that describe processors and interrupt wiring, read at boot before the
// interpreter exists: the MADT's processors, IO-APICs, overrides and NMI lines become the same
// interrupt-source records the MP table gives; the FADT's PM timer, the boot flag table, the
// HPET table, the "acpi=" family of options and the DMI lists of broken firmware.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/fixmap.h>
#include <quorv/acpi.h>
#include <quorv/acpi/tables.h>
#include <quorv/acpi_pmtmr.h>
#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/irqdesc.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "boot_internal.h"


namespace {

resource *hpet_res;
// An override (real or made up) routed the SCI.
bool sci_overridden;

// Rejects an entry shorter than its kind, or one that runs past the table.
template <typename T> bool bad_madt_entry(const T *entry, unsigned long end)
{
	return !entry || (unsigned long)entry + sizeof(T) > end ||
	       ((const acpi_subtable_header *)entry)->length < sizeof(T);
}

// The local and x2APIC NMI entries: both only say which LINT pin the NMI comes on.
template <typename T> int parse_nmi_entry(const T *entry, unsigned long end)
{
	if (bad_madt_entry(entry, end))
		return -EINVAL;
	acpi_table_print_madt_entry((acpi_subtable_header *)entry);
	if (entry->lint != 1)
		printk(KERN_WARNING "ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

void acpi_register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	set_fixmap_nocache(FIX_APIC_BASE, address);
	if (boot_cpu_physical_apicid == -1U) {
		boot_cpu_physical_apicid = read_apic_id();
		if (boot_cpu_physical_apicid < MAX_APICS)
			apic_version[boot_cpu_physical_apicid] = (int)GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

int acpi_parse_madt(acpi_table_header *table)
{
	if (!cpu_has_apic)
		return -EINVAL;
	auto *madt = (acpi_table_madt *)table;
	if (!madt) {
		printk(KERN_WARNING "ACPI: Unable to map MADT\n");
		return -ENODEV;
	}
	if (madt->address) {
		acpi_lapic_addr = madt->address;
		printk(KERN_DEBUG "ACPI: Local APIC address 0x%08x\n", madt->address);
	}
	default_acpi_madt_oem_check(madt->header.oem_id, madt->header.oem_table_id);
	return 0;
}

}  // namespace

extern "C" void register_processor(int id)
{
	int ver = boot_cpu_physical_apicid != -1U && boot_cpu_physical_apicid < MAX_APICS
			  ? apic_version[boot_cpu_physical_apicid]
			  : 0;
	generic_processor_info(id, ver);
}

namespace {

// A processor entry: printed, then registered when enabled, else counted as disabled.
int madt_processor(acpi_subtable_header *header, u32 flags, int id)
{
	acpi_table_print_madt_entry(header);
	if (!(flags & ACPI_MADT_ENABLED)) {
		disabled_cpus++;
		return 0;
	}
	register_processor(id);
	return 0;
}

int acpi_parse_lapic(acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (acpi_madt_local_apic *)header;
	if (bad_madt_entry(p, end))
		return -EINVAL;
	return madt_processor(header, p->lapic_flags, p->id);
}

int acpi_parse_sapic(acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (acpi_madt_local_sapic *)header;
	if (bad_madt_entry(p, end))
		return -EINVAL;
	return madt_processor(header, p->lapic_flags, (p->id << 8) | p->eid);
}

int acpi_parse_x2apic(acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (acpi_madt_local_x2apic *)header;
	if (bad_madt_entry(p, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	printk(KERN_WARNING "ACPI: x2apic entry ignored\n");
	return 0;
}

int acpi_parse_lapic_addr_ovr(acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (acpi_madt_local_apic_override *)header;
	if (bad_madt_entry(p, end))
		return -EINVAL;
	acpi_lapic_addr = p->address;
	return 0;
}

int acpi_parse_lapic_nmi(acpi_subtable_header *header, const unsigned long end)
{
	return parse_nmi_entry((acpi_madt_local_apic_nmi *)header, end);
}

int acpi_parse_x2apic_nmi(acpi_subtable_header *header, const unsigned long end)
{
	return parse_nmi_entry((acpi_madt_local_x2apic_nmi *)header, end);
}

int acpi_parse_ioapic(acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (acpi_madt_io_apic *)header;
	if (bad_madt_entry(p, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	mp_register_ioapic(p->id, p->address, p->global_irq_base);
	return 0;
}

void acpi_sci_ioapic_setup(u32 gsi, u16 polarity, u16 trigger)
{
	if (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK)
		trigger = (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (acpi_sci_flags & ACPI_MADT_POLARITY_MASK)
		polarity = acpi_sci_flags & ACPI_MADT_POLARITY_MASK;
	if (!trigger)
		trigger = 3;
	if (!polarity)
		polarity = 3;
	mp_override_legacy_irq((u8)(gsi & 0xff), (u8)polarity, (u8)trigger, gsi);
	acpi_sci_override_gsi = (int)gsi;
	sci_overridden = true;
}

int acpi_parse_int_src_ovr(acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (acpi_madt_interrupt_override *)header;
	if (bad_madt_entry(p, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	u16 polarity = p->inti_flags & ACPI_MADT_POLARITY_MASK;
	u16 trigger = (p->inti_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (p->source_irq == acpi_gbl_FADT.sci_interrupt) {
		acpi_sci_ioapic_setup(p->global_irq, polarity, trigger);
		return 0;
	}
	if (acpi_skip_timer_override && p->source_irq == 0 && p->global_irq == 2) {
		printk(KERN_INFO "ACPI: BIOS IRQ0 pin2 override ignored.\n");
		return 0;
	}
	mp_override_legacy_irq(p->source_irq, (u8)polarity, (u8)trigger, p->global_irq);
	return 0;
}

int acpi_parse_nmi_src(acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (acpi_madt_nmi_source *)header;
	if (bad_madt_entry(p, end))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	return 0;
}

// An MADT whose entries failed as a whole: ACPI goes off.
void invalid_madt(void)
{
	printk(KERN_ERR "ACPI: Invalid BIOS MADT, disabling ACPI\n");
	disable_acpi();
}

int acpi_parse_madt_lapic_entries(void)
{
	if (!cpu_has_apic)
		return -ENODEV;
	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE, acpi_parse_lapic_addr_ovr, 0);
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing LAPIC address override entry\n");
		return count;
	}
	acpi_register_lapic_address((unsigned long)acpi_lapic_addr);

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_SAPIC, acpi_parse_sapic, MAX_APICS);
	int x2count = 0;
	if (!count) {
		x2count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC, acpi_parse_x2apic, MAX_APICS);
		count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, acpi_parse_lapic, MAX_APICS);
	}
	if (!count && !x2count) {
		printk(KERN_ERR "ACPI: No LAPIC entries present\n");
		return -ENODEV;
	}
	if (count < 0 || x2count < 0) {
		printk(KERN_ERR "ACPI: Error parsing LAPIC entry\n");
		if (count < 0)
			return count;
	}
	x2count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, acpi_parse_x2apic_nmi, 0);
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_NMI, acpi_parse_lapic_nmi, 0);
	if (count < 0 || x2count < 0) {
		printk(KERN_ERR "ACPI: Error parsing LAPIC NMI entry\n");
		if (count < 0)
			return count;
	}
	return 0;
}

int acpi_parse_madt_ioapic_entries(void)
{
	if (acpi_disabled || acpi_noirq)
		return -ENODEV;
	if (!cpu_has_apic)
		return -ENODEV;
	if (skip_ioapic_setup) {
		printk(KERN_INFO "ACPI: Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}
	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, acpi_parse_ioapic, MAX_IO_APICS);
	if (!count) {
		printk(KERN_ERR "ACPI: No IOAPIC entries present\n");
		return -ENODEV;
	}
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing IOAPIC entry\n");
		return count;
	}
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, acpi_parse_int_src_ovr, (unsigned)nr_irqs);
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing interrupt source overrides entry\n");
		return count;
	}
	if (!sci_overridden)
		acpi_sci_ioapic_setup(acpi_gbl_FADT.sci_interrupt, 0, 0);
	mp_config_acpi_legacy_irqs();
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_NMI_SOURCE, acpi_parse_nmi_src, (unsigned)nr_irqs);
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

void early_acpi_process_madt(void)
{
	if (acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt) || !cpu_has_apic)
		return;
	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE, acpi_parse_lapic_addr_ovr, 0);
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing LAPIC address override entry\n");
	} else {
		acpi_register_lapic_address((unsigned long)acpi_lapic_addr);
		if (!count) {
			acpi_lapic = 1;
			smp_found_config = 1;
		}
	}
	if (count == -EINVAL)
		invalid_madt();
}

void acpi_process_madt(void)
{
	if (acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt)) {
		if (smp_found_config) {
			printk(KERN_WARNING "ACPI: No APIC-table, disabling MPS\n");
			smp_found_config = 0;
		}
		return;
	}
	if (!cpu_has_apic)
		return;
	int error = acpi_parse_madt_lapic_entries();
	if (!error) {
		acpi_lapic = 1;
		error = acpi_parse_madt_ioapic_entries();
		if (!error) {
			acpi_irq_model = 1;
			acpi_ioapic = 1;
			smp_found_config = 1;
		}
	}
	if (error == -EINVAL)
		invalid_madt();
}

int acpi_parse_sbf(acpi_table_header *table)
{
	sbf_port = ((acpi_table_boot *)table)->cmos_index;
	return 0;
}

void parse_sbf(void)
{
	if (acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf))
		printk(KERN_WARNING "ACPI: Unable to map SBF\n");
}

int acpi_parse_fadt(acpi_table_header *)
{
	const acpi_table_fadt &f = acpi_gbl_FADT;
	if (f.header.revision >= 3) {
		if (f.xpm_timer_block.space_id != ACPI_ADR_SPACE_SYSTEM_IO)
			return 0;
		pmtmr_ioport = (u32)f.xpm_timer_block.address;
		if (!pmtmr_ioport)
			pmtmr_ioport = f.pm_timer_block;
	} else {
		pmtmr_ioport = f.pm_timer_block;
	}
	if (pmtmr_ioport)
		printk(KERN_INFO "ACPI: PM-Timer IO Port: %#x\n", pmtmr_ioport);
	return 0;
}

int acpi_parse_hpet(acpi_table_header *table)
{
	auto *h = (acpi_table_hpet *)table;
	if (h->header.length < sizeof(*h))
		return -ENODEV;
	if (h->address.space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY) {
		printk(KERN_WARNING "ACPI: HPET timers must be located in memory.\n");
		return -1;
	}
	hpet_address = (unsigned long)h->address.address;
	if (!hpet_address) {
		printk(KERN_WARNING "ACPI: HPET id: %#x base: %#lx is invalid\n", h->id, hpet_address);
		return 0;
	}
	printk(KERN_INFO "ACPI: HPET id: %#x base: %#lx\n", h->id, hpet_address);
	constexpr unsigned name_size = 9;
	char *mem = (char *)__alloc_bootmem(sizeof(resource) + name_size, sizeof(long), 0);
	hpet_res = (resource *)mem;
	char *name = mem + sizeof(resource);
	snprintf(name, name_size, "HPET %u", h->sequence);
	hpet_res->name = name;
	hpet_res->flags = RES_TYPE_MEM | RES_BUSY;
	hpet_res->start = hpet_address;
	hpet_res->end = hpet_address + HPET_MMAP_SIZE - 1;
	return 0;
}

void parse_hpet(void)
{
	if (acpi_table_parse(ACPI_SIG_HPET, acpi_parse_hpet) == 1)
		printk(KERN_WARNING "ACPI: Unable to map HPET\n");
}

int hpet_insert_resource(void)
{
	if (!hpet_res)
		return 1;
	return insert_resource(&iomem_resource, hpet_res);
}
late_initcall(hpet_insert_resource);

}  // namespace

extern "C" {


int acpi_boot_table_init(void)
{
	acpi_check_dmi_blacklist();
	if (acpi_disabled && !acpi_ht)
		return 1;
	int error = acpi_table_init();
	if (error) {
		disable_acpi();
		return error;
	}
	parse_sbf();
	error = acpi_blacklisted();
	if (error) {
		if (acpi_force) {
			printk(KERN_WARNING "ACPI: acpi=force override\n");
		} else {
			printk(KERN_WARNING "ACPI: Disabling ACPI support\n");
			disable_acpi();
			return error;
		}
	}
	return 0;
}

int early_acpi_boot_init(void)
{
	if (acpi_disabled && !acpi_ht)
		return 1;
	early_acpi_process_madt();
	return 0;
}

int acpi_boot_init(void)
{
	acpi_check_late_dmi_blacklist();
	if (acpi_disabled && !acpi_ht)
		return 1;
	// The table stage reported a missing boot-flag table already.
	acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);
	acpi_table_parse(ACPI_SIG_FADT, acpi_parse_fadt);
	acpi_process_madt();
	if (acpi_lapic) {
		if (acpi_ioapic)
			printk(KERN_INFO "Using ACPI (MADT) for SMP configuration information\n");
		else
			printk(KERN_INFO "Using ACPI for processor (LAPIC) configuration information\n");
	}
	parse_hpet();
	return 0;
}

int acpi_mps_check(void) { return 0; }

}  // extern "C"
