// Processors and IO-APICs the firmware adds or removes after boot: a processor object's "_MAT"
// entry becomes a present CPU; IO-APICs cannot come or go.
#include <asm/apic.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include "boot_internal.h"

namespace {

// The enabled local APIC entry "_MAT" gives, or -EINVAL.
int mat_lapic_id(acpi_handle handle)
{
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	if (ACPI_FAILURE(acpi_evaluate_object(handle, "_MAT", nullptr, &buffer)))
		return -EINVAL;
	const acpi_object *obj = (const acpi_object *)buffer.pointer;
	int id = -EINVAL;
	if (obj && obj->type == ACPI_TYPE_BUFFER && obj->buffer.length >= sizeof(acpi_madt_local_apic)) {
		const acpi_madt_local_apic *lapic = (const acpi_madt_local_apic *)obj->buffer.pointer;
		if (lapic->header.type == ACPI_MADT_TYPE_LOCAL_APIC && (lapic->lapic_flags & ACPI_MADT_ENABLED))
			id = lapic->id;
	}
	kfree(buffer.pointer);
	return id;
}

}  // namespace

extern "C" {

int acpi_map_lsapic(acpi_handle handle, int *pcpu)
{
	int id = mat_lapic_id(handle);
	if (id < 0)
		return id;
	cpumask before, added;
	cpumask_copy(&before, cpu_present_mask);
	register_processor(id);
	cpumask_andnot(&added, cpu_present_mask, &before);
	unsigned int cpu = cpumask_first(&added);
	if (cpu >= nr_cpu_ids) {
		printk("Unable to map lapic to logical cpu number\n");
		return -EINVAL;
	}
	*pcpu = (int)cpu;
	return 0;
}
EXPORT_SYMBOL(acpi_map_lsapic);

int acpi_unmap_lsapic(int cpu)
{
	x86_cpu_to_apicid[cpu] = 0xffff;
	set_cpu_present((unsigned int)cpu, false);
	num_processors--;
	return 0;
}
EXPORT_SYMBOL(acpi_unmap_lsapic);

int acpi_register_ioapic(acpi_handle, u64, u32) { return -EINVAL; }
EXPORT_SYMBOL(acpi_register_ioapic);

int acpi_unregister_ioapic(acpi_handle, u32) { return -EINVAL; }
EXPORT_SYMBOL(acpi_unregister_ioapic);

}  // extern "C"
