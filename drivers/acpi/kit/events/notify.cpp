// Notify handlers: the system handler on the namespace root sees every notification, a
// device's own handler those for it. Notifications run later on the notify queue.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/slab.h>

extern "C" {

// Keeps up to one system and one device notify handler per namespace node and delivers AML
// notifications to them from a queue. acpi_ev_queue_notify drops a value nobody listens for and
// otherwise queues a small work item; dispatch_notify later calls the handlers and frees it.
// Installing for both kinds fills both slots or, if either is taken, neither.
acpi_status acpi_install_notify_handler(acpi_handle device, u32 handler_type, acpi_notify_handler handler,
	void *context)
{
	if (!device || !handler || !handler_type || handler_type > ACPI_ALL_NOTIFY)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(device);
	if (!node)
		return AE_BAD_PARAMETER;
	if (node != acpi_gbl_root_node && node->type != ACPI_TYPE_DEVICE && node->type != ACPI_TYPE_PROCESSOR &&
	    node->type != ACPI_TYPE_THERMAL && node->type != ACPI_TYPE_POWER)
		return AE_TYPE;
	if (((handler_type & ACPI_SYSTEM_NOTIFY) && node->system_notify) ||
	    ((handler_type & ACPI_DEVICE_NOTIFY) && node->device_notify))
		return AE_ALREADY_EXISTS;
	if (handler_type & ACPI_SYSTEM_NOTIFY) {
		node->system_notify = handler;
		node->system_context = context;
	}
	if (handler_type & ACPI_DEVICE_NOTIFY) {
		node->device_notify = handler;
		node->device_context = context;
	}
	return AE_OK;
}

acpi_status acpi_remove_notify_handler(acpi_handle device, u32 handler_type, acpi_notify_handler handler)
{
	if (!device || !handler || !handler_type || handler_type > ACPI_ALL_NOTIFY)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(device);
	// Every requested slot must hold this handler before any is cleared, so a mismatch changes
	// nothing.
	if (((handler_type & ACPI_SYSTEM_NOTIFY) && node->system_notify != handler) ||
	    ((handler_type & ACPI_DEVICE_NOTIFY) && node->device_notify != handler))
		return AE_BAD_PARAMETER;
	if (handler_type & ACPI_SYSTEM_NOTIFY)
		node->system_notify = nullptr;
	if (handler_type & ACPI_DEVICE_NOTIFY)
		node->device_notify = nullptr;
	// Waits for work already queued, which may still be using the handler and its context, before
	// the caller goes on to free them.
	acpi_os_wait_events_complete(nullptr);
	return AE_OK;
}

// Owned by the queue once acpi_os_execute accepts it.
struct notify_work {
	acpi_namespace_node *node;
	u32 value;
};

// Values up to 0x7f are system notifications, the rest the device's own.
static void dispatch_notify(void *context)
{
	notify_work *work = static_cast<notify_work *>(context);
	acpi_namespace_node *node = work->node;
	acpi_namespace_node *root = acpi_gbl_root_node;
	// The slots are read again here, so a handler removed since queueing is skipped and one
	// installed since is called.
	if (work->value <= ACPI_MAX_SYS_NOTIFY) {
		if (root && root->system_notify)
			root->system_notify(node, work->value, root->system_context);
		if (node->system_notify)
			node->system_notify(node, work->value, node->system_context);
	} else if (node->device_notify) {
		node->device_notify(node, work->value, node->device_context);
	}
	kfree(work);
}

acpi_status acpi_ev_queue_notify(acpi_namespace_node *node, u32 value)
{
	acpi_namespace_node *root = acpi_gbl_root_node;
	// For 0x80 only the node's device handler counts; for 0x02 the root's or the node's own system
	// handler is enough.
	bool wanted = value <= ACPI_MAX_SYS_NOTIFY ? (root && root->system_notify) || node->system_notify
						   : node->device_notify != nullptr;
	// Having no listener is not an error, and nothing is allocated for it.
	if (!wanted)
		return AE_OK;
	notify_work *work = static_cast<notify_work *>(acpi_os_allocate_zeroed(sizeof(*work)));
	if (!work)
		return AE_NO_MEMORY;
	work->node = node;
	work->value = value;
	acpi_status status = acpi_os_execute(OSL_NOTIFY_HANDLER, dispatch_notify, work);
	// dispatch_notify will not run for refused work, so it is freed here.
	if (status != AE_OK)
		kfree(work);
	return status;
}

}  // extern "C"
