// The ACPI hardware: entering ACPI mode, the SCI handler, the GPE0 block (status and enable
// halves), the PM1 fixed events, and running _Lxx/_Exx methods for general-purpose events.
#include "../aml_internal.h"

#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>

extern "C" {

u32 acpi_current_gpe_count;

// PM1 status/enable bit of each fixed event, in kit order.
static const u8 fixed_bits[ACPI_NUM_FIXED_EVENTS] = {0, 5, 8, 9, 10};
static acpi_event_handler fixed_handlers[ACPI_NUM_FIXED_EVENTS];
static void *fixed_contexts[ACPI_NUM_FIXED_EVENTS];
// GPEs whose method exists (a handler), and edge-triggered ones.
static u8 gpe_valid[256 / 8];
static u8 gpe_edge[256 / 8];

static u32 gpe_half(void) { return acpi_gbl_FADT.gpe0_block_length / 2; }

static u32 read8(u32 port)
{
	u32 v = 0;
	acpi_os_read_port(port, &v, 8);
	return v & 0xff;
}

static void write8(u32 port, u32 v) { acpi_os_write_port(port, v & 0xff, 8); }

static acpi_status gpe_check(u32 gpe)
{
	return gpe < acpi_current_gpe_count && acpi_gbl_FADT.gpe0_block ? AE_OK : AE_BAD_PARAMETER;
}

static void gpe_set_enable(u32 gpe, bool on)
{
	u32 port = acpi_gbl_FADT.gpe0_block + gpe_half() + gpe / 8;
	u32 v = read8(port);
	v = on ? v | (1u << (gpe % 8)) : v & ~(1u << (gpe % 8));
	write8(port, v);
}

acpi_status acpi_enable_gpe(acpi_handle, u32 gpe)
{
	acpi_status status = gpe_check(gpe);
	if (status == AE_OK)
		gpe_set_enable(gpe, true);
	return status;
}

acpi_status acpi_disable_gpe(acpi_handle, u32 gpe)
{
	acpi_status status = gpe_check(gpe);
	if (status == AE_OK)
		gpe_set_enable(gpe, false);
	return status;
}

acpi_status acpi_clear_gpe(acpi_handle, u32 gpe)
{
	acpi_status status = gpe_check(gpe);
	if (status == AE_OK)
		write8(acpi_gbl_FADT.gpe0_block + gpe / 8, 1u << (gpe % 8));
	return status;
}

acpi_status acpi_get_gpe_status(acpi_handle, u32 gpe, acpi_event_status *out)
{
	acpi_status status = gpe_check(gpe);
	if (status != AE_OK || !out)
		return status == AE_OK ? AE_BAD_PARAMETER : status;
	u32 bit = 1u << (gpe % 8);
	*out = 0;
	if (read8(acpi_gbl_FADT.gpe0_block + gpe_half() + gpe / 8) & bit)
		*out |= ACPI_EVENT_FLAG_ENABLED;
	if (read8(acpi_gbl_FADT.gpe0_block + gpe / 8) & bit)
		*out |= ACPI_EVENT_FLAG_SET;
	if (gpe_valid[gpe / 8] & bit)
		*out |= ACPI_EVENT_FLAG_HANDLE;
	return AE_OK;
}

static u32 pm1_enable_port(void) { return acpi_gbl_FADT.pm1a_event_block + acpi_gbl_FADT.pm1_event_length / 2; }

static u32 read16(u32 port)
{
	u32 v = 0;
	acpi_os_read_port(port, &v, 16);
	return v & 0xffff;
}

acpi_status acpi_get_event_status(u32 event, acpi_event_status *out)
{
	if (event >= ACPI_NUM_FIXED_EVENTS || !out || !acpi_gbl_FADT.pm1a_event_block)
		return AE_BAD_PARAMETER;
	u32 bit = 1u << fixed_bits[event];
	*out = 0;
	if (read16(pm1_enable_port()) & bit)
		*out |= ACPI_EVENT_FLAG_ENABLED;
	if (read16(acpi_gbl_FADT.pm1a_event_block) & bit)
		*out |= ACPI_EVENT_FLAG_SET;
	if (fixed_handlers[event])
		*out |= ACPI_EVENT_FLAG_HANDLE;
	return AE_OK;
}

static acpi_status set_event(u32 event, bool on)
{
	if (event >= ACPI_NUM_FIXED_EVENTS || !acpi_gbl_FADT.pm1a_event_block)
		return AE_BAD_PARAMETER;
	u32 v = read16(pm1_enable_port());
	v = on ? v | (1u << fixed_bits[event]) : v & ~(1u << fixed_bits[event]);
	acpi_os_write_port(pm1_enable_port(), v, 16);
	return AE_OK;
}

acpi_status acpi_enable_event(u32 event, u32) { return set_event(event, true); }
acpi_status acpi_disable_event(u32 event, u32) { return set_event(event, false); }

acpi_status acpi_clear_event(u32 event)
{
	if (event >= ACPI_NUM_FIXED_EVENTS || !acpi_gbl_FADT.pm1a_event_block)
		return AE_BAD_PARAMETER;
	acpi_os_write_port(acpi_gbl_FADT.pm1a_event_block, 1u << fixed_bits[event], 16);
	return AE_OK;
}

acpi_status acpi_install_fixed_event_handler(u32 event, acpi_event_handler handler, void *context)
{
	if (event >= ACPI_NUM_FIXED_EVENTS || !handler)
		return AE_BAD_PARAMETER;
	if (fixed_handlers[event])
		return AE_ALREADY_EXISTS;
	fixed_handlers[event] = handler;
	fixed_contexts[event] = context;
	return set_event(event, true);
}

acpi_status acpi_remove_fixed_event_handler(u32 event, acpi_event_handler handler)
{
	if (event >= ACPI_NUM_FIXED_EVENTS || fixed_handlers[event] != handler)
		return AE_BAD_PARAMETER;
	set_event(event, false);
	fixed_handlers[event] = nullptr;
	return AE_OK;
}

static acpi_namespace_node *gpe_method(u32 gpe, bool *edge)
{
	acpi_namespace_node *scope = acpi_ns_lookup_child(acpi_gbl_root_node, aml_name_seg("_GPE"));
	char name[5];
	snprintf(name, sizeof(name), "_L%02X", gpe);
	acpi_namespace_node *m = acpi_ns_lookup_child(scope, aml_name_seg(name));
	*edge = false;
	if (!m) {
		snprintf(name, sizeof(name), "_E%02X", gpe);
		m = acpi_ns_lookup_child(scope, aml_name_seg(name));
		*edge = true;
	}
	return m && m->type == ACPI_TYPE_METHOD ? m : nullptr;
}

// Runs on the kit's queue: the method, then the GPE cleared (level) and enabled again.
static void gpe_dispatch(void *context)
{
	u32 gpe = (u32)(unsigned long)context;
	bool edge;
	acpi_namespace_node *m = gpe_method(gpe, &edge);
	if (m) {
		aml_object *ret = nullptr;
		acpi_ex_enter_interpreter();
		acpi_status status = aml_execute_method(m, nullptr, 0, &ret, 1);
		acpi_ex_exit_interpreter();
		aml_put(ret);
		if (status != AE_OK)
			printk(KERN_ERR "ACPI: GPE 0x%02x method failed: %s\n", gpe, acpi_format_exception(status));
	}
	if (!edge)
		acpi_clear_gpe(nullptr, gpe);
	gpe_set_enable(gpe, true);
}

static u32 acpi_ev_sci_handler(void *)
{
	u32 handled = 0;
	if (acpi_gbl_FADT.pm1a_event_block) {
		u32 status = read16(acpi_gbl_FADT.pm1a_event_block);
		u32 enable = read16(pm1_enable_port());
		for (u32 e = 0; e < ACPI_NUM_FIXED_EVENTS; e++) {
			u32 bit = 1u << fixed_bits[e];
			if (!(status & enable & bit))
				continue;
			acpi_os_fixed_event_count(e);
			acpi_os_write_port(acpi_gbl_FADT.pm1a_event_block, bit, 16);
			if (fixed_handlers[e])
				fixed_handlers[e](fixed_contexts[e]);
			handled = 1;
		}
	}
	for (u32 reg = 0; acpi_gbl_FADT.gpe0_block && reg < gpe_half(); reg++) {
		u32 active = read8(acpi_gbl_FADT.gpe0_block + reg) & read8(acpi_gbl_FADT.gpe0_block + gpe_half() + reg);
		for (u32 b = 0; b < 8; b++) {
			if (!(active & (1u << b)))
				continue;
			u32 gpe = reg * 8 + b;
			acpi_os_gpe_count(gpe);
			handled = 1;
			if (acpi_ev_gpe_handler_dispatch(gpe))
				continue;
			gpe_set_enable(gpe, false);
			if (gpe_edge[reg] & (1u << b))
				acpi_clear_gpe(nullptr, gpe);
			if (acpi_os_execute(OSL_GPE_HANDLER, gpe_dispatch, (void *)(unsigned long)gpe) != AE_OK)
				gpe_set_enable(gpe, true);
		}
	}
	return handled;
}

static void enter_acpi_mode(void)
{
	const acpi_table_fadt &f = acpi_gbl_FADT;
	if (!f.pm1a_control_block || !f.smi_command || !f.acpi_enable)
		return;
	if (read16(f.pm1a_control_block) & 1)
		return;  // SCI_EN: already in ACPI mode
	write8(f.smi_command, f.acpi_enable);
	for (int i = 0; i < 3000; i++) {
		if (read16(f.pm1a_control_block) & 1)
			return;
		acpi_os_stall(1000);
	}
	printk(KERN_ERR "ACPI: Hardware did not enter ACPI mode\n");
}

// Every GPE off and cleared; those with a method become valid and are enabled.
static void init_gpes(void)
{
	u32 half = gpe_half();
	acpi_current_gpe_count = half * 8 > 256 ? 256 : half * 8;
	for (u32 reg = 0; reg < half && reg < 32; reg++) {
		write8(acpi_gbl_FADT.gpe0_block + half + reg, 0);
		write8(acpi_gbl_FADT.gpe0_block + reg, 0xff);
	}
	for (u32 gpe = 0; gpe < acpi_current_gpe_count; gpe++) {
		bool edge;
		if (!gpe_method(gpe, &edge))
			continue;
		gpe_valid[gpe / 8] |= (u8)(1u << (gpe % 8));
		if (edge)
			gpe_edge[gpe / 8] |= (u8)(1u << (gpe % 8));
		gpe_set_enable(gpe, true);
	}
}

acpi_status acpi_enable_subsystem(u32 flags)
{
	if (!(flags & ACPI_NO_ACPI_ENABLE))
		enter_acpi_mode();
	if (!(flags & ACPI_NO_EVENT_INIT)) {
		if (acpi_gbl_FADT.gpe0_block && acpi_gbl_FADT.gpe0_block_length)
			init_gpes();
		if (acpi_gbl_FADT.pm1a_event_block)
			acpi_os_write_port(pm1_enable_port(), 0, 16);
	}
	if (!(flags & ACPI_NO_HANDLER_INIT) && acpi_gbl_FADT.sci_interrupt) {
		acpi_status status = acpi_os_install_interrupt_handler(acpi_gbl_FADT.sci_interrupt, acpi_ev_sci_handler,
			nullptr);
		if (status != AE_OK)
			return status;
	}
	return AE_OK;
}

}  // extern "C"
