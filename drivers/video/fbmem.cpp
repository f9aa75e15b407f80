// The framebuffer registry and the screen operations every user goes through: registering and
// unregistering, setting the mode, panning, blanking, suspending and replacing the mode list,
// each announced on the framebuffer notifier chain.
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "fb_internal.h"

extern "C" {
// Tracks framebuffers in a fixed table, where a framebuffer's index is its node number, and
// carries out changes to them through the driver's fb_ops. A change the driver refuses leaves
// info->var as it was. Listeners on one notifier chain hear of the changes and can veto some, such
// as a removal or the deletion of a mode. Registering, unregistering, suspending and announcing a
// new mode list take the framebuffer's lock here; setting the mode, panning and blanking do not
// take it themselves.
fb_info *registered_fb[FB_MAX];
EXPORT_SYMBOL(registered_fb);
int num_registered_fb;
EXPORT_SYMBOL(num_registered_fb);
}

namespace {

BLOCKING_NOTIFIER_HEAD(fb_notifier_list);

// Announce an event for the framebuffer; the chain's answer.
int fb_notify(fb_info *info, unsigned long event, void *data)
{
	// Lives on the stack, so listeners must not keep it past the call.
	fb_event ev = {info, data};
	return fb_notifier_call_chain(event, &ev);
}

bool aperture_conflicts(const fb_info *old, const fb_info *gen)
{
	return old->aperture_base == gen->aperture_base ||
	       (old->aperture_base > gen->aperture_base &&
		old->aperture_base <= gen->aperture_base + gen->aperture_size);
}

// A real driver takes over the range a firmware framebuffer shows: the firmware one goes.
void remove_conflicting_framebuffers(fb_info *fb_info)
{
	for (int i = 0; i < FB_MAX; i++) {
		::fb_info *old = registered_fb[i];
		if (!old || !(old->flags & FBINFO_MISC_FIRMWARE) || !aperture_conflicts(old, fb_info))
			continue;
		printk(KERN_ERR "fb: conflicting fb hw usage %s vs %s - removing generic driver\n",
		       fb_info->fix.id, old->fix.id);
		unregister_framebuffer(old);
		break;
	}
}

// The listeners' needs for the new mode against what the driver can blit.
int fb_check_caps(fb_info *info, fb_var_screeninfo *var, bool all)
{
	fb_blit_caps caps = {}, fbcaps = {};
	caps.flags = all ? 1 : 0;
	fb_notify(info, FB_EVENT_GET_REQ, &caps);
	info->fbops->fb_get_caps(info, &fbcaps, var);
	// Wants every bit set that the listeners ask for; extra driver bits do not matter. Needing
	// 0x80 from a driver with 0xf0 leaves 0x70 & 0x80 = 0, which passes.
	if ((fbcaps.x ^ caps.x) & caps.x || (fbcaps.y ^ caps.y) & caps.y || fbcaps.len < caps.len)
		return -EINVAL;
	return 0;
}

int fb_delete_mode(fb_info *info, fb_var_screeninfo *var)
{
	fb_videomode mode1, mode2;
	fb_var_to_videomode(&mode1, var);
	fb_var_to_videomode(&mode2, &info->var);
	// The mode now in use is not deleted, and for other modes a listener may still refuse.
	if (fb_mode_is_equal(&mode1, &mode2))
		return -EINVAL;
	if (fb_notify(info, FB_EVENT_MODE_DELETE, &mode1))
		return -EINVAL;
	fb_delete_videomode(&mode1, &info->modelist);
	return 0;
}

// A step of 0 means the hardware cannot move that way, and it also must not reach the division.
bool pan_step_ok(u32 offset, u16 step)
{
	return step && offset % step == 0;
}

}  // namespace

extern "C" {

int fb_register_client(notifier_block *nb)
{
	return blocking_notifier_chain_register(&fb_notifier_list, nb);
}

int fb_unregister_client(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&fb_notifier_list, nb);
}

int fb_notifier_call_chain(unsigned long val, void *v)
{
	return blocking_notifier_call_chain(&fb_notifier_list, val, v);
}

// Returns 1 with the lock held, or 0 with it released when the fbops are gone, so a caller unlocks
// only after a nonzero result. The test is made under the lock.
int lock_fb_info(fb_info *info)
{
	mutex_lock(&info->lock);
	if (!info->fbops) {
		mutex_unlock(&info->lock);
		return 0;
	}
	return 1;
}

int register_framebuffer(fb_info *fb_info)
{
	if (num_registered_fb == FB_MAX)
		return -ENXIO;
	if (fb_info->flags & FBINFO_FOREIGN_ENDIAN) {
		printk(KERN_ERR "%s: enable CONFIG_FB_BIG_ENDIAN to support this framebuffer\n",
		       fb_info->fix.id);
		return -ENOSYS;
	}
	// Done before a slot is picked, so the new framebuffer can take the one the firmware
	// framebuffer leaves.
	remove_conflicting_framebuffers(fb_info);

	num_registered_fb++;
	int i;
	for (i = 0; i < FB_MAX; i++) {
		if (!registered_fb[i])
			break;
	}
	fb_info->node = i;
	mutex_init(&fb_info->lock);
	mutex_init(&fb_info->mm_lock);

	fb_info->dev = nullptr;
	if (fb_class) {
		device *dev = device_create(fb_class, fb_info->device, MKDEV(FB_MAJOR, (unsigned)i),
					    nullptr, "fb%d", i);
		if (IS_ERR(dev)) {
			printk(KERN_WARNING "Unable to create device for framebuffer %d; errno = %ld\n", i,
			       PTR_ERR(dev));
		} else {
			fb_info->dev = dev;
			fb_init_device(fb_info);
		}
	}

	if (!fb_info->pixmap.addr) {
		fb_info->pixmap.addr = (u8 *)kmalloc(FB_PIXMAP_SIZE, GFP_KERNEL);
		if (fb_info->pixmap.addr) {
			fb_info->pixmap.size = FB_PIXMAP_SIZE;
			fb_info->pixmap.buf_align = 1;
			fb_info->pixmap.scan_align = 1;
			fb_info->pixmap.access_align = 32;
			// Marks the buffer as allocated here, so that unregister_framebuffer frees it and
			// leaves a driver's own alone.
			fb_info->pixmap.flags = FB_PIXMAP_DEFAULT;
		}
	}
	fb_info->pixmap.offset = 0;
	if (!fb_info->pixmap.blit_x)
		fb_info->pixmap.blit_x = ~0u;
	if (!fb_info->pixmap.blit_y)
		fb_info->pixmap.blit_y = ~0u;

	if (!fb_info->modelist.prev || !fb_info->modelist.next)
		INIT_LIST_HEAD(&fb_info->modelist);
	fb_videomode mode;
	fb_var_to_videomode(&mode, &fb_info->var);
	fb_add_videomode(&mode, &fb_info->modelist);

	// Before the announcement, so that listeners can already find the framebuffer in the table.
	registered_fb[i] = fb_info;

	if (!lock_fb_info(fb_info))
		return -ENODEV;
	fb_notify(fb_info, FB_EVENT_FB_REGISTERED, nullptr);
	unlock_fb_info(fb_info);
	return 0;
}

int unregister_framebuffer(fb_info *fb_info)
{
	int i = fb_info->node;
	if (i < 0 || i >= FB_MAX || registered_fb[i] != fb_info)
		return -EINVAL;
	if (!lock_fb_info(fb_info))
		return -ENODEV;
	// Listeners let go first; a nonzero answer leaves the framebuffer registered, as nothing has
	// been torn down yet.
	int busy = fb_notify(fb_info, FB_EVENT_FB_UNBIND, nullptr);
	unlock_fb_info(fb_info);
	if (busy)
		return -EINVAL;

	if (fb_info->pixmap.addr && (fb_info->pixmap.flags & FB_PIXMAP_DEFAULT)) {
		kfree(fb_info->pixmap.addr);
		fb_info->pixmap.addr = nullptr;
	}
	fb_destroy_modelist(&fb_info->modelist);
	registered_fb[i] = nullptr;
	num_registered_fb--;
	fb_cleanup_device(fb_info);
	if (fb_info->dev)
		device_destroy(fb_class, MKDEV(FB_MAJOR, (unsigned)i));
	fb_info->dev = nullptr;
	fb_notify(fb_info, FB_EVENT_FB_UNREGISTERED, nullptr);
	// Last, so that nothing here touches fb_info after the driver's own teardown.
	if (fb_info->fbops && fb_info->fbops->fb_destroy)
		fb_info->fbops->fb_destroy(fb_info);
	return 0;
}

int fb_set_var(fb_info *info, fb_var_screeninfo *var)
{
	if (var->activate & FB_ACTIVATE_INV_MODE)
		return fb_delete_mode(info, var);

	if (!(var->activate & FB_ACTIVATE_FORCE) && !memcmp(&info->var, var, sizeof(*var)))
		return 0;
	// Without fb_check_var the mode is fixed, so the caller gets the current one back as success.
	if (!info->fbops->fb_check_var) {
		*var = info->var;
		return 0;
	}
	int ret = info->fbops->fb_check_var(var, info);
	if (ret)
		return ret;
	// A request that only tests stops here, with var as the driver adjusted it and info->var not
	// yet replaced.
	if ((var->activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_NOW)
		return 0;

	if (info->fbops->fb_get_caps) {
		ret = fb_check_caps(info, var, (var->activate & FB_ACTIVATE_ALL) != 0);
		if (ret)
			return ret;
	}

	fb_var_screeninfo old_var = info->var;
	// fb_set_par takes only info, so the new mode must be in place before the call and is put back
	// if it fails.
	info->var = *var;
	if (info->fbops->fb_set_par) {
		ret = info->fbops->fb_set_par(info);
		if (ret) {
			info->var = old_var;
			printk(KERN_WARNING "detected fb_set_par error, error code: %d\n", ret);
			return ret;
		}
	}

	fb_pan_display(info, &info->var);
	fb_set_cmap(&info->cmap, info);

	fb_videomode mode;
	fb_var_to_videomode(&mode, &info->var);
	if (!list_empty(&info->modelist)) {
		ret = fb_add_videomode(&mode, &info->modelist);
		if (ret)
			return ret;
	}

	if (info->flags & FBINFO_MISC_USEREVENT) {
		// Cleared before the call, so a listener that sets a mode in turn does not set off another
		// announcement.
		info->flags &= ~FBINFO_MISC_USEREVENT;
		unsigned long event =
			(var->activate & FB_ACTIVATE_ALL) ? FB_EVENT_MODE_CHANGE_ALL : FB_EVENT_MODE_CHANGE;
		fb_notify(info, event, &mode);
	}
	return 0;
}

int fb_pan_display(fb_info *info, fb_var_screeninfo *var)
{
	fb_fix_screeninfo *fix = &info->fix;
	u32 yres = info->var.yres;
	bool wrap = (var->vmode & FB_VMODE_YWRAP) != 0;

	if (var->yoffset > 0) {
		if (wrap) {
			if (!pan_step_ok(var->yoffset, fix->ywrapstep))
				return -EINVAL;
			// A wrapped view may run past the end, so the whole virtual height is open to the
			// offset. With 600 lines of 1200, yoffset goes up to 600 without wrap and 1200 with
			// it.
			yres = 0;
		} else if (!pan_step_ok(var->yoffset, fix->ypanstep)) {
			return -EINVAL;
		}
	}
	if (var->xoffset > 0 && !pan_step_ok(var->xoffset, fix->xpanstep))
		return -EINVAL;

	// The sizes are compared before they are subtracted, as the unsigned differences would wrap.
	if (!info->fbops->fb_pan_display || info->var.yres_virtual < yres ||
	    var->yoffset > info->var.yres_virtual - yres || info->var.xres_virtual < info->var.xres ||
	    var->xoffset > info->var.xres_virtual - info->var.xres)
		return -EINVAL;

	int err = info->fbops->fb_pan_display(var, info);
	if (err)
		return err;
	info->var.xoffset = var->xoffset;
	info->var.yoffset = var->yoffset;
	if (wrap)
		info->var.vmode |= FB_VMODE_YWRAP;
	else
		info->var.vmode &= ~FB_VMODE_YWRAP;
	return 0;
}

int fb_blank(fb_info *info, int blank)
{
	if (blank > FB_BLANK_POWERDOWN)
		blank = FB_BLANK_POWERDOWN;
	if (!info->fbops->fb_blank)
		return -EINVAL;
	int ret = info->fbops->fb_blank(blank, info);
	if (!ret)
		fb_notify(info, FB_EVENT_BLANK, &blank);
	return ret;
}

void fb_set_suspend(fb_info *info, int state)
{
	if (!lock_fb_info(info))
		return;
	// Listeners are told before the running state is left and after it is back, so in both
	// directions they run while reads and writes are still allowed.
	if (state) {
		fb_notify(info, FB_EVENT_SUSPEND, nullptr);
		info->state = FBINFO_STATE_SUSPENDED;
	} else {
		info->state = FBINFO_STATE_RUNNING;
		fb_notify(info, FB_EVENT_RESUME, nullptr);
	}
	unlock_fb_info(info);
}

int fb_new_modelist(fb_info *info)
{
	list_head *pos, *n;
	list_for_each_safe(pos, n, &info->modelist) {
		fb_modelist *modelist = list_entry(pos, fb_modelist, list);
		fb_var_screeninfo var = info->var;
		fb_videomode_to_var(&var, &modelist->mode);
		var.activate = FB_ACTIVATE_TEST;
		fb_var_screeninfo tried = var;
		int err = fb_set_var(info, &var);
		fb_videomode mode;
		fb_var_to_videomode(&mode, &var);
		// A mode stays only if the driver took it without changing anything; fb_set_var writes any
		// adjustment into var.
		if (err || !fb_mode_is_equal(&modelist->mode, &mode) ||
		    memcmp(&tried, &var, sizeof(var))) {
			list_del(pos);
			kfree(modelist);
		}
	}
	if (list_empty(&info->modelist))
		return 1;
	if (!lock_fb_info(info))
		return -ENODEV;
	int err = fb_notify(info, FB_EVENT_NEW_MODELIST, nullptr);
	unlock_fb_info(info);
	return err;
}
}
