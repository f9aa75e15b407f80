// Host stand-in of the ACPI table services: firmware memory is host memory.
#include "acpi_tables_host.h"
#include "host_kernel.h"

#include <asm/page_types.h>
#include <quorv/acpi/osl.h>

namespace {
host_acpi_tables_state state;
// Runs between tests, so a mapping one test leaves open does not show in the next test's live
// count.
void acpi_tables_host_reset() { state = {}; }
HOST_RESET_HOOK(acpi_tables_host_reset);
}

host_acpi_tables_state &host_acpi_tables() { return state; }

extern "C" {

acpi_physical_address acpi_os_get_root_pointer(void) { return state.rsdp; }

// A null new_table with AE_OK means no override, so the caller keeps the existing table.
acpi_status acpi_os_table_override(acpi_table_header *existing, acpi_table_header **new_table)
{
	if (!existing || !new_table)
		return AE_BAD_PARAMETER;
	*new_table = nullptr;
	return AE_OK;
}

void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size)
{
	if (!phys || !size)
		return nullptr;
	state.live++;
	// Only address arithmetic: phys must come from a host buffer's kernel address, and unmapping
	// frees nothing.
	return __va((unsigned long)phys);
}

void acpi_os_unmap_memory(void *virt, acpi_size size)
{
	if (virt && size)
		state.live--;
}

void early_acpi_os_unmap_memory(void *virt, acpi_size size)
{
	if (virt && size)
		state.live--;
}

}  // extern "C"
