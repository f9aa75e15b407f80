// What the framebuffer console's files share: the per-console display, the per-framebuffer
// drawing state with its operations, and the attribute and colour helpers.
#pragma once

#include <quorv/console_struct.h>
#include <quorv/fb.h>
#include <quorv/timer.h>
#include <quorv/types.h>

// Scroll modes.
#define SCROLL_MOVE 1
#define SCROLL_PAN_MOVE 2
#define SCROLL_WRAP_MOVE 3
#define SCROLL_REDRAW 4
#define SCROLL_PAN_REDRAW 5

// Cursor request bit: the scroll-back view is being drawn, leave it where it is.
#define FBCON_CURSOR_SOFTBACK 8

// fbcon_ops flags
#define FBCON_FLAGS_INIT 1
#define FBCON_FLAGS_CURSOR_TIMER 2

// Attribute emulation on monochrome framebuffers.
#define FBCON_ATTRIBUTE_UNDERLINE 1
#define FBCON_ATTRIBUTE_REVERSE 2
#define FBCON_ATTRIBUTE_BOLD 4

// A user font's header words before its glyphs.
#define FNTREFCOUNT(fd) (((int *)(fd))[-1])
#define FNTSIZE(fd) (((int *)(fd))[-2])
#define FNTCHARCNT(fd) (((int *)(fd))[-3])
#define FNTSUM(fd) (((int *)(fd))[-4])
#define FONT_EXTRA_WORDS 4

extern "C" {

struct fbcon_display {
	const u8 *fontdata;
	int userfont;
	u16 scrollmode;
	u16 inverse;
	short yscroll;
	int vrows;
	int cursor_shape;
	int con_rotate;
	u32 xres_virtual, yres_virtual, height, width, bits_per_pixel, grayscale, nonstd,
		accel_flags, rotate;
	fb_bitfield red, green, blue, transp;
	const fb_videomode *mode;
};

struct fbcon_ops {
	void (*bmove)(vc_data *vc, fb_info *info, int sy, int sx, int dy, int dx, int height, int width);
	void (*clear)(vc_data *vc, fb_info *info, int sy, int sx, int height, int width);
	void (*putcs)(vc_data *vc, fb_info *info, const unsigned short *s, int count, int yy, int xx,
		      int fg, int bg);
	void (*clear_margins)(vc_data *vc, fb_info *info, int bottom_only);
	void (*cursor)(vc_data *vc, fb_info *info, int mode, int softback_lines, int fg, int bg);
	int (*update_start)(fb_info *info);
	int (*rotate_font)(fb_info *info, vc_data *vc);
	fb_var_screeninfo var;
	timer_list cursor_timer;
	fb_cursor cursor_state;
	fbcon_display *p;
	int currcon;
	int cursor_flash;
	int cursor_reset;
	int blank_state;
	int graphics;
	int flags;
	int rotate;
	int cur_rotate;
	char *cursor_data;
	u8 *fontbuffer;
	u8 *fontdata;
	u8 *cursor_src;
	u32 cursor_size;
	u32 fd_size;
};

extern fbcon_display fb_display[MAX_NR_CONSOLES];

// The operation sets (installed through the calls fb.h declares): upright pan, shared by the
// upright and tile sets, and the glyph rotation.
int bit_update_start(fb_info *info);
int fbcon_rotate_font(fb_info *info, vc_data *vc);

// The boot options ("fbcon="): the wished console map, the range of consoles, whether the
// console becomes the default driver, the first rotation and a font asked for by name.
#define FBCON_FONTNAME_LEN 40
extern s8 con2fb_map_boot[MAX_NR_CONSOLES];
extern int first_fb_vc, last_fb_vc;
extern int fbcon_is_default;
extern int initial_rotation;
extern char fontname[FBCON_FONTNAME_LEN];
int fb_console_setup(char *options);

// The scroll-back ring (fbcon_softback.cpp): its size in bytes ("fbcon=scrollback:") and the
// rows the foreground console's view is scrolled back.
extern int fbcon_softback_size;
extern int softback_lines;
void fbcon_softback_setup(void);
void fbcon_softback_free(void);
void fbcon_softback_fit(vc_data *vc);
bool fbcon_softback_on(void);
// Rows t .. t + count - 1 of the console are about to scroll off.
void fbcon_softback_note(vc_data *vc, int t, int count);
// Moves the view by delta rows (positive: towards newer text), redrawing what changes.
void fbcon_softback_scroll(vc_data *vc, int delta);
u16 *fbcon_screen_pos(vc_data *vc, int offset);
unsigned long fbcon_getxy(vc_data *vc, unsigned long pos, int *px, int *py);
u16 *fbcon_softback_next(vc_data *vc, u16 *p);
// The colour a cell is drawn in, as the framebuffer's depth can show it.
int get_color(vc_data *vc, fb_info *info, u16 c, int is_fg);
// Scrolling (fbcon_scroll.cpp): the rows the display can be scrolled back over the virtual
// screen, those it now can, and those it is; clears and block moves of console rows, split
// where the virtual screen wraps; and a region scrolled by count rows (direction SCROLL_UP
// or SCROLL_DOWN) in the display's scroll mode: 1 when the console's buffer was updated
// too, 0 when the caller still has to move it.
extern int scrollback_phys_max, scrollback_max, scrollback_current;
void fbcon_clear_rows(vc_data *vc, fb_info *info, fbcon_display *p, int sy, int sx, int height,
		      int width);
void fbcon_bmove_rows(vc_data *vc, fb_info *info, fbcon_display *p, int sy, int sx, int dy, int dx,
		      int height, int width);
int fbcon_scroll_rows(vc_data *vc, fb_info *info, fbcon_display *p, int t, int b, int dir, int count);
// Glyph rotation: dst receives the glyph src (width w, height h) turned.
void rotate_cw(const u8 *in, u8 *out, u32 width, u32 height);
void rotate_ud(const u8 *in, u8 *out, u32 width, u32 height);
void rotate_ccw(const u8 *in, u8 *out, u32 width, u32 height);
}

// Attributes of a cell (16 bits: glyph below, colours above).
inline int attr_fgcol(int shift, u16 c) { return (c >> shift) & 0x0f; }
inline int attr_bgcol(int shift, u16 c) { return (c >> (shift + 4)) & 0x0f; }
inline int attr_bold(int shift, u16 c) { return (c >> (shift + 1)) & 1; }
inline int attr_reverse(u16 c) { return (c >> 11) & 1; }
inline int attr_underline(int shift, u16 c) { return (c >> (shift + 2)) & 1; }
inline int attr_blink(int shift, u16 c) { return (c >> (shift + 7)) & 1; }
// The background of the erase character: its colour on colour consoles; on monochrome ones
// all ones of the widest colour field when its reverse bit differs from a mono01 visual.
inline int attr_bgcol_ec(vc_data *vc, fb_info *info)
{
	if (!vc)
		return 0;
	if (vc->vc_can_do_color)
		return attr_bgcol(vc->vc_hi_font_mask ? 9 : 8, vc->vc_video_erase_char);
	if (!info)
		return 0;
	u32 len = info->var.red.length;
	if (info->var.green.length > len)
		len = info->var.green.length;
	if (info->var.blue.length > len)
		len = info->var.blue.length;
	bool reversed = attr_reverse(vc->vc_video_erase_char) != 0;
	return reversed != (info->fix.visual == FB_VISUAL_MONO01) ? (int)((1u << len) - 1) : 0;
}

// The physical row of a console row, after the display's vertical scroll.
inline int real_y(const fbcon_display *p, int ypos)
{
	int rows = p->vrows;
	ypos += p->yscroll;
	return ypos < rows ? ypos : ypos - rows;
}

// For rotations 1 and 3 the screen's axes are exchanged.
inline u32 fbcon_swap_x(int rotate, u32 x, u32 y) { return (rotate & 1) ? y : x; }

#define FBCON_SWAP(i, r, v) (((i) == FB_ROTATE_UR || (i) == FB_ROTATE_UD) ? (r) : (v))

inline u32 fbcon_vxres(const fb_info *info, const fbcon_display *p)
{
	return ((p->scrollmode == SCROLL_PAN_MOVE || p->scrollmode == SCROLL_PAN_REDRAW ||
		 p->scrollmode == SCROLL_WRAP_MOVE) &&
		info->fix.xpanstep)
		       ? info->var.xres_virtual
		       : info->var.xres;
}

inline u32 fbcon_vyres(const fb_info *info, const fbcon_display *p)
{
	return (p->scrollmode == SCROLL_MOVE || p->scrollmode == SCROLL_REDRAW)
		       ? info->var.yres
		       : info->var.yres_virtual;
}
