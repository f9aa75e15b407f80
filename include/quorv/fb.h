// Framebuffers: the record of a graphics framebuffer and what the platform tells about one.
#pragma once

extern "C" {
struct device;

// One per framebuffer; the framebuffer core fills in the rest.
struct fb_info {
	struct device *device;  // the parent device, null for none
};

// 1 if the framebuffer shows the display the firmware booted on, else 0.
int fb_is_primary_device(fb_info *info);
}
