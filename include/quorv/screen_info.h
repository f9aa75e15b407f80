// The boot screen information: what the loader found out about the display before the kernel
// ran (the first 64 bytes of the zero page, copied at start-up).
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

// orig_video_isVGA values besides 0 (no VGA) and 1 (VGA text).
#define VIDEO_TYPE_VLFB 0x23  // a linear framebuffer was set up: no text mode
#define VIDEO_TYPE_EFI 0x70

extern "C" {
struct screen_info {
	u8 orig_x;  // cursor at hand-over
	u8 orig_y;
	u16 ext_mem_k;  // memory above 1 MiB in KiB, the memory map's last resort
	u8 orig_video_mode;
	u8 orig_video_cols;
	u16 orig_video_ega_bx;  // low byte 0x10: no EGA BIOS answered (MDA or CGA)
	u8 orig_video_lines;
	u8 orig_video_isVGA;
	u16 orig_video_points;  // character cell height
	u16 lfb_width;
	u16 lfb_height;
	u16 lfb_depth;
	u32 lfb_base;
	u32 lfb_size;  // 64 KiB units
	u16 lfb_linelength;
	u8 red_size, red_pos, green_size, green_pos, blue_size, blue_pos, rsvd_size, rsvd_pos;
	u16 vesapm_seg;
	u16 vesapm_off;
	u16 pages;
	u32 capabilities;
	u8 _reserved[18];
} __attribute__((packed));
static_assert(sizeof(struct screen_info) == 64);

extern struct screen_info screen_info;
}
