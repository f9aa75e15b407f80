// Boot-time table access: the kit's table list over a fixed boot array, a table or its
// sub-tables handed to parsers, and one line per MADT entry.
#include <quorv/acpi.h>
#include <quorv/acpi/osl.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

constexpr u32 ACPI_MAX_TABLES = 128;
acpi_table_desc initial_tables[ACPI_MAX_TABLES];

const char *const mps_inti_flags_polarity[] = {"dfl", "high", "res", "low"};
const char *const mps_inti_flags_trigger[] = {"dfl", "edge", "res", "level"};

const char *polarity(u16 flags) { return mps_inti_flags_polarity[flags & 3]; }
const char *trigger(u16 flags) { return mps_inti_flags_trigger[(flags >> 2) & 3]; }
const char *enabled(u32 flags) { return (flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled"; }

bool acpi_off(void) { return acpi_disabled && !acpi_ht; }

u32 instance_for(const char *signature)
{
	return strncmp(signature, ACPI_SIG_MADT, 4) ? 0 : (u32)acpi_apic_instance;
}

int parse_apic_instance(char *str)
{
	if (!str)
		return -EINVAL;
	acpi_apic_instance = (int)simple_strtoul(str, nullptr, 0);
	printk(KERN_NOTICE "ACPI: Shall use APIC/MADT table %d\n", acpi_apic_instance);
	return 0;
}
early_param("acpi_apic_instance", parse_apic_instance);

int parse_no_auto_ssdt(char *)
{
	printk(KERN_NOTICE "ACPI: SSDT auto-load disabled\n");
	no_auto_ssdt = 1;
	return 1;
}
__setup("acpi_no_auto_ssdt", parse_no_auto_ssdt);

}  // namespace

extern "C" {

int acpi_apic_instance;
u8 no_auto_ssdt;

void acpi_table_print_madt_entry(acpi_subtable_header *header)
{
	if (!header)
		return;
	switch (header->type) {
	case ACPI_MADT_TYPE_LOCAL_APIC: {
		auto *p = (acpi_madt_local_apic *)header;
		printk(KERN_INFO "ACPI: LAPIC (acpi_id[0x%02x] lapic_id[0x%02x] %s)\n", p->processor_id, p->id,
		       enabled(p->lapic_flags));
		break;
	}
	case ACPI_MADT_TYPE_IO_APIC: {
		auto *p = (acpi_madt_io_apic *)header;
		printk(KERN_INFO "ACPI: IOAPIC (id[0x%02x] address[0x%08x] gsi_base[%d])\n", p->id, p->address,
		       p->global_irq_base);
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE: {
		auto *p = (acpi_madt_interrupt_override *)header;
		printk(KERN_INFO "ACPI: INT_SRC_OVR (bus %d bus_irq %d global_irq %d %s %s)\n", p->bus, p->source_irq,
		       p->global_irq, polarity(p->inti_flags), trigger(p->inti_flags));
		if (p->inti_flags & ~(ACPI_MADT_POLARITY_MASK | ACPI_MADT_TRIGGER_MASK))
			printk(KERN_INFO "ACPI: INT_SRC_OVR unexpected reserved flags: 0x%x\n",
			       p->inti_flags & ~(ACPI_MADT_POLARITY_MASK | ACPI_MADT_TRIGGER_MASK));
		break;
	}
	case ACPI_MADT_TYPE_NMI_SOURCE: {
		auto *p = (acpi_madt_nmi_source *)header;
		printk(KERN_INFO "ACPI: NMI_SRC (%s %s global_irq %d)\n", polarity(p->inti_flags),
		       trigger(p->inti_flags), p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI: {
		auto *p = (acpi_madt_local_apic_nmi *)header;
		printk(KERN_INFO "ACPI: LAPIC_NMI (acpi_id[0x%02x] %s %s lint[0x%x])\n", p->processor_id,
		       polarity(p->inti_flags), trigger(p->inti_flags), p->lint);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE: {
		auto *p = (acpi_madt_local_apic_override *)header;
		printk(KERN_INFO "ACPI: LAPIC_ADDR_OVR (address[%p])\n", (void *)(unsigned long)p->address);
		break;
	}
	case ACPI_MADT_TYPE_IO_SAPIC: {
		auto *p = (acpi_madt_io_sapic *)header;
		printk(KERN_INFO "ACPI: IOSAPIC (id[0x%x] address[%p] gsi_base[%d])\n", p->id,
		       (void *)(unsigned long)p->address, p->global_irq_base);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_SAPIC: {
		auto *p = (acpi_madt_local_sapic *)header;
		printk(KERN_INFO "ACPI: LSAPIC (acpi_id[0x%02x] lsapic_id[0x%02x] lsapic_eid[0x%02x] %s)\n",
		       p->processor_id, p->id, p->eid, enabled(p->lapic_flags));
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_SOURCE: {
		auto *p = (acpi_madt_interrupt_source *)header;
		printk(KERN_INFO "ACPI: PLAT_INT_SRC (%s %s type[0x%x] id[0x%04x] eid[0x%x] iosapic_vector[0x%x] "
				 "global_irq[0x%x]\n",
		       polarity(p->inti_flags), trigger(p->inti_flags), p->type, p->id, p->eid, p->io_sapic_vector,
		       p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC: {
		auto *p = (acpi_madt_local_x2apic *)header;
		printk(KERN_INFO "ACPI: X2APIC (apic_id[0x%02x] uid[0x%02x] %s)\n", p->local_apic_id, p->uid,
		       enabled(p->lapic_flags));
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC_NMI: {
		auto *p = (acpi_madt_local_x2apic_nmi *)header;
		printk(KERN_INFO "ACPI: X2APIC_NMI (uid[0x%02x] %s %s lint[0x%x])\n", p->uid, polarity(p->inti_flags),
		       trigger(p->inti_flags), p->lint);
		break;
	}
	default:
		printk(KERN_WARNING "ACPI: Found unsupported MADT entry (type = 0x%x)\n", header->type);
		break;
	}
}

int acpi_table_parse_entries(const char *signature, unsigned long table_size, int entry_id,
			     acpi_table_entry_handler handler, unsigned int max_entries)
{
	if (acpi_off())
		return -ENODEV;
	if (!signature || !handler)
		return -EINVAL;
	acpi_table_header *table = nullptr;
	acpi_size size = 0;
	acpi_get_table_with_size(signature, instance_for(signature), &table, &size);
	if (!table) {
		printk(KERN_WARNING "ACPI: %4.4s not present\n", signature);
		return -ENODEV;
	}
	unsigned long start = (unsigned long)table;
	unsigned long end = start + table->length;
	unsigned long pos = start + table_size;
	unsigned int count = 0;
	int result = 0;
	// Each sub-table must lie wholly inside the table and have a length that moves the walk
	// on; the first that does not ends it.
	while (pos + sizeof(acpi_subtable_header) <= end) {
		auto *entry = (acpi_subtable_header *)pos;
		if (entry->length < sizeof(acpi_subtable_header) || entry->length > end - pos)
			break;
		if (entry->type == entry_id) {
			if (!max_entries || count < max_entries) {
				if (handler(entry, end)) {
					result = -EINVAL;
					break;
				}
			}
			count++;
		}
		pos += entry->length;
	}
	if (!result && max_entries && count > max_entries)
		printk(KERN_WARNING "ACPI: [%4.4s:0x%02x] ignored %i entries of %i found\n", signature, entry_id,
		       count - max_entries, count);
	early_acpi_os_unmap_memory(table, size);
	return result ? result : (int)count;
}

int acpi_table_parse_madt(enum acpi_madt_type id, acpi_table_entry_handler handler, unsigned int max_entries)
{
	return acpi_table_parse_entries(ACPI_SIG_MADT, sizeof(acpi_table_madt), id, handler, max_entries);
}

int acpi_table_parse(const char *signature, acpi_table_handler handler)
{
	if (acpi_off())
		return -ENODEV;
	if (!signature || !handler)
		return -EINVAL;
	acpi_table_header *table = nullptr;
	acpi_size size = 0;
	acpi_get_table_with_size(signature, instance_for(signature), &table, &size);
	if (!table)
		return 1;
	handler(table);
	early_acpi_os_unmap_memory(table, size);
	return 0;
}

int acpi_table_init(void)
{
	if (acpi_initialize_tables(initial_tables, ACPI_MAX_TABLES, 0) != AE_OK)
		return 1;
	acpi_table_header *table = nullptr;
	acpi_size size = 0;
	acpi_get_table_with_size(ACPI_SIG_MADT, 2, &table, &size);
	if (table) {
		printk(KERN_WARNING "ACPI: BIOS bug: multiple APIC/MADT found, using %d\n", acpi_apic_instance);
		printk(KERN_WARNING "ACPI: If \"acpi_apic_instance=%d\" works better, notify the kernel's "
				    "maintainers\n",
		       acpi_apic_instance ? 0 : 2);
		early_acpi_os_unmap_memory(table, size);
	} else {
		acpi_apic_instance = 0;
	}
	return 0;
}

}  // extern "C"
