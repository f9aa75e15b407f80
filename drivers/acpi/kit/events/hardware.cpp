// The ACPI hardware: entering ACPI mode, the SCI handler, the GPEs of the FADT's blocks (status
// and enable halves), the PM1 fixed events, and running _Lxx/_Exx methods for general-purpose
// events.
#include "../aml_internal.h"

#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {

// Switches the machine into ACPI mode and turns its system control interrupt into handler calls
// and AML methods. acpi_enable_subsystem drives the bring-up: the mode switch, the GPE setup, then
// the interrupt handler. On an interrupt a PM1 event calls its fixed handler directly, while a GPE
// goes to its installed handler or is switched off and queued; gpe_dispatch later runs the method
// and switches it on again. GPE lookups check acpi_current_gpe_count, so they refuse every number
// until init_gpes has set it.
u32 acpi_current_gpe_count;

// PM1 status/enable bit of each fixed event, in kit order.
static const u8 fixed_bits[ACPI_NUM_FIXED_EVENTS] = {0, 5, 8, 9, 10};
static acpi_event_handler fixed_handlers[ACPI_NUM_FIXED_EVENTS];
static void *fixed_contexts[ACPI_NUM_FIXED_EVENTS];
// GPEs whose method exists (a handler), and edge-triggered ones.
static u8 gpe_valid[256 / 8];
// Filled once by init_gpes, so the interrupt path can tell edge from level without searching the
// namespace.
static u8 gpe_edge[256 / 8];

static u32 read8(u32 port)
{
	u32 v = 0;
	acpi_os_read_port(port, &v, 8);
	return v & 0xff;
}

static void write8(u32 port, u32 v) { acpi_os_write_port(port, v & 0xff, 8); }

struct gpe_bit {
	u32 status_port;
	u32 enable_port;
	u8 mask;
};

static acpi_status gpe_find(u32 gpe, gpe_bit *b)
{
	// The count alone is not enough: with block 0 ending at GPE 15 and block 1 starting at 32, GPE
	// 20 is below the limit but has no register, and only the locate call refuses it.
	if (gpe >= acpi_current_gpe_count || !acpi_ev_gpe_locate(gpe, &b->status_port, &b->enable_port, &b->mask))
		return AE_BAD_PARAMETER;
	return AE_OK;
}

static void set_enable_bit(const gpe_bit &b, bool on)
{
	// Eight GPEs share the register, so the old value is read back to keep the other seven
	// enables.
	u32 v = read8(b.enable_port);
	write8(b.enable_port, on ? v | b.mask : v & ~b.mask);
}

// Touches the hardware enable alone. The interrupt path uses it to mask a GPE for a while, where
// acpi_disable_gpe would also drop its wake arming.
static void gpe_set_enable(u32 gpe, bool on)
{
	gpe_bit b;
	if (gpe_find(gpe, &b) == AE_OK)
		set_enable_bit(b, on);
}

// A wake GPE is only armed here: it reaches the hardware when the machine goes to sleep.
acpi_status acpi_enable_gpe(acpi_handle, u32 gpe)
{
	gpe_bit b;
	acpi_status status = gpe_find(gpe, &b);
	if (status != AE_OK)
		return status;
	u8 type = acpi_ev_gpe_type(gpe);
	// The two type bits are tested separately, so a GPE that is both wake and run-time is armed
	// and enabled.
	if (type & ACPI_GPE_TYPE_WAKE)
		acpi_ev_set_wake_enabled(gpe, true);
	if (type & ACPI_GPE_TYPE_RUNTIME)
		set_enable_bit(b, true);
	return AE_OK;
}

acpi_status acpi_disable_gpe(acpi_handle, u32 gpe)
{
	gpe_bit b;
	acpi_status status = gpe_find(gpe, &b);
	if (status == AE_OK) {
		// Both halves go whatever the type is; acpi_set_gpe_type relies on this before it stores a
		// new type.
		acpi_ev_set_wake_enabled(gpe, false);
		set_enable_bit(b, false);
	}
	return status;
}

acpi_status acpi_clear_gpe(acpi_handle, u32 gpe)
{
	gpe_bit b;
	acpi_status status = gpe_find(gpe, &b);
	// Status bits are cleared by writing one, so the bare mask leaves the other seven events
	// pending; a read-modify-write would clear them too.
	if (status == AE_OK)
		write8(b.status_port, b.mask);
	return status;
}

acpi_status acpi_get_gpe_status(acpi_handle, u32 gpe, acpi_event_status *out)
{
	gpe_bit b;
	acpi_status status = gpe_find(gpe, &b);
	if (status != AE_OK || !out)
		return status == AE_OK ? AE_BAD_PARAMETER : status;
	*out = 0;
	if (read8(b.enable_port) & b.mask)
		*out |= ACPI_EVENT_FLAG_ENABLED;
	if (acpi_ev_wake_enabled(gpe))
		*out |= ACPI_EVENT_FLAG_WAKE_ENABLED;
	if (read8(b.status_port) & b.mask)
		*out |= ACPI_EVENT_FLAG_SET;
	if (gpe_valid[gpe / 8] & (1u << (gpe % 8)))
		*out |= ACPI_EVENT_FLAG_HANDLE;
	return AE_OK;
}

// The PM1 event block is a status half followed by an enable half: with a length of 4 the enable
// register is at offset 2.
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
	// Writing one clears, so only this event's bit is written: event 1 has bit 5 and writes 0x20.
	acpi_os_write_port(acpi_gbl_FADT.pm1a_event_block, 1u << fixed_bits[event], 16);
	return AE_OK;
}

acpi_status acpi_install_fixed_event_handler(u32 event, acpi_event_handler handler, void *context)
{
	if (event >= ACPI_NUM_FIXED_EVENTS || !handler)
		return AE_BAD_PARAMETER;
	if (fixed_handlers[event])
		return AE_ALREADY_EXISTS;
	// Handler and context are in place before the event is enabled, as the interrupt may come at
	// once.
	fixed_handlers[event] = handler;
	fixed_contexts[event] = context;
	return set_event(event, true);
}

acpi_status acpi_remove_fixed_event_handler(u32 event, acpi_event_handler handler)
{
	if (event >= ACPI_NUM_FIXED_EVENTS || fixed_handlers[event] != handler)
		return AE_BAD_PARAMETER;
	// The event is switched off first, so that it does not stay enabled with no handler to call.
	set_event(event, false);
	fixed_handlers[event] = nullptr;
	return AE_OK;
}

// The name of a GPE's method: "_L" or "_E" (kind) and the number in two upper-case hex digits.
static u32 gpe_method_name(char kind, u32 gpe)
{
	static const char digits[] = "0123456789ABCDEF";
	// GPE 29 (0x1D) gives "_L1D" or "_E1D". The four characters carry no terminator.
	char name[4] = {'_', kind, digits[(gpe >> 4) & 0xf], digits[gpe & 0xf]};
	return aml_name_seg(name);
}

static acpi_namespace_node *gpe_method(u32 gpe, bool *edge)
{
	acpi_namespace_node *scope = acpi_ns_lookup_child(acpi_gbl_root_node, aml_name_seg("_GPE"));
	// The level method is looked up first and wins if a GPE has both.
	acpi_namespace_node *m = acpi_ns_lookup_child(scope, gpe_method_name('L', gpe));
	*edge = false;
	if (!m) {
		m = acpi_ns_lookup_child(scope, gpe_method_name('E', gpe));
		*edge = true;
	}
	return m && m->type == ACPI_TYPE_METHOD ? m : nullptr;
}

// Runs on the kit's queue: the method, then the GPE cleared (level) and enabled again.
static void gpe_dispatch(void *context)
{
	// The GPE number travels in the pointer itself, so there is no work item to free.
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
	// A level event's source holds the status bit set until the method has served it, so clearing
	// comes after the method and before the enable; otherwise the same event would fire again.
	if (!edge)
		acpi_clear_gpe(nullptr, gpe);
	gpe_set_enable(gpe, true);
}

// The active GPEs of one status/enable register pair: a handler's or a method's.
static u32 gpe_register_sci(const acpi_gpe_block_layout &block, u32 reg)
{
	u32 handled = 0;
	// A status bit can be set while its GPE is disabled, so both registers must agree: status 0x0c
	// with enable 0x08 leaves only bit 3.
	u32 active = read8(block.address + reg) & read8(block.address + block.registers + reg);
	for (u32 b = 0; b < 8; b++) {
		if (!(active & (1u << b)))
			continue;
		u32 gpe = block.first + reg * 8 + b;
		acpi_os_gpe_count(gpe);
		handled = 1;
		if (acpi_ev_gpe_handler_dispatch(gpe))
			continue;
		// The method runs later, outside the interrupt; a level GPE left enabled until then would
		// keep raising it.
		gpe_set_enable(gpe, false);
		// An edge is cleared before its method runs, so a new edge during the method is latched
		// and seen once the GPE is enabled again.
		if (gpe_edge[gpe / 8] & (1u << (gpe % 8)))
			acpi_clear_gpe(nullptr, gpe);
		// If nothing was queued, gpe_dispatch will not run to switch the GPE back on, so it is
		// done here.
		if (acpi_os_execute(OSL_GPE_HANDLER, gpe_dispatch, (void *)(unsigned long)gpe) != AE_OK)
			gpe_set_enable(gpe, true);
	}
	return handled;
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
			// Cleared before the handler runs, so an event arriving meanwhile sets the bit anew,
			// and cleared even without a handler, so the interrupt does not stay raised.
			acpi_os_write_port(acpi_gbl_FADT.pm1a_event_block, bit, 16);
			if (fixed_handlers[e])
				fixed_handlers[e](fixed_contexts[e]);
			handled = 1;
		}
	}
	acpi_gpe_block_layout blocks[2];
	u32 nblocks = acpi_ev_gpe_blocks(blocks, nullptr);
	for (u32 i = 0; i < nblocks; i++)
		for (u32 reg = 0; reg < blocks[i].registers; reg++)
			handled |= gpe_register_sci(blocks[i], reg);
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
	// The firmware may take a while to switch: up to 3000 polls, 1000 microseconds apart, about
	// three seconds.
	for (int i = 0; i < 3000; i++) {
		if (read16(f.pm1a_control_block) & 1)
			return;
		acpi_os_stall(1000);
	}
	printk(KERN_ERR "ACPI: Hardware did not enter ACPI mode\n");
}

// Every GPE off and cleared; those with a method become valid, and the run-time ones among
// them are enabled.
static void init_gpes(void)
{
	// Must come first: gpe_find and the _PRW walk in acpi_ev_init_gpe_types both check numbers
	// against this count.
	acpi_current_gpe_count = acpi_ev_gpe_limit(true);
	acpi_gpe_block_layout blocks[2];
	u32 nblocks = acpi_ev_gpe_blocks(blocks, nullptr);
	for (u32 i = 0; i < nblocks; i++)
		for (u32 reg = 0; reg < blocks[i].registers; reg++) {
			write8(blocks[i].address + blocks[i].registers + reg, 0);
			write8(blocks[i].address + reg, 0xff);
		}
	memset(gpe_valid, 0, sizeof(gpe_valid));
	memset(gpe_edge, 0, sizeof(gpe_edge));
	// The types must be known before the loop below, which leaves pure wake GPEs off.
	acpi_ev_init_gpe_types();
	for (u32 gpe = 0; gpe < acpi_current_gpe_count; gpe++) {
		bool edge;
		gpe_bit b;
		if (gpe_find(gpe, &b) != AE_OK || !gpe_method(gpe, &edge))
			continue;
		gpe_valid[gpe / 8] |= (u8)(1u << (gpe % 8));
		if (edge)
			gpe_edge[gpe / 8] |= (u8)(1u << (gpe % 8));
		if (acpi_ev_gpe_type(gpe) & ACPI_GPE_TYPE_RUNTIME)
			set_enable_bit(b, true);
	}
}

acpi_status acpi_enable_subsystem(u32 flags)
{
	if (!(flags & ACPI_NO_ACPI_ENABLE))
		enter_acpi_mode();
	if (!(flags & ACPI_NO_EVENT_INIT)) {
		init_gpes();
		// Fixed events start disabled; installing a handler or acpi_enable_event turns one on.
		if (acpi_gbl_FADT.pm1a_event_block)
			acpi_os_write_port(pm1_enable_port(), 0, 16);
	}
	// The interrupt is hooked up last, once the GPE tables and enables are set.
	if (!(flags & ACPI_NO_HANDLER_INIT) && acpi_gbl_FADT.sci_interrupt) {
		acpi_status status = acpi_os_install_interrupt_handler(acpi_gbl_FADT.sci_interrupt, acpi_ev_sci_handler,
			nullptr);
		if (status != AE_OK)
			return status;
	}
	return AE_OK;
}

}  // extern "C"
