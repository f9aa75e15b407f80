// The OS services through which the kit reaches firmware tables: finding the RSDP and mapping
// physical memory (boot-time mappings until permanent ones may be made).
#include <asm/efi.h>
#include <asm/io.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/printk.h>

extern "C" {

// On EFI the firmware's configuration tables name the RSDP; elsewhere the kit scans the BIOS
// areas for it.
acpi_physical_address acpi_os_get_root_pointer(void)
{
	if (efi_enabled) {
		if (efi.acpi20 != EFI_INVALID_TABLE_ADDR)
			return efi.acpi20;
		if (efi.acpi != EFI_INVALID_TABLE_ADDR)
			return efi.acpi;
		printk(KERN_ERR "ACPI: System description tables not found\n");
		return 0;
	}
	acpi_physical_address pa = 0;
	if (acpi_find_root_pointer(&pa) != AE_OK)
		return 0;
	return pa;
}

acpi_status acpi_os_table_override(acpi_table_header *existing, acpi_table_header **new_table)
{
	if (!existing || !new_table)
		return AE_BAD_PARAMETER;
	*new_table = nullptr;
	return AE_OK;
}

void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size)
{
	if (!acpi_gbl_permanent_mmap)
		return __acpi_map_table(phys, size);
	if (!phys || !size)
		return nullptr;
	return ioremap_nocache((resource_size_t)phys, size);
}

void acpi_os_unmap_memory(void *virt, acpi_size size)
{
	if (!acpi_gbl_permanent_mmap)
		__acpi_unmap_table(virt, size);
	else if (virt)
		iounmap(virt);
}

void early_acpi_os_unmap_memory(void *virt, acpi_size size)
{
	if (!acpi_gbl_permanent_mmap)
		__acpi_unmap_table(virt, size);
}

}  // extern "C"
