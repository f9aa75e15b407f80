// A framebuffer's record and its class device's attributes under /sys/class/graphics/fbN:
// mode, mode list, depth, panning, rotation, blanking, suspend and the backlight curve.
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "fb_internal.h"

namespace {

#define BYTES_PER_LONG (BITS_PER_LONG / 8)
#define PADDING (BYTES_PER_LONG - (sizeof(fb_info) % BYTES_PER_LONG))

fb_info *attr_info(device *dev)
{
	return (fb_info *)dev_get_drvdata(dev);
}

// Apply a changed copy of the current var as a program's request.
int activate(fb_info *fb_info, fb_var_screeninfo *var)
{
	var->activate |= FB_ACTIVATE_FORCE;
	acquire_console_sem();
	fb_info->flags |= FBINFO_MISC_USEREVENT;
	int err = fb_set_var(fb_info, var);
	fb_info->flags &= ~FBINFO_MISC_USEREVENT;
	release_console_sem();
	return err;
}

ssize_t mode_string(char *buf, unsigned int offset, const fb_videomode *mode)
{
	char m = 'U';
	char v = 'p';
	if (mode->flag & FB_MODE_IS_STANDARD)
		m = 'S';
	else if (mode->flag & FB_MODE_IS_VESA)
		m = 'V';
	else if (mode->flag & FB_MODE_IS_DETAILED)
		m = 'D';
	if (mode->vmode & FB_VMODE_DOUBLE)
		v = 'd';
	else if (mode->vmode & FB_VMODE_INTERLACED)
		v = 'i';
	return snprintf(&buf[offset], PAGE_SIZE - offset, "%c:%dx%d%c-%d\n", m, mode->xres,
			mode->yres, v, mode->refresh);
}

ssize_t store_mode(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	char mstr[100];
	for (fb_modelist *modelist : list_entries(&fb_info->modelist, &fb_modelist::list)) {
		fb_videomode *mode = &modelist->mode;
		size_t i = (size_t)mode_string(mstr, 0, mode);
		if (strncmp(mstr, buf, max(count, i)) == 0) {
			fb_var_screeninfo var = fb_info->var;
			fb_videomode_to_var(&var, mode);
			int err = activate(fb_info, &var);
			if (err)
				return err;
			fb_info->mode = mode;
			return (ssize_t)count;
		}
	}
	return -EINVAL;
}

ssize_t show_mode(device *device, device_attribute *, char *buf)
{
	fb_info *fb_info = attr_info(device);
	if (!fb_info->mode)
		return 0;
	return mode_string(buf, 0, fb_info->mode);
}

ssize_t store_modes(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	if (count % sizeof(fb_videomode))
		return -EINVAL;
	int i = (int)(count / sizeof(fb_videomode));
	fb_videomode *modes = (fb_videomode *)kmalloc(count ?: 1, GFP_KERNEL);
	if (!modes)
		return -ENOMEM;
	memcpy(modes, buf, count);
	// A name written by a program points into its own memory: the records keep none.
	for (int k = 0; k < i; k++)
		modes[k].name = nullptr;

	LIST_HEAD(old_list);
	acquire_console_sem();
	list_splice_init(&fb_info->modelist, &old_list);
	int err = fb_videomode_to_modelist(modes, i, &fb_info->modelist);
	if (!err)
		err = fb_new_modelist(fb_info);
	if (err) {
		fb_destroy_modelist(&fb_info->modelist);
		list_splice_init(&old_list, &fb_info->modelist);
	} else {
		fb_destroy_modelist(&old_list);
		fb_info->mode = nullptr;
	}
	release_console_sem();
	kfree(modes);
	return 0;
}

ssize_t show_modes(device *device, device_attribute *, char *buf)
{
	fb_info *fb_info = attr_info(device);
	ssize_t i = 0;
	for (fb_modelist *modelist : list_entries(&fb_info->modelist, &fb_modelist::list)) {
		if (i >= (ssize_t)PAGE_SIZE - 1)
			break;
		i += mode_string(buf, (unsigned)i, &modelist->mode);
	}
	return min(i, (ssize_t)PAGE_SIZE - 1);
}

ssize_t store_bpp(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	fb_var_screeninfo var = fb_info->var;
	var.bits_per_pixel = (u32)simple_strtoul(buf, nullptr, 0);
	int err = activate(fb_info, &var);
	return err ? err : (ssize_t)count;
}

ssize_t show_bpp(device *device, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", attr_info(device)->var.bits_per_pixel);
}

ssize_t store_rotate(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	fb_var_screeninfo var = fb_info->var;
	var.rotate = (u32)simple_strtoul(buf, nullptr, 0);
	int err = activate(fb_info, &var);
	return err ? err : (ssize_t)count;
}

ssize_t show_rotate(device *device, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", attr_info(device)->var.rotate);
}

// "X,Y": two numbers with one character between them.
int parse_pair(const char *buf, u32 *x, u32 *y)
{
	char *last = nullptr;
	*x = (u32)simple_strtoul(buf, &last, 0);
	last++;
	if ((size_t)(last - buf) >= strlen(buf))
		return -EINVAL;
	*y = (u32)simple_strtoul(last, &last, 0);
	return 0;
}

ssize_t store_virtual(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	fb_var_screeninfo var = fb_info->var;
	if (parse_pair(buf, &var.xres_virtual, &var.yres_virtual))
		return -EINVAL;
	int err = activate(fb_info, &var);
	return err ? err : (ssize_t)count;
}

ssize_t show_virtual(device *device, device_attribute *, char *buf)
{
	fb_info *fb_info = attr_info(device);
	return snprintf(buf, PAGE_SIZE, "%d,%d\n", fb_info->var.xres_virtual,
			fb_info->var.yres_virtual);
}

ssize_t show_stride(device *device, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", attr_info(device)->fix.line_length);
}

ssize_t store_blank(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	acquire_console_sem();
	fb_info->flags |= FBINFO_MISC_USEREVENT;
	int err = fb_blank(fb_info, (int)simple_strtoul(buf, nullptr, 0));
	fb_info->flags &= ~FBINFO_MISC_USEREVENT;
	release_console_sem();
	return err < 0 ? err : (ssize_t)count;
}

ssize_t show_empty(device *, device_attribute *, char *)
{
	return 0;
}

ssize_t store_ignored(device *, device_attribute *, const char *, size_t)
{
	return 0;
}

ssize_t store_pan(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	fb_var_screeninfo var = fb_info->var;
	if (parse_pair(buf, &var.xoffset, &var.yoffset))
		return -EINVAL;
	acquire_console_sem();
	int err = fb_pan_display(fb_info, &var);
	release_console_sem();
	return err < 0 ? err : (ssize_t)count;
}

ssize_t show_pan(device *device, device_attribute *, char *buf)
{
	fb_info *fb_info = attr_info(device);
	return snprintf(buf, PAGE_SIZE, "%d,%d\n", fb_info->var.xoffset, fb_info->var.yoffset);
}

ssize_t show_name(device *device, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", attr_info(device)->fix.id);
}

ssize_t store_fbstate(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	u32 state = (u32)simple_strtoul(buf, nullptr, 0);
	acquire_console_sem();
	fb_set_suspend(fb_info, (int)state);
	release_console_sem();
	return (ssize_t)count;
}

ssize_t show_fbstate(device *device, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", attr_info(device)->state);
}

#define BL_CURVE_BYTES (FB_BL_CURVE_LEN * 3)

ssize_t store_bl_curve(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = attr_info(device);
	if (!fb_info || !fb_info->bl_dev)
		return -ENODEV;
	if (count != BL_CURVE_BYTES)
		return -EINVAL;
	u8 tmp_curve[FB_BL_CURVE_LEN];
	for (unsigned i = 0; i < FB_BL_CURVE_LEN / 8; ++i) {
		if (sscanf(&buf[i * 24], "%2hhx %2hhx %2hhx %2hhx %2hhx %2hhx %2hhx %2hhx\n",
			   &tmp_curve[i * 8 + 0], &tmp_curve[i * 8 + 1], &tmp_curve[i * 8 + 2],
			   &tmp_curve[i * 8 + 3], &tmp_curve[i * 8 + 4], &tmp_curve[i * 8 + 5],
			   &tmp_curve[i * 8 + 6], &tmp_curve[i * 8 + 7]) != 8)
			return -EINVAL;
	}
	mutex_lock(&fb_info->bl_curve_mutex);
	memcpy(fb_info->bl_curve, tmp_curve, sizeof(tmp_curve));
	mutex_unlock(&fb_info->bl_curve_mutex);
	return (ssize_t)count;
}

ssize_t show_bl_curve(device *device, device_attribute *, char *buf)
{
	fb_info *fb_info = attr_info(device);
	if (!fb_info || !fb_info->bl_dev)
		return -ENODEV;
	ssize_t len = 0;
	mutex_lock(&fb_info->bl_curve_mutex);
	for (unsigned i = 0; i < FB_BL_CURVE_LEN; i += 8) {
		const u8 *c = &fb_info->bl_curve[i];
		len += snprintf(&buf[len], PAGE_SIZE - (size_t)len,
				"%02x %02x %02x %02x %02x %02x %02x %02x\n", c[0], c[1], c[2], c[3],
				c[4], c[5], c[6], c[7]);
	}
	mutex_unlock(&fb_info->bl_curve_mutex);
	return len;
}

device_attribute device_attrs[] = {
	{{"bits_per_pixel", nullptr, 0644}, show_bpp, store_bpp},
	{{"blank", nullptr, 0644}, show_empty, store_blank},
	{{"console", nullptr, 0644}, show_empty, store_ignored},
	{{"cursor", nullptr, 0644}, show_empty, store_ignored},
	{{"mode", nullptr, 0644}, show_mode, store_mode},
	{{"modes", nullptr, 0644}, show_modes, store_modes},
	{{"pan", nullptr, 0644}, show_pan, store_pan},
	{{"virtual_size", nullptr, 0644}, show_virtual, store_virtual},
	{{"name", nullptr, 0444}, show_name, nullptr},
	{{"stride", nullptr, 0444}, show_stride, nullptr},
	{{"rotate", nullptr, 0644}, show_rotate, store_rotate},
	{{"state", nullptr, 0644}, show_fbstate, store_fbstate},
	{{"bl_curve", nullptr, 0644}, show_bl_curve, store_bl_curve},
};

}  // namespace

extern "C" {

fb_info *framebuffer_alloc(size_t size, device *dev)
{
	size_t fb_info_size = sizeof(fb_info);
	if (size)
		fb_info_size += PADDING;
	char *p = (char *)kzalloc(fb_info_size + size, GFP_KERNEL);
	if (!p)
		return nullptr;
	fb_info *info = (fb_info *)p;
	if (size)
		info->par = p + fb_info_size;
	info->device = dev;
	mutex_init(&info->bl_curve_mutex);
	return info;
}

void framebuffer_release(fb_info *info)
{
	kfree(info);
}

int fb_init_device(fb_info *fb_info)
{
	dev_set_drvdata(fb_info->dev, fb_info);
	fb_info->class_flag &= ~1;
	for (size_t i = 0; i < ARRAY_SIZE(device_attrs); i++) {
		if (device_create_file(fb_info->dev, &device_attrs[i])) {
			while (i--)
				device_remove_file(fb_info->dev, &device_attrs[i]);
			return 0;
		}
	}
	fb_info->class_flag |= 1;
	return 0;
}

void fb_cleanup_device(fb_info *fb_info)
{
	if (!(fb_info->class_flag & 1))
		return;
	for (size_t i = 0; i < ARRAY_SIZE(device_attrs); i++)
		device_remove_file(fb_info->dev, &device_attrs[i]);
	fb_info->class_flag &= ~1;
}

void fb_bl_default_curve(fb_info *fb_info, u8 off, u8 min, u8 max)
{
	mutex_lock(&fb_info->bl_curve_mutex);
	fb_info->bl_curve[0] = off;
	for (unsigned i = 1; i < 8; ++i)
		fb_info->bl_curve[i] = min;
	unsigned delta = (unsigned)(max - min);
	for (unsigned i = 0; i < 120; ++i)
		fb_info->bl_curve[8 + i] = (u8)(min + delta * (i + 1) / 120);
	mutex_unlock(&fb_info->bl_curve_mutex);
}
}
