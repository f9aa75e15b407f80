// Handlers drivers install: a GPE's own handler (the SCI calls it in place of the GPE's method),
// address-space handlers for regions the kit cannot reach itself, and the FACS global lock.
#include "../aml_internal.h"

#include <quorv/acpi.h>
#include <quorv/acpi/kit_handlers.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/spinlock.h>

extern "C" {

struct gpe_handler_entry {
	acpi_gpe_handler handler;
	void *context;
	u32 type;
};
static gpe_handler_entry gpe_handlers[ACPI_MAX_GPES];
static DEFINE_SPINLOCK(gpe_handler_lock);

acpi_status acpi_install_gpe_handler(acpi_handle, u32 gpe, u32 type, acpi_gpe_handler handler, void *context)
{
	if (!handler || !acpi_ev_gpe_exists(gpe) ||
	    (type != ACPI_GPE_LEVEL_TRIGGERED && type != ACPI_GPE_EDGE_TRIGGERED))
		return AE_BAD_PARAMETER;
	unsigned long flags;
	spin_lock_irqsave(&gpe_handler_lock, flags);
	acpi_status status = AE_ALREADY_EXISTS;
	if (!gpe_handlers[gpe].handler) {
		gpe_handlers[gpe] = {handler, context, type};
		status = AE_OK;
	}
	spin_unlock_irqrestore(&gpe_handler_lock, flags);
	return status;
}

acpi_status acpi_remove_gpe_handler(acpi_handle gpe_device, u32 gpe, acpi_gpe_handler handler)
{
	if (!handler || gpe >= ACPI_MAX_GPES)
		return AE_BAD_PARAMETER;
	unsigned long flags;
	spin_lock_irqsave(&gpe_handler_lock, flags);
	acpi_status status = AE_NOT_EXIST;
	if (gpe_handlers[gpe].handler == handler) {
		gpe_handlers[gpe] = {};
		status = AE_OK;
	}
	spin_unlock_irqrestore(&gpe_handler_lock, flags);
	if (status == AE_OK)
		acpi_disable_gpe(gpe_device, gpe);
	return status;
}

// From the SCI with the GPE's status and enable set: false when no handler is installed. The
// status is cleared before an edge handler runs and after a level one, so no event is lost.
bool acpi_ev_gpe_handler_dispatch(u32 gpe)
{
	if (gpe >= ACPI_MAX_GPES)
		return false;
	spin_lock(&gpe_handler_lock);
	gpe_handler_entry e = gpe_handlers[gpe];
	spin_unlock(&gpe_handler_lock);
	if (!e.handler)
		return false;
	if (e.type == ACPI_GPE_EDGE_TRIGGERED)
		acpi_clear_gpe(nullptr, gpe);
	e.handler(e.context);
	if (e.type == ACPI_GPE_LEVEL_TRIGGERED)
		acpi_clear_gpe(nullptr, gpe);
	return true;
}

struct space_handler_entry {
	acpi_namespace_node *device;
	u8 space;
	acpi_adr_space_handler handler;
	void *context;
};
constexpr int MAX_SPACE_HANDLERS = 8;
static space_handler_entry space_handlers[MAX_SPACE_HANDLERS];

static space_handler_entry *space_entry(acpi_namespace_node *device, u8 space)
{
	for (space_handler_entry &e : space_handlers)
		if (e.handler && e.device == device && e.space == space)
			return &e;
	return nullptr;
}

struct reg_walk {
	u8 space;
	acpi_status status;
};

// _REG (space, 1) for every region of the space under the device.
static acpi_status run_reg(acpi_handle handle, u32, void *context, void **)
{
	auto *walk = static_cast<reg_walk *>(context);
	acpi_namespace_node *node = acpi_ns_validate_handle(handle);
	if (!node || !node->object || node->object->region.space != walk->space)
		return AE_OK;
	node->object->region.reg_run = 0;
	acpi_ex_enter_interpreter();
	acpi_status status = aml_region_run_reg(node);
	acpi_ex_exit_interpreter();
	if (status != AE_OK)
		walk->status = AE_NOT_FOUND;
	return AE_OK;
}

acpi_status acpi_install_address_space_handler(acpi_handle device, u8 space, acpi_adr_space_handler handler,
	acpi_adr_space_setup, void *context)
{
	acpi_namespace_node *node = device ? acpi_ns_validate_handle(device) : acpi_gbl_root_node;
	if (!node || !handler || space <= ACPI_ADR_SPACE_PCI_CONFIG)
		return AE_BAD_PARAMETER;
	if (space_entry(node, space))
		return AE_ALREADY_EXISTS;
	space_handler_entry *slot = nullptr;
	for (space_handler_entry &e : space_handlers)
		if (!e.handler && !slot)
			slot = &e;
	if (!slot)
		return AE_NO_MEMORY;
	*slot = {node, space, handler, context};
	reg_walk walk = {space, AE_OK};
	acpi_walk_namespace(ACPI_TYPE_REGION, node, 0xffffffff, run_reg, &walk, nullptr);
	return walk.status;
}

acpi_status acpi_remove_address_space_handler(acpi_handle device, u8 space, acpi_adr_space_handler handler)
{
	acpi_namespace_node *node = device ? acpi_ns_validate_handle(device) : acpi_gbl_root_node;
	space_handler_entry *e = node ? space_entry(node, space) : nullptr;
	if (!e || e->handler != handler)
		return AE_NOT_EXIST;
	*e = {};
	return AE_OK;
}

// A region of a space the kit does not serve: the handler installed on the nearest enclosing
// device (or on the root).
acpi_status acpi_ev_space_io(aml_object *region, bool write, u64 address, u32 bits, u64 *value)
{
	for (acpi_namespace_node *n = region->region.node ? region->region.node->parent : nullptr; n; n = n->parent) {
		space_handler_entry *e = space_entry(n, region->region.space);
		if (e)
			return e->handler(write ? ACPI_WRITE : ACPI_READ, address, bits, value, e->context, nullptr);
	}
	return AE_NOT_EXIST;
}

void acpi_ev_forget_space_handlers(void)
{
	for (space_handler_entry &e : space_handlers)
		e = {};
}

static acpi_table_facs *facs_table(void)
{
	acpi_table_header *table;
	if (acpi_get_table(ACPI_SIG_FACS, 1, &table) != AE_OK)
		return nullptr;
	return reinterpret_cast<acpi_table_facs *>(table);
}

// The firmware owns the lock: we marked it pending and poll until it lets go.
acpi_status acpi_acquire_global_lock(u16 timeout, u32 *handle)
{
	if (!handle)
		return AE_BAD_PARAMETER;
	*handle = 1;
	acpi_table_facs *facs = facs_table();
	if (!facs)
		return AE_OK;
	for (u32 waited = 0;; waited++) {
		if (__acpi_acquire_global_lock(&facs->global_lock))
			return AE_OK;
		if (timeout != ACPI_WAIT_FOREVER && waited >= timeout)
			return AE_TIME;
		acpi_os_sleep(1);
	}
}

acpi_status acpi_release_global_lock(u32 handle)
{
	if (handle != 1)
		return AE_NOT_ACQUIRED;
	acpi_table_facs *facs = facs_table();
	// The firmware waits for it: tell it the lock is free (GBL_RLS).
	if (facs && __acpi_release_global_lock(&facs->global_lock) && acpi_gbl_FADT.pm1a_control_block) {
		u32 v = 0;
		acpi_os_read_port(acpi_gbl_FADT.pm1a_control_block, &v, 16);
		acpi_os_write_port(acpi_gbl_FADT.pm1a_control_block, (v & ~(1u << 13)) | (1u << 2), 16);
	}
	return AE_OK;
}

}  // extern "C"
