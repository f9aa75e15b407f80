// Wake and run-time types of general-purpose events: a GPE some device's _PRW names is a wake
// GPE, left off while the machine runs (unless the wake GPEs are to stay on) and armed by
// acpi_enable_gpe for the next sleep; all GPEs are switched off around a sleep and the
// run-time ones that were on come back afterwards.
#include "../aml_internal.h"

#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

u8 acpi_gbl_leave_wake_gpes_disabled = 1;

// Zero stands for the default: run-time only.
static u8 gpe_type[ACPI_MAX_GPES];
// Wake GPEs armed for the next sleep, by GPE number.
static u8 wake_enabled[ACPI_MAX_GPES / 8];
// The run-time enables switched off by acpi_disable_all_gpes, to be given back; by GPE number.
static u8 saved_enables[ACPI_MAX_GPES / 8];
static bool enables_saved;

static bool test_bit8(const u8 *bits, u32 n) { return bits[n / 8] & (1u << (n % 8)); }

static void set_bit8(u8 *bits, u32 n, bool on)
{
	if (on)
		bits[n / 8] |= (u8)(1u << (n % 8));
	else
		bits[n / 8] &= (u8)~(1u << (n % 8));
}

u8 acpi_ev_gpe_type(u32 gpe) { return gpe < ACPI_MAX_GPES && gpe_type[gpe] ? gpe_type[gpe] : ACPI_GPE_TYPE_RUNTIME; }

void acpi_ev_set_wake_enabled(u32 gpe, bool on)
{
	if (gpe < ACPI_MAX_GPES)
		set_bit8(wake_enabled, gpe, on);
}

bool acpi_ev_wake_enabled(u32 gpe) { return gpe < ACPI_MAX_GPES && test_bit8(wake_enabled, gpe); }

acpi_status acpi_set_gpe_type(acpi_handle gpe_device, u32 gpe_number, u8 type)
{
	if (!acpi_ev_gpe_exists(gpe_number))
		return AE_BAD_PARAMETER;
	if (type != ACPI_GPE_TYPE_WAKE && type != ACPI_GPE_TYPE_RUNTIME && type != ACPI_GPE_TYPE_WAKE_RUN)
		return AE_BAD_PARAMETER;
	if (acpi_ev_gpe_type(gpe_number) == type)
		return AE_OK;
	// A change of type starts from a disabled event.
	acpi_disable_gpe(gpe_device, gpe_number);
	gpe_type[gpe_number] = type;
	return AE_OK;
}

// Calls fn for each enable register with the number of its first GPE.
static void each_enable_register(void (*fn)(u32 port, u32 first))
{
	acpi_gpe_block_layout blocks[2];
	u32 n = acpi_ev_gpe_blocks(blocks, nullptr);
	for (u32 i = 0; i < n; i++)
		for (u32 reg = 0; reg < blocks[i].registers; reg++)
			fn(blocks[i].address + blocks[i].registers + reg, blocks[i].first + reg * 8);
}

static u32 read8(u32 port)
{
	u32 v = 0;
	acpi_os_read_port(port, &v, 8);
	return v & 0xff;
}

acpi_status acpi_disable_all_gpes(void)
{
	each_enable_register([](u32 port, u32 first) {
		u32 v = read8(port);
		for (u32 b = 0; b < 8 && !enables_saved; b++)
			set_bit8(saved_enables, first + b, (v & (1u << b)) && (acpi_ev_gpe_type(first + b) & ACPI_GPE_TYPE_RUNTIME));
		acpi_os_write_port(port, 0, 8);
	});
	enables_saved = true;
	return AE_OK;
}

acpi_status acpi_enable_all_runtime_gpes(void)
{
	if (!enables_saved)
		return AE_OK;
	each_enable_register([](u32 port, u32 first) {
		u8 v = 0;
		for (u32 b = 0; b < 8; b++)
			if (test_bit8(saved_enables, first + b))
				v |= (u8)(1u << b);
		acpi_os_write_port(port, v, 8);
	});
	enables_saved = false;
	return AE_OK;
}

// The armed wake GPEs join whatever the sleep preparation left enabled.
acpi_status acpi_enable_all_wakeup_gpes(void)
{
	each_enable_register([](u32 port, u32 first) {
		u8 wake = 0;
		for (u32 b = 0; b < 8; b++)
			if (test_bit8(wake_enabled, first + b) && (acpi_ev_gpe_type(first + b) & ACPI_GPE_TYPE_WAKE))
				wake |= (u8)(1u << b);
		if (wake)
			acpi_os_write_port(port, read8(port) | wake, 8);
	});
	return AE_OK;
}

// A _PRW's first element naming a GPE of the FADT's blocks (a bare number); a GPE block
// device's events are not ours.
static acpi_status mark_wake_gpe(acpi_handle handle, u32, void *, void **)
{
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	if (acpi_evaluate_object(handle, "_PRW", nullptr, &buffer) != AE_OK)
		return AE_OK;
	const acpi_object *prw = static_cast<const acpi_object *>(buffer.pointer);
	if (prw && prw->type == ACPI_TYPE_PACKAGE && prw->package.count >= 2 &&
	    prw->package.elements[0].type == ACPI_TYPE_INTEGER) {
		u64 gpe = prw->package.elements[0].integer.value;
		if (gpe < acpi_current_gpe_count && gpe < ACPI_MAX_GPES)
			gpe_type[gpe] = ACPI_GPE_TYPE_WAKE;
	}
	kfree(buffer.pointer);
	return AE_OK;
}

void acpi_ev_init_gpe_types(void)
{
	memset(gpe_type, 0, sizeof(gpe_type));
	memset(wake_enabled, 0, sizeof(wake_enabled));
	memset(saved_enables, 0, sizeof(saved_enables));
	enables_saved = false;
	if (acpi_gbl_leave_wake_gpes_disabled)
		acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, mark_wake_gpe, nullptr, nullptr);
}

}  // extern "C"
