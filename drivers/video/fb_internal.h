// What the framebuffer core's files share: the class its devices are made in; and what the
// firmware framebuffers' drivers share.
#pragma once

#include <quorv/fb.h>

struct class_;
struct platform_device;
struct platform_driver;

extern "C" {
extern class_ *fb_class;
int fbmem_init(void);

// The nominal timings of a mode a firmware set: from its size, as no real ones are known.
void fb_firmware_timings(fb_var_screeninfo *var);
// The driver and its one device "name" (made in *devp); neither stays when either fails.
int fb_firmware_register(platform_driver *drv, const char *name, platform_device **devp);
}
