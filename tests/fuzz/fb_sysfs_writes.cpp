// Arbitrary writes to a framebuffer's `modes` (mode records) and `bl_curve` (sixteen lines of
// eight hex bytes) files: the first byte picks the file. A mode list is only ever replaced by
// modes the driver accepts, and the screen's own settings stay; a curve that is taken reads
// back as the same curve.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"
#include "sysfs_files_host.h"

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/idr.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <asm/page_types.h>

#include "../../drivers/video/fb_internal.h"

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

// A driver that takes resolutions up to the screen memory's and refuses the rest.
int small_check_var(fb_var_screeninfo *var, fb_info *)
{
	return var->xres > 64 || var->yres > 64 || var->xres_virtual > 64 ||
			       var->yres_virtual > 64
		       ? -22
		       : 0;
}

const fb_ops small_ops = {.owner = nullptr, .fb_check_var = small_check_var};

u8 memory[64 * 64];

void start_once()
{
	static bool started;
	if (started)
		return;
	started = true;
	current->ve_task_info.exec_env = &ve0;
	idr_init_cache();
	check(devices_init() == 0);
	check(classes_init() == 0);
	chrdev_init();
	check(fbmem_init() == 0);
}

fb_info *make(void)
{
	fb_info *info = framebuffer_alloc(0, nullptr);
	check(info != nullptr);
	info->fbops = &small_ops;
	info->screen_base = memory;
	info->fix.smem_len = sizeof(memory);
	info->fix.line_length = 64;
	info->fix.visual = FB_VISUAL_PSEUDOCOLOR;
	info->var.xres = info->var.xres_virtual = 64;
	info->var.yres = info->var.yres_virtual = 32;
	info->var.bits_per_pixel = 8;
	info->var.pixclock = 39721;
	check(fb_alloc_cmap(&info->cmap, 256, 0) == 0);
	check(register_framebuffer(info) == 0);
	return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 2048)
		return 0;
	start_once();
	fb_info *info = make();
	kobject *kobj = &info->dev->kobj;
	const uint8_t *text = data + 1;
	size_t count = size - 1;
	if (data[0] & 1) {
		fb_var_screeninfo before = info->var;
		host_sysfs_write(kobj, "modes", text, count);
		check(!list_empty(&info->modelist));
		check(!memcmp(&before, &info->var, sizeof(before)));
		std::string listed = host_sysfs_read(kobj, "modes");
		check(listed.size() < PAGE_SIZE);
	} else {
		info->bl_dev = (backlight_device *)info;  // any device
		long rc = host_sysfs_write(kobj, "bl_curve", text, count);
		check(rc == -EINVAL || rc == (long)count);
		if (rc > 0) {
			u8 curve[FB_BL_CURVE_LEN];
			memcpy(curve, info->bl_curve, sizeof(curve));
			std::string shown = host_sysfs_read(kobj, "bl_curve");
			check(host_sysfs_write(kobj, "bl_curve", shown.data(), shown.size()) ==
			      (long)shown.size());
			check(!memcmp(curve, info->bl_curve, sizeof(curve)));
		}
		info->bl_dev = nullptr;
	}
	check(unregister_framebuffer(info) == 0);
	fb_dealloc_cmap(&info->cmap);
	framebuffer_release(info);
	return 0;
}
