// The paravirtual framebuffer of a Xen guest: the pixels live in guest memory shared with a
// backend in another domain, which learns of changed rectangles through the shared page's
// outgoing ring. While that ring is full, changes pile up in one dirty rectangle.
#include <climits>

#include <asm/xen/page.h>
#include <quorv/console.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>
#include <quorv/xen/xenfb.h>

#undef MODULE_PARAM_PREFIX
// Drawing goes into vmalloc memory, either through the fb_ops hooks or through mapped pages
// collected by deferred I/O, and both paths end in xenfb_refresh. That function first offers a
// pending resize, then merges the new rectangle with the waiting one and posts an update if the
// ring has room. xenfb_event_handler calls it again when the backend signals, which flushes what
// was left. xenfb_probe fills the shared page before connecting and registers the framebuffer
// last; xenfb_resume repeats only the page setup and the connection. dirty_lock guards the
// rectangle and resize_lock the resize record.
#define MODULE_PARAM_PREFIX "xen_fbfront."
#include <quorv/moduleparam.h>

// In bytes; probe falls back to this size when the requested resolution does not fit the memory
// limit.
#define XENFB_DEFAULT_FB_LEN (XENFB_WIDTH * XENFB_HEIGHT * XENFB_DEPTH / 8)
#define XENFB_DEFIO_DELAY 12
#define XENFB_PALETTE_LEN 256

extern "C" {
// Probe may lower the memory limit and reset the resolution; xenfb_check_var then uses the
// resolution as the upper bound.
int xenfb_video[KPARAM_CNT] = {2, XENFB_WIDTH, XENFB_HEIGHT};  // MiB, pixels, pixels
}
module_param_array_named(video, xenfb_video, int, nullptr, 0);

namespace {

// One per device, reached through the device's drvdata and through fb_info->par; xenfb_remove
// frees it.
struct xenfb_info {
	unsigned char *fb;
	::fb_info *fb_info;
	// Both corners are inclusive.
	int x1, y1, x2, y2;  // dirty rectangle, empty when x1 > x2
	spinlock_t dirty_lock;
	int nr_pages;
	// -1 while no event channel is bound.
	int irq;
	xenfb_page *page;
	// Frame numbers of the framebuffer's pages; the shared page's directory points at the pages of
	// this array.
	unsigned long *mfns;
	// Set when the backend asks for updates; until then changes are not recorded at all.
	int update_wanted;
	int feature_resize;
	xenfb_resize resize;
	// A resize is waiting to be sent; cleared once it goes out on the ring.
	int resize_dpy;
	spinlock_t resize_lock;
	xenbus_device *xbdev;
	fb_deferred_io defio;
};

// These values are neutral for the min and max in xenfb_refresh, so merging a rectangle on the
// screen into an empty one gives that rectangle unchanged.
void xenfb_dirty_empty(xenfb_info *info)
{
	info->x1 = info->y1 = INT_MAX;
	info->x2 = info->y2 = 0;
}

// A consumer index the backend moved past the producer counts as a full ring too: never
// overwrite what it may still read.
bool xenfb_queue_full(xenfb_info *info)
{
	u32 cons = __atomic_load_n(&info->page->out_cons, __ATOMIC_SEQ_CST);
	// The indexes run freely and wrap; the unsigned difference stays right across the wrap. A
	// producer at 2 and a consumer at 0xffffffff give 3 events in flight.
	return info->page->out_prod - cons >= XENFB_OUT_RING_LEN;
}

// Callers must have found room with xenfb_queue_full first; there is no check here.
void xenfb_send_event(xenfb_info *info, const xenfb_out_event *event)
{
	u32 prod = info->page->out_prod;
	// Keeps the slot from being written before the earlier read of the consumer index that showed
	// it free.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	memcpy(xenfb_out_ring_ref(info->page, prod), event, sizeof(*event));
	// The event must be visible before the new producer index, or the backend could read a
	// half-written slot.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&info->page->out_prod, prod + 1, __ATOMIC_RELEASE);
	notify_remote_via_irq(info->irq);
}

void xenfb_do_update(xenfb_info *info, int x, int y, int w, int h)
{
	// Zeroed because the whole event is copied to the ring, including bytes an update does not
	// use.
	xenfb_out_event event = {};
	event.update.type = XENFB_TYPE_UPDATE;
	event.update.x = x;
	event.update.y = y;
	event.update.width = w;
	event.update.height = h;
	xenfb_send_event(info, &event);
}

void xenfb_do_resize(xenfb_info *info)
{
	xenfb_out_event event = {};
	event.resize = info->resize;
	xenfb_send_event(info, &event);
}

void xenfb_handle_resize_dpy(xenfb_info *info)
{
	unsigned long flags;
	spin_lock_irqsave(&info->resize_lock, flags);
	// On a full ring the flag stays set and the next refresh tries again. Holding the lock keeps
	// xenfb_set_par from changing the record while it is being copied.
	if (info->resize_dpy && !xenfb_queue_full(info)) {
		info->resize_dpy = 0;
		xenfb_do_resize(info);
	}
	spin_unlock_irqrestore(&info->resize_lock, flags);
}

void xenfb_refresh(xenfb_info *info, int x1, int y1, int w, int h)
{
	// Comes before the update_wanted test, so a resize goes out even to a backend that wants no
	// updates.
	xenfb_handle_resize_dpy(info);
	if (!info->update_wanted)
		return;
	// Width and height become inclusive corners: x1 10 and w 5 give x2 14.
	int x2 = x1 + w - 1;
	int y2 = y1 + h - 1;
	unsigned long flags;
	spin_lock_irqsave(&info->dirty_lock, flags);
	x1 = min(x1, info->x1);
	y1 = min(y1, info->y1);
	x2 = max(x2, info->x2);
	y2 = max(y2, info->y2);
	if (xenfb_queue_full(info)) {
		// Sent once the backend frees a slot and signals us.
		info->x1 = x1;
		info->y1 = y1;
		info->x2 = x2;
		info->y2 = y2;
		spin_unlock_irqrestore(&info->dirty_lock, flags);
		return;
	}
	// Emptied before the lock is dropped, so drawing that happens meanwhile starts a fresh
	// rectangle instead of being lost.
	xenfb_dirty_empty(info);
	spin_unlock_irqrestore(&info->dirty_lock, flags);
	// Skips an empty result. The event handler's arguments give x2 = INT_MAX - INT_MAX - 1 = -1,
	// which changes nothing in the merge: a waiting rectangle is sent as it was, while an empty
	// one keeps x1 at INT_MAX above x2 at 0.
	if (x1 <= x2 && y1 <= y2)
		xenfb_do_update(info, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
}

void xenfb_init_shared_page(xenfb_info *info, fb_info *fb_info)
{
	// vmalloc memory is contiguous only virtually, so each page is translated on its own. The
	// second loop does the same for the pages of the mfns array, giving the backend a two-level
	// directory.
	for (int i = 0; i < info->nr_pages; i++)
		info->mfns[i] = pfn_to_mfn(vmalloc_to_pfn(info->fb + i * PAGE_SIZE));
	for (int i = 0; i * XENFB_MFNS_PER_PAGE < info->nr_pages; i++)
		info->page->pd[i] = pfn_to_mfn(vmalloc_to_pfn(&info->mfns[i * XENFB_MFNS_PER_PAGE]));
	info->page->width = (s32)fb_info->var.xres;
	info->page->height = (s32)fb_info->var.yres;
	info->page->depth = (u8)fb_info->var.bits_per_pixel;
	info->page->line_length = fb_info->fix.line_length;
	info->page->mem_length = fb_info->fix.smem_len;
	// Both rings start empty; this must happen before the backend connects, or events could be
	// dropped.
	info->page->in_cons = info->page->in_prod = 0;
	info->page->out_cons = info->page->out_prod = 0;
}

void xenfb_disconnect_backend(xenfb_info *info)
{
	// The test lets this run for a device that never connected, as when xenfb_remove cleans up
	// after a failed probe.
	if (info->irq >= 0)
		unbind_from_irqhandler((unsigned)info->irq, info);
	info->irq = -1;
}

}  // namespace

extern "C" {

void xenfb_deferred_io(fb_info *fb_info, list_head *pagelist)
{
	auto *info = (xenfb_info *)fb_info->par;
	int miny = INT_MAX, maxy = 0;
	for (page *pg : list_entries(pagelist, &page::lru)) {
		unsigned long beg = pg->index << PAGE_SHIFT;
		unsigned long end = beg + PAGE_SIZE - 1;
		int y1 = (int)(beg / fb_info->fix.line_length);
		int y2 = (int)(end / fb_info->fix.line_length);
		// The last page can reach past the visible lines.
		if (y2 >= (int)fb_info->var.yres)
			y2 = (int)fb_info->var.yres - 1;
		miny = min(miny, y1);
		maxy = max(maxy, y2);
	}
	xenfb_refresh(info, 0, miny, (int)fb_info->var.xres, maxy - miny + 1);
}

int xenfb_setcolreg(unsigned regno, unsigned red, unsigned green, unsigned blue, unsigned, fb_info *info)
{
	if (regno >= info->cmap.len)
		return 1;
	// Scales 16 bits to width bits with rounding, mapping full to full: for width 8, 0xffff gives
	// 255 and 0x8000 gives 127.
	auto scale = [](unsigned val, unsigned width) { return ((val << width) + 0x7fff - val) >> 16; };
	switch (info->var.bits_per_pixel) {
	case 16:
	case 24:
	case 32:
		red = scale(red, info->var.red.length);
		green = scale(green, info->var.green.length);
		blue = scale(blue, info->var.blue.length);
		((u32 *)info->pseudo_palette)[regno] = (red << info->var.red.offset) |
						       (green << info->var.green.offset) |
						       (blue << info->var.blue.offset);
		break;
	}
	return 0;
}

void xenfb_fillrect(fb_info *p, const fb_fillrect *rect)
{
	// Draws first, so the pixels are in place when the backend hears of the rectangle; the blit
	// and copy hooks keep the same order.
	sys_fillrect(p, rect);
	xenfb_refresh((xenfb_info *)p->par, (int)rect->dx, (int)rect->dy, (int)rect->width, (int)rect->height);
}

void xenfb_imageblit(fb_info *p, const fb_image *image)
{
	sys_imageblit(p, image);
	xenfb_refresh((xenfb_info *)p->par, (int)image->dx, (int)image->dy, (int)image->width, (int)image->height);
}

void xenfb_copyarea(fb_info *p, const fb_copyarea *area)
{
	sys_copyarea(p, area);
	// Only the destination is reported, as the source area keeps its pixels unless the two
	// overlap.
	xenfb_refresh((xenfb_info *)p->par, (int)area->dx, (int)area->dy, (int)area->width, (int)area->height);
}

ssize_t xenfb_write(fb_info *p, const char __user *buf, size_t count, loff_t *ppos)
{
	auto *info = (xenfb_info *)p->par;
	ssize_t res = fb_sys_write(p, buf, count, ppos);
	// The byte range is not converted to a rectangle; the whole screen is refreshed, whatever the
	// write returned.
	xenfb_refresh(info, 0, 0, info->page->width, info->page->height);
	return res;
}

int xenfb_check_var(fb_var_screeninfo *var, fb_info *info)
{
	auto *xi = (xenfb_info *)info->par;
	xenfb_page *page = xi->page;
	// Without resize support only the configured mode passes, at the depth in the shared page.
	if (!xi->feature_resize) {
		if (var->xres == (u32)xenfb_video[KPARAM_WIDTH] && var->yres == (u32)xenfb_video[KPARAM_HEIGHT] &&
		    var->bits_per_pixel == page->depth)
			return 0;
		return -EINVAL;
	}
	// In 64 bits, so that a large resolution cannot wrap and slip under the memory limit.
	u64 required = (u64)var->xres * var->yres * var->bits_per_pixel / 8;
	// The line length stays as probe set it, so a narrower mode leaves unused space at the end of
	// each line and a wider one is refused.
	if (var->xres <= (u32)xenfb_video[KPARAM_WIDTH] && var->yres <= (u32)xenfb_video[KPARAM_HEIGHT] &&
	    var->bits_per_pixel == page->depth && var->xres <= page->line_length / (XENFB_DEPTH / 8) &&
	    required <= page->mem_length) {
		var->xres_virtual = var->xres;
		var->yres_virtual = var->yres;
		return 0;
	}
	return -EINVAL;
}

int xenfb_set_par(fb_info *info)
{
	auto *xi = (xenfb_info *)info->par;
	unsigned long flags;
	// Only records the new mode; the event leaves with the next xenfb_refresh. A second change
	// before that replaces the first, so only the latest is sent.
	spin_lock_irqsave(&xi->resize_lock, flags);
	xi->resize.type = XENFB_TYPE_RESIZE;
	xi->resize.width = (s32)info->var.xres;
	xi->resize.height = (s32)info->var.yres;
	xi->resize.stride = (s32)info->fix.line_length;
	xi->resize.depth = (s32)info->var.bits_per_pixel;
	xi->resize.offset = 0;
	xi->resize_dpy = 1;
	spin_unlock_irqrestore(&xi->resize_lock, flags);
	return 0;
}

irqreturn_t xenfb_event_handler(int, void *dev_id)
{
	auto *info = (xenfb_info *)dev_id;
	xenfb_page *page = info->page;
	if (page->in_cons != __atomic_load_n(&page->in_prod, __ATOMIC_ACQUIRE)) {
		// Nothing on the incoming ring means anything to us: take it all.
		__atomic_store_n(&page->in_cons, page->in_prod, __ATOMIC_RELEASE);
		// Tells the backend that its events were consumed.
		notify_remote_via_irq(info->irq);
	}
	// The backend freed ring space: send what piled up.
	xenfb_refresh(info, INT_MAX, INT_MAX, -INT_MAX, -INT_MAX);
	return IRQ_HANDLED;
}

}  // extern "C"

namespace {

const fb_ops xenfb_fb_ops = {
	.owner = THIS_MODULE,
	.fb_read = fb_sys_read,
	.fb_write = xenfb_write,
	.fb_check_var = xenfb_check_var,
	.fb_set_par = xenfb_set_par,
	.fb_setcolreg = xenfb_setcolreg,
	.fb_fillrect = xenfb_fillrect,
	.fb_copyarea = xenfb_copyarea,
	.fb_imageblit = xenfb_imageblit,
};

// The backend learns the page's layout from the protocol and that we send updates.
const xenbus_node_value xenfb_nodes[] = {{"protocol", "x86_32-abi"}, {"feature-update", "1"}};

int xenfb_connect_backend(xenbus_device *dev, xenfb_info *info)
{
	return xenbus_connect_page(dev, info->page, xenfb_event_handler, info, &info->irq, xenfb_nodes,
				   ARRAY_SIZE(xenfb_nodes));
}

// The first virtual terminal becomes the console of choice once there is a screen for it.
void xenfb_make_preferred_console(void)
{
	// A console chosen on the command line takes precedence.
	if (console_set_on_cmdline)
		return;
	console *c = nullptr;
	acquire_console_sem();
	for (c = console_drivers; c; c = c->next)
		if (!strcmp(c->name, "tty") && c->index == 0)
			break;
	release_console_sem();
	if (c) {
		// Taken out and registered again so that register_console sees the changed flags.
		unregister_console(c);
		c->flags &= ~CON_REPLAY;
		c->flags |= CON_PREFERRED;
		register_console(c);
	}
}

}  // namespace

extern "C" {

int xenfb_remove(xenbus_device *dev)
{
	auto *info = (xenfb_info *)dev_get_drvdata(&dev->dev);
	// Nothing to do if probe never attached its record or a removal has already cleared it.
	if (!info)
		return 0;
	// Comes first so that the event handler cannot run on memory freed below.
	xenfb_disconnect_backend(info);
	// Null until registration has succeeded; earlier probe failures release the fb_info themselves
	// and use this function for the rest.
	if (info->fb_info) {
		fb_deferred_io_cleanup(info->fb_info);
		unregister_framebuffer(info->fb_info);
		fb_dealloc_cmap(&info->fb_info->cmap);
		framebuffer_release(info->fb_info);
	}
	free_page((unsigned long)info->page);
	vfree(info->mfns);
	vfree(info->fb);
	dev_set_drvdata(&dev->dev, nullptr);
	kfree(info);
	return 0;
}

int xenfb_probe(xenbus_device *dev, const xenbus_device_id *)
{
	auto *info = (xenfb_info *)kzalloc(sizeof(xenfb_info), GFP_KERNEL);
	if (!info) {
		xenbus_dev_fatal(dev, -ENOMEM, "allocating info structure");
		return -ENOMEM;
	}
	int val;
	// A negative limit would wrap the size; it counts as none.
	if (xenbus_scanf(XBT_NIL, dev->otherend, "videoram", "%d", &val) == 1 && val >= 0 &&
	    val < xenfb_video[KPARAM_MEM])
		xenfb_video[KPARAM_MEM] = val;
	unsigned long fb_size = (unsigned long)xenfb_video[KPARAM_MEM] * 1024 * 1024;
	// At 4 bytes a pixel, 800x600 needs 1920000 bytes and fits 2 MiB, while 1024x768 needs 3145728
	// and falls back to the default resolution and size.
	if ((u64)xenfb_video[KPARAM_WIDTH] * xenfb_video[KPARAM_HEIGHT] * XENFB_DEPTH / 8 > fb_size) {
		xenfb_video[KPARAM_WIDTH] = XENFB_WIDTH;
		xenfb_video[KPARAM_HEIGHT] = XENFB_HEIGHT;
		fb_size = XENFB_DEFAULT_FB_LEN;
	}
	// Attached early because the failure paths call xenfb_remove, which finds the record here.
	dev_set_drvdata(&dev->dev, info);
	info->xbdev = dev;
	// Zero would pass for a bound interrupt in xenfb_disconnect_backend.
	info->irq = -1;
	xenfb_dirty_empty(info);
	spin_lock_init(&info->dirty_lock);
	spin_lock_init(&info->resize_lock);

	int ret = -ENOMEM;
	info->fb = (unsigned char *)vmalloc(fb_size);
	if (info->fb)
		memset(info->fb, 0, fb_size);
	// Rounded up so that a partly used last page is shared too.
	info->nr_pages = (int)((fb_size + PAGE_SIZE - 1) >> PAGE_SHIFT);
	info->mfns = (unsigned long *)vmalloc(sizeof(unsigned long) * info->nr_pages);
	info->page = (xenfb_page *)get_zeroed_page(GFP_KERNEL);
	fb_info *fb_info = nullptr;
	// The three allocations are checked together; if one failed, fb_info stays null and the branch
	// below cleans up.
	if (info->fb && info->mfns && info->page)
		fb_info = framebuffer_alloc(sizeof(u32) * XENFB_PALETTE_LEN, &dev->dev);
	if (!fb_info) {
		xenbus_dev_fatal(dev, ret, "allocating device memory");
		xenfb_remove(dev);
		return ret;
	}
	// The record's private space is the pseudo-palette; its owner pointer is ours.
	fb_info->pseudo_palette = fb_info->par;
	fb_info->par = info;
	fb_info->screen_base = info->fb;
	fb_info->fbops = &xenfb_fb_ops;
	fb_info->var.xres_virtual = fb_info->var.xres = (u32)xenfb_video[KPARAM_WIDTH];
	fb_info->var.yres_virtual = fb_info->var.yres = (u32)xenfb_video[KPARAM_HEIGHT];
	fb_info->var.bits_per_pixel = XENFB_DEPTH;
	fb_info->var.red = {16, 8, 0};
	fb_info->var.green = {8, 8, 0};
	fb_info->var.blue = {0, 8, 0};
	fb_info->var.activate = FB_ACTIVATE_NOW;
	fb_info->var.height = fb_info->var.width = (u32)-1;
	fb_info->var.vmode = FB_VMODE_NONINTERLACED;
	fb_info->fix.visual = FB_VISUAL_TRUECOLOR;
	fb_info->fix.line_length = fb_info->var.xres * XENFB_DEPTH / 8;
	// The pages are scattered, so there is no single physical start address to report.
	fb_info->fix.smem_start = 0;
	fb_info->fix.smem_len = (u32)fb_size;
	strcpy(fb_info->fix.id, "xen");
	fb_info->fix.type = FB_TYPE_PACKED_PIXELS;
	fb_info->fix.accel = FB_ACCEL_NONE;
	fb_info->flags = 0;
	// The map length equals the pseudo-palette's, which keeps the index check in xenfb_setcolreg
	// valid for both.
	if (fb_alloc_cmap(&fb_info->cmap, XENFB_PALETTE_LEN, 0) < 0) {
		framebuffer_release(fb_info);
		xenbus_dev_fatal(dev, ret, "fb_alloc_cmap");
		xenfb_remove(dev);
		return ret;
	}
	info->defio.delay = XENFB_DEFIO_DELAY;
	info->defio.deferred_io = xenfb_deferred_io;
	fb_info->fbdefio = &info->defio;
	fb_deferred_io_init(fb_info);

	// The directory, geometry and ring indexes must be ready before the backend is told of the
	// page.
	xenfb_init_shared_page(info, fb_info);
	ret = xenfb_connect_backend(dev, info);
	if (ret < 0) {
		fb_deferred_io_cleanup(fb_info);
		fb_dealloc_cmap(&fb_info->cmap);
		framebuffer_release(fb_info);
		xenfb_remove(dev);
		return ret;
	}
	ret = register_framebuffer(fb_info);
	if (ret) {
		fb_deferred_io_cleanup(fb_info);
		fb_dealloc_cmap(&fb_info->cmap);
		framebuffer_release(fb_info);
		xenbus_dev_fatal(dev, ret, "register_framebuffer");
		xenfb_remove(dev);
		return ret;
	}
	// From here on xenfb_remove also tears down the framebuffer, so this is set only after the
	// last step that can fail.
	info->fb_info = fb_info;
	xenfb_make_preferred_console();
	return 0;
}

int xenfb_resume(xenbus_device *dev)
{
	auto *info = (xenfb_info *)dev_get_drvdata(&dev->dev);
	// The old event channel and frame numbers do not survive a restore, so the directory is
	// rebuilt before connecting again. The pixels and the registered framebuffer stay.
	xenfb_disconnect_backend(info);
	xenfb_init_shared_page(info, info->fb_info);
	return xenfb_connect_backend(dev, info);
}

void xenfb_backend_changed(xenbus_device *dev, xenbus_state backend_state)
{
	auto *info = (xenfb_info *)dev_get_drvdata(&dev->dev);
	int val;
	switch (backend_state) {
	case XenbusStateInitWait:
		xenbus_switch_state(dev, XenbusStateConnected);
		break;
	case XenbusStateConnected:
		// The backend may pass InitWait before we see it.
		if (dev->state != XenbusStateConnected) {
			xenbus_switch_state(dev, XenbusStateConnected);
			break;
		}
		// A missing or unreadable key counts as no. update_wanted is only ever raised here,
		// whereas feature_resize follows the key each time.
		if (xenbus_scanf(XBT_NIL, info->xbdev->otherend, "request-update", "%d", &val) != 1)
			val = 0;
		if (val)
			info->update_wanted = 1;
		if (xenbus_scanf(XBT_NIL, dev->otherend, "feature-resize", "%d", &val) != 1)
			val = 0;
		info->feature_resize = val;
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

const xenbus_device_id xenfb_ids[] = {{"vfb"}, {""}};

xenbus_driver xenfb_driver = {
	.name = "vfb",
	.owner = THIS_MODULE,
	.ids = xenfb_ids,
	.probe = xenfb_probe,
	.otherend_changed = xenfb_backend_changed,
	.remove = xenfb_remove,
	.resume = xenfb_resume,
};

}  // namespace

extern "C" {

int xenfb_init(void)
{
	// Outside a Xen domain there is no backend to talk to.
	if (!xen_domain())
		return -ENODEV;
	return __xenbus_register_frontend(&xenfb_driver, THIS_MODULE, "xen_fbfront");
}

void xenfb_cleanup(void) { xenbus_unregister_driver(&xenfb_driver); }

}  // extern "C"

device_initcall(xenfb_init);
