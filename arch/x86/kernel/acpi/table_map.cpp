// Boot-time mappings of firmware tables, before permanent mappings may be made.
#include <asm/io.h>
#include <quorv/acpi.h>

extern "C" {

void *__acpi_map_table(unsigned long long phys, unsigned long size)
{
	if (!phys || !size)
		return nullptr;
	return early_ioremap((resource_size_t)phys, size);
}

void __acpi_unmap_table(void *virt, unsigned long size)
{
	if (!virt || !size)
		return;
	early_iounmap(virt, size);
}

}  // extern "C"
