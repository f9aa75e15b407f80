// The paravirtual keyboard and pointer of a Xen guest: a backend in another domain puts key,
// motion and position events on the shared page's ring; they reach the input core as two
// devices, a keyboard and a pointer.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/input.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>
#include <quorv/xen/xenfb.h>
#include <quorv/xen/xenkbd.h>

// Turns events from a ring in shared memory into input reports. xenkbd_probe sets up the page and
// both input devices and connects input_handler last, because the handler uses all three. On an
// interrupt the handler copies the events up to the producer index, passes them to
// xenkbd_handle_event and returns the slots by moving in_cons. xenkbd_backend_changed follows the
// backend's state and settles absolute positioning and screen size. xenkbd_remove undoes whatever
// part of the setup was reached, so probe uses it for its failures too.
#define XENKBD_VENDOR 0x5853
#define XENKBD_PRODUCT_KBD 0xffff
#define XENKBD_PRODUCT_PTR 0xfffe

namespace {

struct xenkbd_info {
	// kbd and ptr are filled in only after registration has succeeded, so a non-null pointer means
	// xenkbd_remove has a device to unregister.
	input_dev *kbd;
	input_dev *ptr;
	xenkbd_page *page;
	// -1 while no handler is bound. Zeroed memory is not enough, since xenkbd_disconnect_backend
	// takes 0 for a bound interrupt.
	int irq;
	xenbus_device *xbdev;
	char phys[32];
};

// Whether dev declares key code; codes past the input core's key space are nobody's.
bool xenkbd_declares(input_dev *dev, u32 code) { return code < KEY_CNT && test_bit(code, dev->keybit); }

void xenkbd_set_abs_range(input_dev *dev, unsigned int axis, int max)
{
	dev->absmin[axis] = 0;
	dev->absmax[axis] = max;
	dev->absfuzz[axis] = 0;
	dev->absflat[axis] = 0;
}

void xenkbd_handle_event(xenkbd_info *info, const xenkbd_in_event *event)
{
	input_dev *dev = nullptr;
	switch (event->type) {
	case XENKBD_TYPE_MOTION:
		dev = info->ptr;
		input_report_rel(dev, REL_X, event->motion.rel_x);
		input_report_rel(dev, REL_Y, event->motion.rel_y);
		// The wheel is reported only when it moved, and with its sign reversed: rel_z 1 becomes
		// REL_WHEEL -1.
		if (event->motion.rel_z)
			input_report_rel(dev, REL_WHEEL, -event->motion.rel_z);
		break;
	case XENKBD_TYPE_KEY:
		// The pointer is asked first, then the keyboard. A code that neither declares leaves dev
		// null, so nothing is reported or synced.
		if (xenkbd_declares(info->ptr, event->key.keycode))
			dev = info->ptr;
		else if (xenkbd_declares(info->kbd, event->key.keycode))
			dev = info->kbd;
		if (dev)
			input_report_key(dev, event->key.keycode, event->key.pressed);
		else
			printk(KERN_WARNING "xenkbd: unhandled keycode 0x%x\n", event->key.keycode);
		break;
	case XENKBD_TYPE_POS:
		dev = info->ptr;
		input_report_abs(dev, ABS_X, event->pos.abs_x);
		input_report_abs(dev, ABS_Y, event->pos.abs_y);
		if (event->pos.rel_z)
			input_report_rel(dev, REL_WHEEL, -event->pos.rel_z);
		break;
	default:
		// An unknown type reports no values; the pointer only gets the closing sync.
		dev = info->ptr;
		break;
	}
	if (dev)
		input_sync(dev);
}

}  // namespace

extern "C" {

irqreturn_t input_handler(int, void *dev_id)
{
	auto *info = (xenkbd_info *)dev_id;
	xenkbd_page *page = info->page;
	u32 cons = page->in_cons;
	// The acquire load keeps the slot reads below from moving ahead of the read of the index that
	// announces them.
	u32 prod = __atomic_load_n(&page->in_prod, __ATOMIC_ACQUIRE);
	if (prod == cons)
		return IRQ_HANDLED;
	// Unsigned subtraction stays right when the indices wrap: consumer 0xfffffffe and producer 1
	// give 3 events.
	if (prod - cons > XENKBD_IN_RING_LEN) {
		// More than the ring holds: the indices are broken, nothing on it can be trusted.
		printk(KERN_ERR "xenkbd: bad ring indices (consumer %u, producer %u)\n", cons, prod);
		// Skips the loop; the store to in_cons below then brings both indices level again.
		cons = prod;
	}
	for (; cons != prod; cons++) {
		// One copy, read once: the backend may still write the slot.
		xenkbd_in_event event;
		memcpy(&event, xenkbd_in_ring_ref(page, cons), sizeof(event));
		xenkbd_handle_event(info, &event);
	}
	// All slot reads must be finished before in_cons tells the backend that it may refill those
	// slots.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&page->in_cons, prod, __ATOMIC_RELEASE);
	notify_remote_via_irq(info->irq);
	return IRQ_HANDLED;
}

}  // extern "C"

namespace {

void xenkbd_disconnect_backend(xenkbd_info *info)
{
	if (info->irq >= 0)
		unbind_from_irqhandler((unsigned)info->irq, info);
	// Makes a second call do nothing, as when xenkbd_remove runs after the handler was already
	// unbound.
	info->irq = -1;
}

int xenkbd_connect_backend(xenbus_device *dev, xenkbd_info *info)
{
	return xenbus_connect_page(dev, info->page, input_handler, info, &info->irq, nullptr, 0);
}

void xenkbd_setup_kbd(xenkbd_info *info, input_dev *kbd)
{
	kbd->name = "Xen Virtual Keyboard";
	kbd->phys = info->phys;
	kbd->id.bustype = BUS_PCI;
	kbd->id.vendor = XENKBD_VENDOR;
	kbd->id.product = XENKBD_PRODUCT_KBD;
	__set_bit(EV_KEY, kbd->evbit);
	// Both ranges leave out their upper end, so KEY_UNKNOWN and KEY_MAX stay undeclared. Codes
	// declared on neither device end in the "unhandled keycode" warning.
	for (unsigned int i = KEY_ESC; i < KEY_UNKNOWN; i++)
		__set_bit(i, kbd->keybit);
	for (unsigned int i = KEY_OK; i < KEY_MAX; i++)
		__set_bit(i, kbd->keybit);
}

void xenkbd_setup_ptr(xenkbd_info *info, input_dev *ptr)
{
	ptr->name = "Xen Virtual Pointer";
	ptr->phys = info->phys;
	ptr->id.bustype = BUS_PCI;
	ptr->id.vendor = XENKBD_VENDOR;
	ptr->id.product = XENKBD_PRODUCT_PTR;
	__set_bit(EV_KEY, ptr->evbit);
	__set_bit(EV_REL, ptr->evbit);
	__set_bit(EV_ABS, ptr->evbit);
	for (unsigned int i = BTN_LEFT; i <= BTN_TASK; i++)
		__set_bit(i, ptr->keybit);
	__set_bit(REL_X, ptr->relbit);
	__set_bit(REL_Y, ptr->relbit);
	__set_bit(REL_WHEEL, ptr->relbit);
	__set_bit(ABS_X, ptr->absbit);
	__set_bit(ABS_Y, ptr->absbit);
	// Starting ranges only; xenkbd_backend_changed replaces them when the backend reports its
	// screen size.
	xenkbd_set_abs_range(ptr, ABS_X, XENFB_WIDTH);
	xenkbd_set_abs_range(ptr, ABS_Y, XENFB_HEIGHT);
}

}  // namespace

extern "C" {

int xenkbd_remove(xenbus_device *dev)
{
	auto *info = (xenkbd_info *)dev_get_drvdata(&dev->dev);
	if (!info)
		return 0;
	// The interrupt goes first, so the handler can no longer run when the devices and the page it
	// uses are released.
	xenkbd_disconnect_backend(info);
	if (info->kbd)
		input_unregister_device(info->kbd);
	if (info->ptr)
		input_unregister_device(info->ptr);
	free_page((unsigned long)info->page);
	dev_set_drvdata(&dev->dev, nullptr);
	kfree(info);
	return 0;
}

int xenkbd_probe(xenbus_device *dev, const xenbus_device_id *)
{
	auto *info = (xenkbd_info *)kzalloc(sizeof(xenkbd_info), GFP_KERNEL);
	if (!info) {
		xenbus_dev_fatal(dev, -ENOMEM, "allocating info structure");
		return -ENOMEM;
	}
	// Stored before the steps that can fail, because xenkbd_remove finds info through it.
	dev_set_drvdata(&dev->dev, info);
	info->xbdev = dev;
	info->irq = -1;
	snprintf(info->phys, sizeof(info->phys), "xenbus/%s", dev->nodename);

	int ret = -ENOMEM;
	info->page = (xenkbd_page *)get_zeroed_page(GFP_KERNEL);
	// No device is allocated without a page, so the one test of kbd covers both failures.
	input_dev *kbd = info->page ? input_allocate_device() : nullptr;
	if (!kbd) {
		xenbus_dev_fatal(dev, ret, "allocating device memory");
		xenkbd_remove(dev);
		return ret;
	}
	xenkbd_setup_kbd(info, kbd);
	ret = input_register_device(kbd);
	if (ret) {
		// info->kbd is not set yet, so xenkbd_remove would not see this device; it has to be freed
		// here.
		input_free_device(kbd);
		xenbus_dev_fatal(dev, ret, "input_register_device(kbd)");
		xenkbd_remove(dev);
		return ret;
	}
	info->kbd = kbd;

	input_dev *ptr = input_allocate_device();
	if (!ptr) {
		ret = -ENOMEM;
		xenbus_dev_fatal(dev, ret, "allocating device memory");
		xenkbd_remove(dev);
		return ret;
	}
	xenkbd_setup_ptr(info, ptr);
	ret = input_register_device(ptr);
	if (ret) {
		input_free_device(ptr);
		xenbus_dev_fatal(dev, ret, "input_register_device(ptr)");
		xenkbd_remove(dev);
		return ret;
	}
	info->ptr = ptr;

	ret = xenkbd_connect_backend(dev, info);
	if (ret < 0) {
		xenkbd_remove(dev);
		return ret;
	}
	return 0;
}

int xenkbd_resume(xenbus_device *dev)
{
	auto *info = (xenkbd_info *)dev_get_drvdata(&dev->dev);
	xenkbd_disconnect_backend(info);
	// Both ring indices start from 0 for the new connection, and no events from before the suspend
	// remain.
	memset(info->page, 0, PAGE_SIZE);
	return xenkbd_connect_backend(dev, info);
}

void xenkbd_backend_changed(xenbus_device *dev, xenbus_state backend_state)
{
	auto *info = (xenkbd_info *)dev_get_drvdata(&dev->dev);
	int val;
	switch (backend_state) {
	case XenbusStateConnected:
		// When this side is connected too, only the sizes are read. A value that cannot be read
		// leaves its axis as it was.
		if (dev->state == XenbusStateConnected) {
			// The backend tells its screen size each time it reports Connected again.
			if (xenbus_scanf(XBT_NIL, info->xbdev->otherend, "width", "%d", &val) == 1)
				xenkbd_set_abs_range(info->ptr, ABS_X, val);
			if (xenbus_scanf(XBT_NIL, info->xbdev->otherend, "height", "%d", &val) == 1)
				xenkbd_set_abs_range(info->ptr, ABS_Y, val);
			break;
		}
		// The backend may pass InitWait before we see it.
		[[fallthrough]];
	case XenbusStateInitWait:
		// A missing or unreadable feature-abs-pointer counts as 0: no request is written. The
		// frontend still goes to Connected, as it does when writing the request fails.
		if (xenbus_scanf(XBT_NIL, info->xbdev->otherend, "feature-abs-pointer", "%d", &val) != 1)
			val = 0;
		if (val && xenbus_printf(XBT_NIL, info->xbdev->nodename, "request-abs-pointer", "1"))
			printk(KERN_WARNING "xenkbd: can't request abs-pointer");
		xenbus_switch_state(dev, XenbusStateConnected);
		break;
	case XenbusStateClosing:
		xenbus_frontend_closed(dev);
		break;
	default:
		break;
	}
}

}  // extern "C"

namespace {

const xenbus_device_id xenkbd_ids[] = {{"vkbd"}, {""}};

xenbus_driver xenkbd_driver = {
	.name = "vkbd",
	.owner = THIS_MODULE,
	.ids = xenkbd_ids,
	.probe = xenkbd_probe,
	.otherend_changed = xenkbd_backend_changed,
	.remove = xenkbd_remove,
	.resume = xenkbd_resume,
};

}  // namespace

extern "C" {

int xenkbd_init(void)
{
	// Outside a Xen domain there is no xenbus to register with.
	if (!xen_domain())
		return -ENODEV;
	return __xenbus_register_frontend(&xenkbd_driver, THIS_MODULE, "xen_kbdfront");
}

void xenkbd_cleanup(void) { xenbus_unregister_driver(&xenkbd_driver); }

}  // extern "C"

device_initcall(xenkbd_init);
