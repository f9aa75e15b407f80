// Console text on a framebuffer: block moves, clears, runs of glyphs, margins, the cursor and
// panning, upright and in the three rotations (cells map to the physical screen turned by
// 90, 180 or 270 degrees); glyph rotation and the software cursor.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

#include "fbcon.h"

namespace {

// A block of cells on the physical screen.
struct pixel_rect {
	u32 x, y, w, h;
};

// The physical rectangle of n rows by m columns at (r, c), for rotation R.
template <int R> pixel_rect cell_rect(vc_data *vc, fb_info *info, int r, int c, int n, int m)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	u32 fw = vc->vc_font.width, fh = vc->vc_font.height;
	u32 vxres = fbcon_vxres(info, ops->p), vyres = fbcon_vyres(info, ops->p);
	switch (R) {
	case FB_ROTATE_CW:
		return {vxres - (u32)(r + n) * fh, (u32)c * fw, (u32)n * fh, (u32)m * fw};
	case FB_ROTATE_UD:
		return {vxres - (u32)(c + m) * fw, vyres - (u32)(r + n) * fh, (u32)m * fw, (u32)n * fh};
	case FB_ROTATE_CCW:
		return {(u32)r * fh, vyres - (u32)(c + m) * fw, (u32)n * fh, (u32)m * fw};
	default:
		return {(u32)c * fw, (u32)r * fh, (u32)m * fw, (u32)n * fh};
	}
}

template <int R>
void rot_bmove(vc_data *vc, fb_info *info, int sy, int sx, int dy, int dx, int height, int width)
{
	pixel_rect s = cell_rect<R>(vc, info, sy, sx, height, width);
	pixel_rect d = cell_rect<R>(vc, info, dy, dx, height, width);
	fb_copyarea area = {d.x, d.y, d.w, d.h, s.x, s.y};
	info->fbops->fb_copyarea(info, &area);
}

template <int R> void rot_clear(vc_data *vc, fb_info *info, int sy, int sx, int height, int width)
{
	pixel_rect r = cell_rect<R>(vc, info, sy, sx, height, width);
	fb_fillrect region = {r.x, r.y, r.w, r.h, (u32)attr_bgcol_ec(vc, info), ROP_COPY};
	info->fbops->fb_fillrect(info, &region);
}

// Monochrome consoles show bold, underline and reverse by changing the glyph (upright).
int get_attribute(fb_info *info, u16 c)
{
	if (fb_get_color_depth(&info->var, &info->fix) != 1)
		return 0;
	int attribute = 0;
	if (attr_underline(8, c))  // the bits the VT layer puts in monochrome cells
		attribute |= FBCON_ATTRIBUTE_UNDERLINE;
	if (attr_reverse(c))
		attribute |= FBCON_ATTRIBUTE_REVERSE;
	if (attr_bold(8, c))
		attribute |= FBCON_ATTRIBUTE_BOLD;
	return attribute;
}

void update_attr(u8 *dst, const u8 *src, int attribute, vc_data *vc)
{
	u32 width = (vc->vc_font.width + 7) / 8;
	u32 cellsize = width * vc->vc_font.height;
	u32 offset = vc->vc_font.height < 10 ? 1 : 2;
	u32 underline_start = cellsize - width * offset;
	for (u32 i = 0; i < cellsize; i++) {
		u8 c = src[i];
		if ((attribute & FBCON_ATTRIBUTE_UNDERLINE) && i >= underline_start)
			c = 0xff;
		if (attribute & FBCON_ATTRIBUTE_BOLD)
			c |= c >> 1;
		if (attribute & FBCON_ATTRIBUTE_REVERSE)
			c = (u8)~c;
		dst[i] = c;
	}
}

const u8 *upright_glyph(vc_data *vc, u16 c)
{
	u16 charmask = vc->vc_hi_font_mask ? 0x1ff : 0xff;
	u32 cellsize = ((vc->vc_font.width + 7) / 8) * vc->vc_font.height;
	return vc->vc_font.data + (c & charmask) * cellsize;
}

void rotate_glyph(int rotate, const u8 *in, u8 *out, u32 w, u32 h)
{
	switch (rotate) {
	case FB_ROTATE_CW:
		rotate_cw(in, out, w, h);
		break;
	case FB_ROTATE_UD:
		rotate_ud(in, out, w, h);
		break;
	case FB_ROTATE_CCW:
		rotate_ccw(in, out, w, h);
		break;
	default:
		memcpy(out, in, ((w + 7) / 8) * h);
	}
}

// Bytes of one glyph as rotation R draws it.
template <int R> u32 drawn_glyph_size(const vc_data *vc)
{
	u32 fw = vc->vc_font.width, fh = vc->vc_font.height;
	return (R == FB_ROTATE_UR || R == FB_ROTATE_UD) ? ((fw + 7) / 8) * fh : fw * ((fh + 7) / 8);
}

// The glyph of cell c as rotation R draws it: the font's own upright, the turned copy
// otherwise (null until it is prepared).
template <int R> const u8 *drawn_glyph(vc_data *vc, fb_info *info, u16 c)
{
	if (R == FB_ROTATE_UR)
		return upright_glyph(vc, c);
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!ops->fontbuffer)
		return nullptr;
	u16 charmask = vc->vc_hi_font_mask ? 0x1ff : 0xff;
	return ops->fontbuffer + (c & charmask) * drawn_glyph_size<R>(vc);
}

// Glyph runs upright: as many glyphs in one image as the staging buffer holds.
void bit_putcs(vc_data *vc, fb_info *info, const unsigned short *s, int count, int yy, int xx,
	       int fg, int bg)
{
	u32 width = (vc->vc_font.width + 7) / 8;
	u32 cellsize = width * vc->vc_font.height;
	u32 maxcnt = info->pixmap.size / cellsize;
	u32 scan_align = info->pixmap.scan_align - 1;
	u32 buf_align = info->pixmap.buf_align - 1;
	u32 mod = vc->vc_font.width % 8;
	int attribute = get_attribute(info, scr_readw(s));
	u8 *scratch = nullptr;
	if (attribute) {
		scratch = (u8 *)kmalloc(cellsize, GFP_ATOMIC);
		if (!scratch)
			return;
	}
	fb_image image = {};
	image.fg_color = (u32)fg;
	image.bg_color = (u32)bg;
	image.dx = (u32)xx * vc->vc_font.width;
	image.dy = (u32)yy * vc->vc_font.height;
	image.height = vc->vc_font.height;
	image.depth = 1;
	while (count) {
		u32 cnt = (u32)count > maxcnt ? maxcnt : (u32)count;
		image.width = vc->vc_font.width * cnt;
		u32 pitch = ((image.width + 7) >> 3) + scan_align;
		pitch &= ~scan_align;
		u32 size = (pitch * image.height + buf_align) & ~buf_align;
		u8 *dst = fb_get_buffer_offset(info, &info->pixmap, size);
		image.data = (const char *)dst;
		u32 shift_low = 0;
		for (u32 k = 0; k < cnt; k++) {
			const u8 *src = upright_glyph(vc, scr_readw(s++));
			if (attribute) {
				update_attr(scratch, src, attribute, vc);
				src = scratch;
			}
			if (!mod) {
				if (width == 1) {
					for (u32 i = 0; i < image.height; i++)
						dst[i * pitch] = src[i];
				} else {
					fb_pad_aligned_buffer(dst, pitch, (u8 *)src, width, image.height);
				}
				dst += width;
			} else {
				u32 shift_high = 8 - shift_low;
				fb_pad_unaligned_buffer(dst, pitch, (u8 *)src, width - 1, image.height,
							shift_high, shift_low, mod);
				shift_low += mod;
				dst += (shift_low >= 8) ? width : width - 1;
				shift_low &= 7;
			}
		}
		info->fbops->fb_imageblit(info, &image);
		image.dx += cnt * vc->vc_font.width;
		count -= (int)cnt;
	}
	kfree(scratch);
}

// Rotated runs: glyph by glyph from the turned font (turned here when attributes change it);
// nothing before the turned font exists.
template <int R>
void rot_putcs(vc_data *vc, fb_info *info, const unsigned short *s, int count, int yy, int xx,
	       int fg, int bg)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!ops->fontbuffer)
		return;
	u32 fw = vc->vc_font.width, fh = vc->vc_font.height;
	u32 upright_size = ((fw + 7) / 8) * fh;
	int attribute = get_attribute(info, scr_readw(s));
	u8 *scratch = nullptr;
	if (attribute) {
		scratch = (u8 *)kmalloc(upright_size + drawn_glyph_size<R>(vc), GFP_ATOMIC);
		if (!scratch)
			return;
	}
	for (int k = 0; k < count; k++) {
		u16 c = scr_readw(s++);
		const u8 *data = drawn_glyph<R>(vc, info, c);
		if (attribute) {
			update_attr(scratch, upright_glyph(vc, c), attribute, vc);
			rotate_glyph(R, scratch, scratch + upright_size, fw, fh);
			data = scratch + upright_size;
		}
		pixel_rect r = cell_rect<R>(vc, info, yy, xx + k, 1, 1);
		fb_image image = {};
		image.dx = r.x;
		image.dy = r.y;
		image.width = r.w;
		image.height = r.h;
		image.fg_color = (u32)fg;
		image.bg_color = (u32)bg;
		image.depth = 1;
		image.data = (const char *)data;
		info->fbops->fb_imageblit(info, &image);
	}
	kfree(scratch);
}

// The strips of the screen the text does not cover, along the edges that are the upright
// right and bottom edges.
template <int R> void rot_clear_margins(vc_data *vc, fb_info *info, int bottom_only)
{
	u32 fw = vc->vc_font.width, fh = vc->vc_font.height;
	u32 cw = vc->vc_cols * fw, ch = vc->vc_rows * fh;  // the text, upright
	u32 xres = info->var.xres, yres = info->var.yres;
	u32 xo = info->var.xoffset, yo = info->var.yoffset;
	fb_fillrect region = {};
	region.color = (u32)attr_bgcol_ec(vc, info);
	region.rop = ROP_COPY;
	auto fill = [&](u32 x, u32 y, u32 w, u32 h) {
		if (!w || !h)
			return;
		region.dx = x;
		region.dy = y;
		region.width = w;
		region.height = h;
		info->fbops->fb_fillrect(info, &region);
	};
	switch (R) {
	case FB_ROTATE_UR:
		if (!bottom_only && cw < xres)
			fill(xo + cw, 0, xres - cw, info->var.yres_virtual);
		if (ch < yres)
			fill(xo, yo + ch, cw, yres - ch);
		break;
	case FB_ROTATE_CW:  // unused rows at the left, unused columns below
		if (!bottom_only && ch < xres)
			fill(0, 0, xres - ch, yres);
		if (cw < yres)
			fill(xres - ch, cw, ch, yres - cw);
		break;
	case FB_ROTATE_UD:  // at the left and at the top
		if (!bottom_only && cw < xres)
			fill(0, 0, xres - cw, yres);
		if (ch < yres)
			fill(xres - cw, 0, cw, yres - ch);
		break;
	case FB_ROTATE_CCW:  // at the right and at the top
		if (!bottom_only && ch < xres)
			fill(ch, 0, xres - ch, yres);
		if (cw < yres)
			fill(0, 0, ch, yres - cw);
		break;
	}
}

template <int R> int rot_update_start(fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	u32 xo = ops->var.xoffset, yo = ops->var.yoffset;
	u32 vxres = fbcon_vxres(info, ops->p), vyres = fbcon_vyres(info, ops->p);
	switch (R) {
	case FB_ROTATE_CW:
		ops->var.xoffset = vxres - info->var.xres - yo;
		ops->var.yoffset = xo;
		break;
	case FB_ROTATE_UD: {
		ops->var.xoffset = vxres - info->var.xres - xo;
		int y = (int)vyres - (int)info->var.yres - (int)yo;
		ops->var.yoffset = (u32)(y < 0 ? y + (int)vyres : y);
		break;
	}
	case FB_ROTATE_CCW:
		ops->var.xoffset = yo;
		ops->var.yoffset = vyres - info->var.yres - xo;
		break;
	default:
		break;
	}
	int err = fb_pan_display(info, &ops->var);
	ops->var.xoffset = info->var.xoffset;
	ops->var.yoffset = info->var.yoffset;
	ops->var.vmode = info->var.vmode;
	return err;
}

// The cursor's share of the cell from the bottom, in rows, by its shape.
u32 cursor_rows(vc_data *vc)
{
	u32 h = vc->vc_font.height;
	switch (CURSOR_SHAPE(vc->vc_cursor_type)) {
	case CURSOR_NONE:
		return 0;
	case CURSOR_UNDERLINE:
		return h < 10 ? 1 : 2;
	case CURSOR_LOWER_THIRD:
		return h / 3;
	case CURSOR_LOWER_HALF:
		return h / 2;
	case CURSOR_TWO_THIRDS:
		return (h << 1) / 3;
	default:
		return h;
	}
}

// A new mask for the cursor's shape, turned like the glyphs; the old one is freed.
template <int R> const char *rebuild_cursor_mask(vc_data *vc, fbcon_ops *ops)
{
	u32 w = (vc->vc_font.width + 7) / 8;
	u32 upright_size = w * vc->vc_font.height;
	u32 size = drawn_glyph_size<R>(vc);
	u8 *mask = (u8 *)kmalloc(size + upright_size, GFP_ATOMIC);
	if (!mask)
		return nullptr;
	u8 *upright = R == FB_ROTATE_UR ? mask : mask + size;
	u32 rows = cursor_rows(vc);
	memset(upright, 0, upright_size - rows * w);
	memset(upright + upright_size - rows * w, 0xff, rows * w);
	if (R != FB_ROTATE_UR)
		rotate_glyph(R, upright, mask, vc->vc_font.width, vc->vc_font.height);
	kfree(ops->cursor_data);
	ops->cursor_data = (char *)mask;
	return ops->cursor_data;
}

// The cursor from the record kept of the last one: only what changed (or everything after a
// reset) is flagged for the driver.
template <int R>
void rot_cursor(vc_data *vc, fb_info *info, int mode, int softback_lines, int fg, int bg)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	fbcon_display *p = ops->p;
	fb_cursor &state = ops->cursor_state;
	int y = real_y(p, (int)vc->vc_y);
	if (softback_lines) {
		y += softback_lines;
		if (y >= (int)vc->vc_rows) {
			ops->cursor_flash = 0;
			return;
		}
	}
	u16 c = scr_readw((u16 *)vc->vc_pos);
	const u8 *src = drawn_glyph<R>(vc, info, c);
	if (!src)
		return;
	// Attributes emulated into a copy, never the same glyph as the last one drawn.
	u8 *emulated = nullptr;
	if (int attribute = get_attribute(info, c)) {
		u32 upright_size = ((vc->vc_font.width + 7) / 8) * vc->vc_font.height;
		emulated = (u8 *)kmalloc(upright_size + drawn_glyph_size<R>(vc), GFP_ATOMIC);
		if (!emulated)
			return;
		update_attr(emulated, upright_glyph(vc, c), attribute, vc);
		if (R != FB_ROTATE_UR)
			rotate_glyph(R, emulated, emulated + upright_size, vc->vc_font.width,
				     vc->vc_font.height);
		src = R == FB_ROTATE_UR ? emulated : emulated + upright_size;
	}

	fb_cursor cursor = {};
	int reset = ops->cursor_reset;
	if (emulated || state.image.data != (const char *)src || reset) {
		state.image.data = emulated ? nullptr : (const char *)src;
		cursor.set |= FB_CUR_SETIMAGE;
	}
	if (state.image.fg_color != (u32)fg || state.image.bg_color != (u32)bg || reset) {
		state.image.fg_color = (u32)fg;
		state.image.bg_color = (u32)bg;
		cursor.set |= FB_CUR_SETCMAP;
	}
	pixel_rect r = cell_rect<R>(vc, info, y, (int)vc->vc_x, 1, 1);
	if (state.image.dx != r.x || state.image.dy != r.y || reset) {
		state.image.dx = r.x;
		state.image.dy = r.y;
		cursor.set |= FB_CUR_SETPOS;
	}
	if (state.image.width != r.w || state.image.height != r.h || reset) {
		state.image.width = r.w;
		state.image.height = r.h;
		cursor.set |= FB_CUR_SETSIZE;
	}
	if (state.hot.x || state.hot.y || reset) {
		state.hot.x = state.hot.y = 0;
		cursor.set |= FB_CUR_SETHOT;
	}
	if ((cursor.set & FB_CUR_SETSIZE) || vc->vc_cursor_type != p->cursor_shape || !state.mask ||
	    reset) {
		state.mask = rebuild_cursor_mask<R>(vc, ops);
		if (!state.mask) {
			kfree(emulated);
			return;
		}
		p->cursor_shape = vc->vc_cursor_type;
		cursor.set |= FB_CUR_SETSHAPE;
	}
	state.enable = (mode != CURSOR_OP_ERASE && !(vc->vc_cursor_type & CURSOR_SOFTWARE)) ? 1 : 0;
	state.image.depth = 1;
	state.rop = ROP_XOR;

	cursor.enable = state.enable;
	cursor.rop = state.rop;
	cursor.mask = state.mask;
	cursor.hot = state.hot;
	cursor.image = state.image;
	cursor.image.data = (const char *)src;
	if (!info->fbops->fb_cursor || info->fbops->fb_cursor(info, &cursor))
		soft_cursor(info, &cursor);
	ops->cursor_reset = 0;
	kfree(emulated);
}

// The upright members under their own names; the tile set shares the pan.
void bit_bmove(vc_data *vc, fb_info *info, int sy, int sx, int dy, int dx, int height, int width)
{
	rot_bmove<FB_ROTATE_UR>(vc, info, sy, sx, dy, dx, height, width);
}

void bit_clear(vc_data *vc, fb_info *info, int sy, int sx, int height, int width)
{
	rot_clear<FB_ROTATE_UR>(vc, info, sy, sx, height, width);
}

void bit_clear_margins(vc_data *vc, fb_info *info, int bottom_only)
{
	rot_clear_margins<FB_ROTATE_UR>(vc, info, bottom_only);
}

void bit_cursor(vc_data *vc, fb_info *info, int mode, int softback_lines, int fg, int bg)
{
	rot_cursor<FB_ROTATE_UR>(vc, info, mode, softback_lines, fg, bg);
}

template <int R> void install_rotated(fbcon_ops *ops)
{
	ops->bmove = rot_bmove<R>;
	ops->clear = rot_clear<R>;
	ops->putcs = rot_putcs<R>;
	ops->clear_margins = rot_clear_margins<R>;
	ops->cursor = rot_cursor<R>;
	ops->update_start = rot_update_start<R>;
	ops->rotate_font = fbcon_rotate_font;
}

}  // namespace

extern "C" {

// The colour of a cell for drawing, as the framebuffer's depth can show it.
int get_color(vc_data *vc, fb_info *info, u16 c, int is_fg)
{
	int depth = fb_get_color_depth(&info->var, &info->fix);
	int color = 0;
	if (console_blanked) {
		unsigned short charmask = vc->vc_hi_font_mask ? 0x1ff : 0xff;
		c = vc->vc_video_erase_char & charmask;
	}
	if (depth != 1)
		color = is_fg ? attr_fgcol(vc->vc_hi_font_mask ? 9 : 8, c)
			      : attr_bgcol(vc->vc_hi_font_mask ? 9 : 8, c);
	switch (depth) {
	case 1: {
		u32 len = max(info->var.red.length, max(info->var.green.length, info->var.blue.length));
		int col = (int)((1u << len) - 1);
		int fg = (info->fix.visual != FB_VISUAL_MONO01) ? col : 0;
		int bg = (info->fix.visual != FB_VISUAL_MONO01) ? 0 : col;
		if (console_blanked)
			fg = bg;
		color = is_fg ? fg : bg;
		break;
	}
	case 2:
		switch (color) {
		case 0:
			color = 0;
			break;
		case 1: case 2: case 3: case 4: case 5: case 6:
			color = 2;
			break;
		case 7: case 8:
			color = 1;
			break;
		default:
			color = 3;
		}
		break;
	case 3:
		color &= 7;
		break;
	}
	return color;
}


int bit_update_start(fb_info *info)
{
	return rot_update_start<FB_ROTATE_UR>(info);
}

void fbcon_set_bitops(fbcon_ops *ops)
{
	ops->bmove = bit_bmove;
	ops->clear = bit_clear;
	ops->putcs = bit_putcs;
	ops->clear_margins = bit_clear_margins;
	ops->cursor = bit_cursor;
	ops->update_start = bit_update_start;
	ops->rotate_font = nullptr;
	if (ops->rotate)
		fbcon_set_rotate(ops);
}
EXPORT_SYMBOL(fbcon_set_bitops);

void fbcon_rotate_cw(fbcon_ops *ops)
{
	install_rotated<FB_ROTATE_CW>(ops);
}
EXPORT_SYMBOL(fbcon_rotate_cw);

void fbcon_rotate_ud(fbcon_ops *ops)
{
	install_rotated<FB_ROTATE_UD>(ops);
}
EXPORT_SYMBOL(fbcon_rotate_ud);

void fbcon_rotate_ccw(fbcon_ops *ops)
{
	install_rotated<FB_ROTATE_CCW>(ops);
}
EXPORT_SYMBOL(fbcon_rotate_ccw);

void fbcon_set_rotate(fbcon_ops *ops)
{
	if (ops->rotate == FB_ROTATE_CW)
		fbcon_rotate_cw(ops);
	else if (ops->rotate == FB_ROTATE_UD)
		fbcon_rotate_ud(ops);
	else if (ops->rotate == FB_ROTATE_CCW)
		fbcon_rotate_ccw(ops);
}
EXPORT_SYMBOL(fbcon_set_rotate);

// Turns the console's font for the framebuffer's rotation, unless that font is turned so
// already; the buffer grows as the glyphs need.
int fbcon_rotate_font(fb_info *info, vc_data *vc)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	const fbcon_display *p = ops->p;
	if (!vc->vc_font.data)
		return -EINVAL;
	if (vc->vc_font.data == ops->fontdata && ops->cur_rotate == p->con_rotate)
		return 0;
	u32 fw = vc->vc_font.width, fh = vc->vc_font.height;
	u32 s_cellsize = ((fw + 7) / 8) * fh;
	u32 d_cellsize = ops->rotate == FB_ROTATE_UD ? s_cellsize : fw * ((fh + 7) / 8);
	u32 len = p->userfont ? (u32)FNTCHARCNT(p->fontdata) : 256;
	u32 size = d_cellsize * len;
	if (ops->fd_size < size) {
		u8 *dst = (u8 *)kmalloc(size, GFP_KERNEL);
		if (!dst)
			return -ENOMEM;
		kfree(ops->fontbuffer);
		ops->fontbuffer = dst;
		ops->fd_size = size;
	}
	ops->fontdata = (u8 *)vc->vc_font.data;
	ops->cur_rotate = p->con_rotate;
	memset(ops->fontbuffer, 0, size);
	if (info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	for (u32 i = 0; i < len; i++)
		rotate_glyph(ops->rotate, vc->vc_font.data + i * s_cellsize,
			     ops->fontbuffer + i * d_cellsize, fw, fh);
	return 0;
}

int soft_cursor(fb_info *info, fb_cursor *cursor)
{
	if (info->state != FBINFO_STATE_RUNNING)
		return 0;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	u32 s_pitch = (cursor->image.width + 7) >> 3;
	u32 dsize = s_pitch * cursor->image.height;
	if (!ops || dsize + sizeof(fb_image) != ops->cursor_size) {
		if (!ops)
			return -ENOMEM;
		kfree(ops->cursor_src);
		ops->cursor_size = dsize + sizeof(fb_image);
		ops->cursor_src = (u8 *)kmalloc(ops->cursor_size, GFP_ATOMIC);
		if (!ops->cursor_src) {
			ops->cursor_size = 0;
			return -ENOMEM;
		}
	}
	fb_image *image = (fb_image *)(ops->cursor_src + dsize);
	*image = cursor->image;
	u8 *src = ops->cursor_src;
	const u8 *data = (const u8 *)cursor->image.data;
	const u8 *msk = (const u8 *)cursor->mask;
	if (cursor->enable) {
		for (u32 i = 0; i < dsize; i++)
			src[i] = cursor->rop == ROP_COPY ? (u8)(data[i] & msk[i]) : (u8)(data[i] ^ msk[i]);
	} else {
		memcpy(src, data, dsize);
	}
	u32 d_pitch = (s_pitch + info->pixmap.scan_align - 1) & ~(info->pixmap.scan_align - 1);
	u32 size = d_pitch * image->height + info->pixmap.buf_align - 1;
	size &= ~(info->pixmap.buf_align - 1);
	u8 *dst = fb_get_buffer_offset(info, &info->pixmap, size);
	fb_pad_aligned_buffer(dst, d_pitch, src, s_pitch, image->height);
	image->data = (const char *)dst;
	info->fbops->fb_imageblit(info, image);
	return 0;
}
EXPORT_SYMBOL(soft_cursor);
}
