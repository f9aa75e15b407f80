// The console fonts built in: their descriptions, lookup by name and the default choice (for
// the framebuffer console and drivers with consoles of their own).
#pragma once

#include <quorv/types.h>

#define VGA8x8_IDX 0
#define VGA8x16_IDX 1

extern "C" {
struct font_desc {
	int idx;
	const char *name;
	int width, height;
	const void *data;
	int pref;
};

extern const font_desc font_vga_8x8, font_vga_8x16;

// The font of that exact name, or null.
const font_desc *find_font(const char *name);
// The best built-in font for the resolution among the sizes the driver can blit (bit n - 1
// of the masks: size n).
const font_desc *get_default_font(int xres, int yres, u32 font_w, u32 font_h);
}
