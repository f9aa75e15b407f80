// Sleep states and reset: the \_Sx_ packages, the methods around a sleep, the PM1 control
// registers' SLP_TYP and SLP_EN, the FACS waking vector and the FADT reset register.
#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/moduleparam.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "acpi."

extern "C" {

bool acpi_gbl_gts;
bool acpi_gbl_bfs;
module_param_named(gts, acpi_gbl_gts, bool, 0644);
module_param_named(bfs, acpi_gbl_bfs, bool, 0644);

constexpr u32 PM1_WAK_STS = 1u << 15;
constexpr u32 PM1_SCI_EN = 1u << 0;
constexpr u32 PM1_SLP_TYP_SHIFT = 10;
constexpr u32 PM1_SLP_TYP = 7u << PM1_SLP_TYP_SHIFT;
constexpr u32 PM1_SLP_EN = 1u << 13;
// A firmware that never sets WAK_STS must not hold the caller for ever.
constexpr int WAKE_POLLS = 1000;

static acpi_status eval_int_arg(const char *path, u64 value)
{
	acpi_object arg{};
	arg.integer.type = ACPI_TYPE_INTEGER;
	arg.integer.value = value;
	acpi_object_list args = {1, &arg};
	acpi_status status = acpi_evaluate_object(nullptr, path, &args, nullptr);
	return status == AE_NOT_FOUND ? AE_OK : status;
}

static acpi_status sleep_type_from(const acpi_object *obj, u8 *a, u8 *b)
{
	if (obj->type == ACPI_TYPE_INTEGER) {
		// One integer: PM1a's type in the low byte, PM1b's in the next.
		*a = (u8)(obj->integer.value & 7);
		*b = (u8)((obj->integer.value >> 8) & 7);
		return AE_OK;
	}
	if (obj->type != ACPI_TYPE_PACKAGE || obj->package.count < 2)
		return AE_AML_OPERAND_VALUE;
	const acpi_object *e = obj->package.elements;
	if (e[0].type != ACPI_TYPE_INTEGER || e[1].type != ACPI_TYPE_INTEGER)
		return AE_AML_OPERAND_TYPE;
	*a = (u8)(e[0].integer.value & 7);
	*b = (u8)(e[1].integer.value & 7);
	return AE_OK;
}

acpi_status acpi_get_sleep_type_data(u8 sleep_state, u8 *slp_typ_a, u8 *slp_typ_b)
{
	if (sleep_state >= ACPI_S_STATE_COUNT || !slp_typ_a || !slp_typ_b)
		return AE_BAD_PARAMETER;
	char path[8];
	snprintf(path, sizeof(path), "\\_S%u_", sleep_state);
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(nullptr, path, nullptr, &buffer);
	if (status != AE_OK)
		return status;
	const acpi_object *obj = static_cast<const acpi_object *>(buffer.pointer);
	status = obj ? sleep_type_from(obj, slp_typ_a, slp_typ_b) : AE_AML_NO_RETURN_VALUE;
	kfree(buffer.pointer);
	return status;
}

static u32 indicator_for(u8 sleep_state)
{
	switch (sleep_state) {
	case ACPI_STATE_S0:
		return ACPI_SST_WORKING;
	case ACPI_STATE_S1:
	case ACPI_STATE_S2:
	case ACPI_STATE_S3:
		return ACPI_SST_SLEEPING;
	case ACPI_STATE_S4:
		return ACPI_SST_SLEEP_CONTEXT;
	default:
		return 0;  // indicator off
	}
}

acpi_status acpi_enter_sleep_state_prep(u8 sleep_state)
{
	u8 a, b;
	acpi_status status = acpi_get_sleep_type_data(sleep_state, &a, &b);
	if (status != AE_OK)
		return status;
	status = eval_int_arg("\\_PTS", sleep_state);
	if (status != AE_OK)
		return status;
	return eval_int_arg("\\_SI._SST", indicator_for(sleep_state));
}

static u32 read16(u32 port)
{
	u32 v = 0;
	acpi_os_read_port(port, &v, 16);
	return v & 0xffff;
}

// Sets SLP_TYP (and SLP_EN when asked) keeping the register's other bits.
static void write_control(u32 port, u8 type, bool enable)
{
	if (!port)
		return;
	u32 v = read16(port) & ~(PM1_SLP_TYP | PM1_SLP_EN);
	v |= (u32)type << PM1_SLP_TYP_SHIFT;
	acpi_os_write_port(port, enable ? v | PM1_SLP_EN : v, 16);
}

static void clear_wake_status(void)
{
	if (acpi_gbl_FADT.pm1a_event_block)
		acpi_os_write_port(acpi_gbl_FADT.pm1a_event_block, PM1_WAK_STS, 16);
	if (acpi_gbl_FADT.pm1b_event_block)
		acpi_os_write_port(acpi_gbl_FADT.pm1b_event_block, PM1_WAK_STS, 16);
}

acpi_status acpi_enter_sleep_state(u8 sleep_state)
{
	u8 a, b;
	acpi_status status = acpi_get_sleep_type_data(sleep_state, &a, &b);
	if (status != AE_OK)
		return status;
	if (!acpi_gbl_FADT.pm1a_control_block)
		return AE_NOT_EXIST;
	if (acpi_gbl_gts) {
		status = eval_int_arg("\\_GTS", sleep_state);
		if (status != AE_OK)
			return status;
	}
	clear_wake_status();
	acpi_enable_all_wakeup_gpes();
	// Both types first, then SLP_EN: the write that sleeps.
	write_control(acpi_gbl_FADT.pm1a_control_block, a, false);
	write_control(acpi_gbl_FADT.pm1b_control_block, b, false);
	write_control(acpi_gbl_FADT.pm1a_control_block, a, true);
	write_control(acpi_gbl_FADT.pm1b_control_block, b, true);
	for (int i = 0; i < WAKE_POLLS; i++) {
		if (read16(acpi_gbl_FADT.pm1a_event_block) & PM1_WAK_STS)
			break;
		acpi_os_stall(1000);
	}
	return AE_OK;
}

acpi_status acpi_leave_sleep_state_prep(u8 sleep_state)
{
	u8 a, b;
	if (acpi_get_sleep_type_data(ACPI_STATE_S0, &a, &b) == AE_OK) {
		write_control(acpi_gbl_FADT.pm1a_control_block, a, false);
		write_control(acpi_gbl_FADT.pm1b_control_block, b, false);
	}
	if (!acpi_gbl_bfs)
		return AE_OK;
	return eval_int_arg("\\_BFS", sleep_state);
}

acpi_status acpi_leave_sleep_state(u8 sleep_state)
{
	eval_int_arg("\\_SI._SST", ACPI_SST_WAKING);
	acpi_status status = eval_int_arg("\\_WAK", sleep_state);
	clear_wake_status();
	acpi_enable_all_runtime_gpes();
	eval_int_arg("\\_SI._SST", ACPI_SST_WORKING);
	return status;
}

acpi_status acpi_write_bit_register(u32 register_id, u32 value)
{
	if (register_id != ACPI_BITREG_SCI_ENABLE || !acpi_gbl_FADT.pm1a_control_block)
		return AE_BAD_PARAMETER;
	// SLP_EN is write-only: never write back what a read shows of it.
	u32 v = read16(acpi_gbl_FADT.pm1a_control_block) & ~PM1_SLP_EN;
	v = value ? v | PM1_SCI_EN : v & ~PM1_SCI_EN;
	return acpi_os_write_port(acpi_gbl_FADT.pm1a_control_block, v, 16);
}

acpi_status acpi_set_firmware_waking_vector(u32 physical_address)
{
	acpi_table_header *table;
	acpi_status status = acpi_get_table(ACPI_SIG_FACS, 1, &table);
	if (status != AE_OK)
		return status;
	acpi_table_facs *facs = reinterpret_cast<acpi_table_facs *>(table);
	facs->firmware_waking_vector = physical_address;
	if (facs->length >= 32 && facs->version >= 1)
		facs->xfirmware_waking_vector = 0;
	return AE_OK;
}

acpi_status acpi_reset(void)
{
	const acpi_generic_address &reg = acpi_gbl_FADT.reset_register;
	if (!(acpi_gbl_FADT.flags & ACPI_FADT_RESET_REGISTER) || !reg.address)
		return AE_NOT_EXIST;
	switch (reg.space_id) {
	case ACPI_ADR_SPACE_SYSTEM_IO:
		return acpi_os_write_port((acpi_io_address)reg.address, acpi_gbl_FADT.reset_value, 8);
	case ACPI_ADR_SPACE_SYSTEM_MEMORY:
		return acpi_os_write_memory(reg.address, acpi_gbl_FADT.reset_value, 8);
	default:
		return AE_BAD_PARAMETER;
	}
}

}  // extern "C"
