// Wake and run-time types of general-purpose events: a wake-typed GPE is armed when the
// machine enters a sleep state; all GPEs are switched off around a sleep and the run-time ones
// that were on come back afterwards.
#include "../aml_internal.h"

#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>

extern "C" {

// Zero stands for the default: run-time only.
static u8 gpe_type[ACPI_MAX_GPES];
// The run-time enables switched off by acpi_disable_all_gpes, to be given back.
static u8 saved_enables[ACPI_MAX_GPES / 8];
static bool enables_saved;

static u32 enable_port(u32 reg) { return acpi_gbl_FADT.gpe0_block + acpi_gbl_FADT.gpe0_block_length / 2 + reg; }
static u32 gpe_registers(void) { return (acpi_current_gpe_count + 7) / 8; }

static u8 type_of(u32 gpe) { return gpe_type[gpe] ? gpe_type[gpe] : ACPI_GPE_TYPE_RUNTIME; }

acpi_status acpi_set_gpe_type(acpi_handle gpe_device, u32 gpe_number, u8 type)
{
	if (gpe_number >= acpi_current_gpe_count || gpe_number >= ACPI_MAX_GPES)
		return AE_BAD_PARAMETER;
	if (type != ACPI_GPE_TYPE_WAKE && type != ACPI_GPE_TYPE_RUNTIME && type != ACPI_GPE_TYPE_WAKE_RUN)
		return AE_BAD_PARAMETER;
	if (type_of(gpe_number) == type)
		return AE_OK;
	// A change of type starts from a disabled event.
	acpi_disable_gpe(gpe_device, gpe_number);
	gpe_type[gpe_number] = type;
	return AE_OK;
}

acpi_status acpi_disable_all_gpes(void)
{
	if (!acpi_gbl_FADT.gpe0_block)
		return AE_OK;
	for (u32 reg = 0; reg < gpe_registers(); reg++) {
		u32 v = 0;
		acpi_os_read_port(enable_port(reg), &v, 8);
		if (!enables_saved) {
			u8 runtime = 0;
			for (u32 b = 0; b < 8; b++)
				if (type_of(reg * 8 + b) & ACPI_GPE_TYPE_RUNTIME)
					runtime |= (u8)(1u << b);
			saved_enables[reg] = (u8)(v & runtime);
		}
		acpi_os_write_port(enable_port(reg), 0, 8);
	}
	enables_saved = true;
	return AE_OK;
}

acpi_status acpi_enable_all_runtime_gpes(void)
{
	if (!acpi_gbl_FADT.gpe0_block || !enables_saved)
		return AE_OK;
	for (u32 reg = 0; reg < gpe_registers(); reg++)
		acpi_os_write_port(enable_port(reg), saved_enables[reg], 8);
	enables_saved = false;
	return AE_OK;
}

acpi_status acpi_enable_all_wakeup_gpes(void)
{
	if (!acpi_gbl_FADT.gpe0_block)
		return AE_OK;
	for (u32 reg = 0; reg < gpe_registers(); reg++) {
		u8 wake = 0;
		for (u32 b = 0; b < 8; b++)
			if (type_of(reg * 8 + b) & ACPI_GPE_TYPE_WAKE)
				wake |= (u8)(1u << b);
		if (!wake)
			continue;
		u32 v = 0;
		acpi_os_read_port(enable_port(reg), &v, 8);
		acpi_os_write_port(enable_port(reg), v | wake, 8);
	}
	return AE_OK;
}

}  // extern "C"
