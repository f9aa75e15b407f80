// Loading the firmware's definition blocks: the DSDT, then every SSDT and PSDT in table order.
#include "../aml_internal.h"

#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/tables.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {

// LoadTable must not load these a second time.
static void mark_loaded(u32 index)
{
	acpi_table_desc *d = acpi_tb_get_table_desc(index);
	if (d)
		d->flags |= ACPI_TABLE_IS_LOADED;
}

acpi_status acpi_load_tables(void)
{
	acpi_table_header *dsdt;
	acpi_status status = acpi_get_table("DSDT", 1, &dsdt);
	if (status != AE_OK)
		return status;
	status = acpi_load_table(dsdt);
	// A fault in the table's body leaves what came before it loaded, as firmware expects.
	if (status != AE_OK && status != AE_NO_MEMORY)
		status = AE_OK;
	if (status != AE_OK)
		return status;
	mark_loaded(0);
	acpi_table_header *table;
	for (u32 i = 0; acpi_get_table_by_index(i, &table) == AE_OK; i++) {
		if (memcmp(table->signature, "SSDT", 4) && memcmp(table->signature, "PSDT", 4))
			continue;
		if (no_auto_ssdt) {
			printk(KERN_WARNING "ACPI: SSDT ignored due to \"acpi_no_auto_ssdt\"\n");
			continue;
		}
		acpi_load_table(table);
		mark_loaded(i);
	}
	return AE_OK;
}

}  // extern "C"
