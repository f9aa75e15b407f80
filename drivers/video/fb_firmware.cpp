// What the drivers of framebuffers a firmware left set up share: nominal timings for a mode
// they cannot change, and their platform driver registered with its one device.
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/platform_device.h>

#include "fb_internal.h"

extern "C" {

void fb_firmware_timings(fb_var_screeninfo *var)
{
	// No real timings are known: a pixel clock for about 100 frames a second, common margins.
	var->pixclock = var->xres && var->yres ? 10000000 / var->xres * 1000 / var->yres : 0;
	var->left_margin = (var->xres / 8) & 0xf8;
	var->hsync_len = (var->xres / 8) & 0xf8;
	var->right_margin = 32;
	var->upper_margin = 16;
	var->lower_margin = 4;
	var->vsync_len = 4;
	var->height = ~0u;
	var->width = ~0u;
	var->activate = FB_ACTIVATE_NOW;
	var->vmode = FB_VMODE_NONINTERLACED;
}

int fb_firmware_register(platform_driver *drv, const char *name, platform_device **devp)
{
	int ret = platform_driver_register(drv);
	if (ret)
		return ret;
	platform_device *dev = platform_device_alloc(name, 0);
	ret = dev ? platform_device_add(dev) : -ENOMEM;
	if (ret) {
		platform_device_put(dev);
		platform_driver_unregister(drv);
		dev = nullptr;
	}
	*devp = dev;
	return ret;
}

}  // extern "C"
