// What frontend drivers call to negotiate with their backend: state switches through the
// "state" node, watches on paths, errors published in the store, the ring grant, the event
// channels, a connection over one shared page and the mapping of pages the backend granted.
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/vmalloc.h>
#include <quorv/xen/events.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/xenbus.h>
#include <stdarg.h>

// Sets up and tears down the link between a frontend and its backend. xenbus_connect_page shows
// the order: allocate an event channel, bind a handler, write the page's frame and the port to the
// device's directory in one transaction, then switch to Initialised so the backend finds the
// details complete. The device's state is kept in the store and copied in dev->state, which lets
// xenbus_switch_state skip repeated writes. Errors go to the log and the store through one
// formatter, and the fatal form also starts closing the device. The mapping functions work the
// other way, placing a page granted by the backend at a local address until it is unmapped by
// handle.
#define PRINTF_BUFFER_SIZE 4096

namespace {

const char *driver_name(xenbus_device *dev) { return dev->dev.driver ? dev->dev.driver->name : ""; }

void xenbus_va_dev_error(xenbus_device *dev, int err, const char *fmt, va_list ap)
{
	// The buffer is too large for a kernel stack, so it comes from the heap. If that fails, the
	// log gets a fixed message and the store gets nothing.
	char *text = (char *)kmalloc(PRINTF_BUFFER_SIZE, GFP_KERNEL);
	if (!text) {
		printk(KERN_ERR "%s %s: out of memory reporting an error\n", driver_name(dev), dev_name(&dev->dev));
		return;
	}
	// Store text in the message can be long: cut it rather than fail.
	int len = snprintf(text, PRINTF_BUFFER_SIZE, "%i ", -err);
	// The number is already in front, with its sign turned: err -2 with the text "no page" gives
	// "2 no page". The text gets the room that is left, here 4096 - 2 bytes.
	vsnprintf(text + len, PRINTF_BUFFER_SIZE - len, fmt, ap);
	printk(KERN_ERR "%s %s: %s\n", driver_name(dev), dev_name(&dev->dev), text);

	// The path is relative to this domain's directory, for example error/device/vfb/0. If it
	// cannot be allocated the write is skipped, and kfree accepts the null.
	char *path = kasprintf(GFP_KERNEL, "error/%s", dev->nodename);
	if (!path || xenbus_write(XBT_NIL, path, "error", text))
		printk(KERN_ERR "%s %s: failed to write error node for %s (%s)\n", driver_name(dev),
		       dev_name(&dev->dev), dev->nodename, text);
	kfree(path);
	kfree(text);
}

// One grant mapped at vaddr: Xen's status, the handle through *handle on success.
s16 map_granted_page(xenbus_device *dev, int gnt_ref, void *vaddr, u32 *handle)
{
	gnttab_map_grant_ref op = {};
	op.host_addr = (unsigned long)vaddr;
	op.flags = GNTMAP_host_map;
	op.ref = (grant_ref_t)gnt_ref;
	op.dom = (u16)dev->otherend_id;
	// A non-zero result means that the hypercall itself was refused, which is treated as a kernel
	// bug. Whether this grant could be mapped is told separately by op.status.
	if (HYPERVISOR_grant_table_op(GNTTABOP_map_grant_ref, &op, 1))
		BUG();
	if (op.status != GNTST_okay)
		xenbus_dev_fatal(dev, op.status, "mapping in shared page %d from domain %d", gnt_ref, dev->otherend_id);
	else
		*handle = op.handle;
	return op.status;
}

// Xen needs both the address and the handle from the mapping. A failure is reported but, unlike a
// failed mapping, does not start closing the device.
s16 unmap_granted_page(xenbus_device *dev, u32 handle, void *vaddr)
{
	gnttab_unmap_grant_ref op = {};
	op.host_addr = (unsigned long)vaddr;
	op.handle = handle;
	if (HYPERVISOR_grant_table_op(GNTTABOP_unmap_grant_ref, &op, 1))
		BUG();
	if (op.status != GNTST_okay)
		xenbus_dev_error(dev, op.status, "unmapping page at handle %d error %d", handle, op.status);
	return op.status;
}

}  // namespace

extern "C" {

// The cached state makes this unusable inside a store transaction.
int xenbus_switch_state(xenbus_device *dev, xenbus_state state)
{
	// Asking for the current state again costs no store access, but this relies on dev->state
	// matching the store. Code that makes the store's state start over must reset the field too,
	// as xenbus_dev_resume does.
	if (state == dev->state)
		return 0;
	int current_state;
	// No readable state: the device is being torn down and must not be re-created.
	if (xenbus_scanf(XBT_NIL, dev->nodename, "state", "%d", &current_state) != 1)
		return 0;
	int err = xenbus_printf(XBT_NIL, dev->nodename, "state", "%d", state);
	if (err) {
		// Reporting closes the device: a failed Closing must not recurse.
		if (state != XenbusStateClosing)
			xenbus_dev_fatal(dev, err, "writing new state");
		return err;
	}
	// The copy changes after the write has succeeded, so a failed switch can be tried again.
	dev->state = state;
	return 0;
}
EXPORT_SYMBOL(xenbus_switch_state);

const char *xenbus_strstate(xenbus_state state)
{
	static const char *const name[] = {"Unknown", "Initialising", "InitWait", "Initialised",
					   "Connected", "Closing", "Closed"};
	// The cast turns a negative state into a large number, so one comparison covers both ends: 4
	// gives "Connected", while 7 and -1 give "INVALID".
	return (unsigned int)state < ARRAY_SIZE(name) ? name[state] : "INVALID";
}
EXPORT_SYMBOL(xenbus_strstate);

int xenbus_frontend_closed(xenbus_device *dev)
{
	// The state is written before the completion wakes xenbus_dev_shutdown, which may be waiting
	// on dev->down.
	xenbus_switch_state(dev, XenbusStateClosed);
	complete(&dev->down);
	return 0;
}
EXPORT_SYMBOL(xenbus_frontend_closed);

xenbus_state xenbus_read_driver_state(const char *path)
{
	int result;
	// A missing or unreadable node counts as Unknown, so callers need no separate error path.
	if (xenbus_gather(XBT_NIL, path, "state", "%d", &result, nullptr))
		return XenbusStateUnknown;
	return (xenbus_state)result;
}
EXPORT_SYMBOL(xenbus_read_driver_state);

void xenbus_dev_error(xenbus_device *dev, int err, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	xenbus_va_dev_error(dev, err, fmt, ap);
	va_end(ap);
}
EXPORT_SYMBOL(xenbus_dev_error);

void xenbus_dev_fatal(xenbus_device *dev, int err, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	xenbus_va_dev_error(dev, err, fmt, ap);
	va_end(ap);
	// The message is published before the state changes, so a reader who reacts to Closing can
	// already find the reason.
	xenbus_switch_state(dev, XenbusStateClosing);
}
EXPORT_SYMBOL(xenbus_dev_fatal);

int xenbus_watch_path(xenbus_device *dev, const char *path, xenbus_watch *watch,
		      void (*callback)(xenbus_watch *, const char **, unsigned int))
{
	// The watch keeps the caller's pointer, not a copy, so path must live as long as the watch is
	// registered. On failure node is cleared again, which tells free_otherend_watch that there is
	// nothing to unregister.
	watch->node = path;
	watch->callback = callback;
	int err = register_xenbus_watch(watch);
	if (err) {
		watch->node = nullptr;
		watch->callback = nullptr;
		xenbus_dev_fatal(dev, err, "adding watch on %s", path);
	}
	return err;
}
EXPORT_SYMBOL(xenbus_watch_path);

int xenbus_watch_pathfmt(xenbus_device *dev, xenbus_watch *watch,
			 void (*callback)(xenbus_watch *, const char **, unsigned int), const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// GFP_NOIO keeps the allocation from starting I/O to free memory, which could wait on a device
	// that is itself being connected.
	char *path = kvasprintf(GFP_NOIO | GFP_HIGH, fmt, ap);
	va_end(ap);
	if (!path) {
		xenbus_dev_fatal(dev, -ENOMEM, "allocating path for watch");
		return -ENOMEM;
	}
	// On success the string belongs to the watch. Whoever unregisters it must free node
	// afterwards.
	int err = xenbus_watch_path(dev, path, watch, callback);
	if (err)
		kfree(path);
	return err;
}
EXPORT_SYMBOL(xenbus_watch_pathfmt);

int xenbus_grant_ring(xenbus_device *dev, unsigned long ring_mfn)
{
	// The zero asks for a grant that is not read-only, so the backend can write to the ring. A
	// result of zero or more is the grant reference for the caller to pass on.
	int err = gnttab_grant_foreign_access((u16)dev->otherend_id, ring_mfn, 0);
	if (err < 0)
		xenbus_dev_fatal(dev, err, "granting access to ring page");
	return err;
}
EXPORT_SYMBOL(xenbus_grant_ring);

int xenbus_alloc_evtchn(xenbus_device *dev, int *port)
{
	// The port is created in our domain and reserved for the backend's domain to bind. On failure
	// *port is left as it was.
	evtchn_alloc_unbound alloc = {DOMID_SELF, (u16)dev->otherend_id, 0};
	int err = HYPERVISOR_event_channel_op(EVTCHNOP_alloc_unbound, &alloc);
	if (err)
		xenbus_dev_fatal(dev, err, "allocating event channel");
	else
		*port = (int)alloc.port;
	return err;
}
EXPORT_SYMBOL(xenbus_alloc_evtchn);

int xenbus_bind_evtchn(xenbus_device *dev, int remote_port, int *port)
{
	// This is the other half of the handshake: the remote side has already allocated its port, and
	// Xen returns a local one joined to it.
	evtchn_bind_interdomain bind = {(u16)dev->otherend_id, (u32)remote_port, 0};
	int err = HYPERVISOR_event_channel_op(EVTCHNOP_bind_interdomain, &bind);
	if (err)
		xenbus_dev_fatal(dev, err, "binding to event channel %d from domain %d", remote_port,
				 dev->otherend_id);
	else
		*port = (int)bind.local_port;
	return err;
}
EXPORT_SYMBOL(xenbus_bind_evtchn);

int xenbus_free_evtchn(xenbus_device *dev, int port)
{
	evtchn_close close = {(u32)port};
	int err = HYPERVISOR_event_channel_op(EVTCHNOP_close, &close);
	if (err)
		xenbus_dev_error(dev, err, "freeing event channel %d", port);
	return err;
}
EXPORT_SYMBOL(xenbus_free_evtchn);

namespace {

// In one transaction, started again while the store reports a conflict.
int publish_page(xenbus_device *dev, void *page, int evtchn, const xenbus_node_value *extra, unsigned int nr_extra)
{
	for (;;) {
		xenbus_transaction xbt;
		int ret = xenbus_transaction_start(&xbt);
		if (ret) {
			xenbus_dev_fatal(dev, ret, "starting transaction");
			return ret;
		}
		// A reader of the store sees the frame and the port together or not at all, because both
		// are written under the same transaction.
		ret = xenbus_printf(xbt, dev->nodename, "page-ref", "%lu", virt_to_mfn(page));
		if (!ret)
			ret = xenbus_printf(xbt, dev->nodename, "event-channel", "%u", (unsigned)evtchn);
		for (unsigned int i = 0; !ret && i < nr_extra; i++)
			ret = xenbus_printf(xbt, dev->nodename, extra[i].node, "%s", extra[i].value);
		if (ret) {
			// The 1 aborts the transaction, so none of the values written so far become visible.
			xenbus_transaction_end(xbt, 1);
			xenbus_dev_fatal(dev, ret, "writing xenstore");
			return ret;
		}
		ret = xenbus_transaction_end(xbt, 0);
		// A conflict discards all the writes, so the loop must start a new transaction and write
		// them again.
		if (ret == -EAGAIN)
			continue;
		if (ret)
			xenbus_dev_fatal(dev, ret, "completing transaction");
		return ret;
	}
}

}  // namespace

int xenbus_connect_page(xenbus_device *dev, void *page, irq_handler_t handler, void *data, int *irq,
			const xenbus_node_value *extra, unsigned int nr_extra)
{
	int evtchn;
	int ret = xenbus_alloc_evtchn(dev, &evtchn);
	if (ret)
		return ret;
	// A result of zero or more is the interrupt number. On failure nothing owns the new channel,
	// so it is closed here before the error is reported.
	ret = bind_evtchn_to_irqhandler((unsigned)evtchn, handler, 0, dev->devicetype, data);
	if (ret < 0) {
		xenbus_free_evtchn(dev, evtchn);
		xenbus_dev_fatal(dev, ret, "bind_evtchn_to_irqhandler");
		return ret;
	}
	*irq = ret;
	// From here a failure leaves the interrupt bound. Its number is already in *irq, and the
	// caller must release it.
	ret = publish_page(dev, page, evtchn, extra, nr_extra);
	if (ret)
		return ret;
	xenbus_switch_state(dev, XenbusStateInitialised);
	return 0;
}

// Returns 0, -ENOMEM or Xen's grant status. *vaddr stays null unless the page was mapped.
int xenbus_map_ring_valloc(xenbus_device *dev, int gnt_ref, void **vaddr)
{
	*vaddr = nullptr;
	vm_struct *area = alloc_vm_area(PAGE_SIZE);
	if (!area)
		return -ENOMEM;
	u32 handle = 0;
	s16 status = map_granted_page(dev, gnt_ref, area->addr, &handle);
	if (status != GNTST_okay) {
		free_vm_area(area);
		return status;
	}
	// The unmap finds the handle with the area.
	area->phys_addr = handle;
	*vaddr = area->addr;
	return 0;
}
EXPORT_SYMBOL(xenbus_map_ring_valloc);

// The caller supplies the address and keeps the handle, since no area records it. Pair this with
// xenbus_unmap_ring.
int xenbus_map_ring(xenbus_device *dev, int gnt_ref, u32 *handle, void *vaddr)
{
	return map_granted_page(dev, gnt_ref, vaddr, handle);
}
EXPORT_SYMBOL(xenbus_map_ring);

int xenbus_unmap_ring_vfree(xenbus_device *dev, void *vaddr)
{
	vm_struct *area = find_vm_area(vaddr);
	if (!area) {
		xenbus_dev_error(dev, -ENOENT, "can't find mapped virtual address %p", vaddr);
		return GNTST_bad_virt_addr;
	}
	s16 status = unmap_granted_page(dev, (u32)area->phys_addr, vaddr);
	// If the unmap fails, the area is kept: the foreign page may still be mapped there, and the
	// address range must not be handed to anyone else.
	if (status == GNTST_okay)
		free_vm_area(area);
	return status;
}
EXPORT_SYMBOL(xenbus_unmap_ring_vfree);

int xenbus_unmap_ring(xenbus_device *dev, u32 handle, void *vaddr)
{
	return unmap_granted_page(dev, handle, vaddr);
}
EXPORT_SYMBOL(xenbus_unmap_ring);

}  // extern "C"
