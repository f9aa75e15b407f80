// The FADT's fixed register blocks claimed under their ACPI names, so that /proc/ioports shows
// them and no driver takes them: the PM1 event and control blocks, the PM timer, PM2 control
// and the GPE blocks. A refused claim is left alone; none is ever given back.
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/init.h>
#include <quorv/ioport.h>

#include "internal.h"

extern "C" {

static void reserve_block(const acpi_generic_address &gas, u32 length, const char *name)
{
	if (!gas.address || !length)
		return;
	if (gas.space_id == ACPI_ADR_SPACE_SYSTEM_IO)
		request_region((resource_size_t)gas.address, length, name);
	else if (gas.space_id == ACPI_ADR_SPACE_SYSTEM_MEMORY)
		__request_region(&iomem_resource, (resource_size_t)gas.address, length, name, 0);
}

int acpi_reserve_resources(void)
{
	const acpi_table_fadt &f = acpi_gbl_FADT;
	reserve_block(f.xpm1a_event_block, f.pm1_event_length, "ACPI PM1a_EVT_BLK");
	reserve_block(f.xpm1b_event_block, f.pm1_event_length, "ACPI PM1b_EVT_BLK");
	reserve_block(f.xpm1a_control_block, f.pm1_control_length, "ACPI PM1a_CNT_BLK");
	reserve_block(f.xpm1b_control_block, f.pm1_control_length, "ACPI PM1b_CNT_BLK");
	if (f.pm_timer_length == 4)
		reserve_block(f.xpm_timer_block, 4, "ACPI PM_TMR");
	reserve_block(f.xpm2_control_block, f.pm2_control_length, "ACPI PM2_CNT_BLK");
	// A block of status and enable halves has an even length.
	if (!(f.gpe0_block_length & 1))
		reserve_block(f.xgpe0_block, f.gpe0_block_length, "ACPI GPE0_BLK");
	if (!(f.gpe1_block_length & 1))
		reserve_block(f.xgpe1_block, f.gpe1_block_length, "ACPI GPE1_BLK");
	return 0;
}
device_initcall(acpi_reserve_resources);

}  // extern "C"
