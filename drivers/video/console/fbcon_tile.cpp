// Console text by tiles, for drivers that keep the glyphs themselves: the font is handed to the
// driver once, and every drawing request names cells and glyph indices instead of pixels.
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

#include "fbcon.h"

namespace {

void tile_bmove(vc_data *, fb_info *info, int sy, int sx, int dy, int dx, int height, int width)
{
	fb_tilearea area = {(u32)sx, (u32)sy, (u32)dx, (u32)dy, (u32)width, (u32)height};
	info->tileops->fb_tilecopy(info, &area);
}

void tile_clear(vc_data *vc, fb_info *info, int sy, int sx, int height, int width)
{
	int fgshift = vc->vc_hi_font_mask ? 9 : 8;
	u16 charmask = vc->vc_hi_font_mask ? 0x1ff : 0xff;
	u16 erase = vc->vc_video_erase_char;
	fb_tilerect rect = {};
	rect.sx = (u32)sx;
	rect.sy = (u32)sy;
	rect.width = (u32)width;
	rect.height = (u32)height;
	rect.index = erase & charmask;
	rect.fg = (u32)attr_fgcol(fgshift, erase);
	rect.bg = (u32)attr_bgcol(fgshift, erase);
	rect.rop = ROP_COPY;
	info->tileops->fb_tilefill(info, &rect);
}

// One row of glyph indices, written into the pixmap as 32-bit words; a row longer than the
// pixmap holds goes in pieces, as upright runs do.
void tile_putcs(vc_data *vc, fb_info *info, const unsigned short *s, int count, int yy, int xx,
		int fg, int bg)
{
	u16 charmask = vc->vc_hi_font_mask ? 0x1ff : 0xff;
	u32 maxcnt = info->pixmap.size / sizeof(u32);
	fb_tileblit blit = {};
	blit.sx = (u32)xx;
	blit.sy = (u32)yy;
	blit.height = 1;
	blit.fg = (u32)fg;
	blit.bg = (u32)bg;
	while (count > 0 && maxcnt) {
		u32 cnt = (u32)count > maxcnt ? maxcnt : (u32)count;
		u32 *indices = (u32 *)fb_get_buffer_offset(info, &info->pixmap, cnt * sizeof(u32));
		for (u32 i = 0; i < cnt; i++)
			indices[i] = scr_readw(s++) & charmask;
		blit.width = cnt;
		blit.length = cnt;
		blit.indices = indices;
		info->tileops->fb_tileblit(info, &blit);
		blit.sx += cnt;
		count -= (int)cnt;
	}
}

// The driver's glyphs cover the screen as it sees fit: no margins of ours.
void tile_clear_margins(vc_data *, fb_info *, int) {}

u32 tile_cursor_shape(int cursor_type)
{
	switch (CURSOR_SHAPE(cursor_type)) {
	case CURSOR_NONE:
		return FB_TILE_CURSOR_NONE;
	case CURSOR_UNDERLINE:
		return FB_TILE_CURSOR_UNDERLINE;
	case CURSOR_LOWER_THIRD:
		return FB_TILE_CURSOR_LOWER_THIRD;
	case CURSOR_LOWER_HALF:
		return FB_TILE_CURSOR_LOWER_HALF;
	case CURSOR_TWO_THIRDS:
		return FB_TILE_CURSOR_TWO_THIRDS;
	default:
		return FB_TILE_CURSOR_FULL;
	}
}

void tile_cursor(vc_data *vc, fb_info *info, int mode, int, int fg, int bg)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	fb_tilecursor cursor = {};
	cursor.sx = vc->vc_x;
	cursor.sy = (u32)real_y(ops->p, (int)vc->vc_y);
	// A cursor the console draws in software is never the driver's to show.
	cursor.mode = (mode == CURSOR_OP_ERASE || (vc->vc_cursor_type & CURSOR_SOFTWARE)) ? 0 : 1;
	cursor.shape = tile_cursor_shape(vc->vc_cursor_type);
	cursor.fg = (u32)fg;
	cursor.bg = (u32)bg;
	info->tileops->fb_tilecursor(info, &cursor);
}

}  // namespace

extern "C" {

void fbcon_set_tileops(vc_data *vc, fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	ops->bmove = tile_bmove;
	ops->clear = tile_clear;
	ops->putcs = tile_putcs;
	ops->clear_margins = tile_clear_margins;
	ops->cursor = tile_cursor;
	ops->update_start = bit_update_start;
	ops->rotate_font = nullptr;

	const fbcon_display *p = ops->p;
	if (!p || !p->fontdata)
		return;
	fb_tilemap map = {};
	map.width = vc->vc_font.width;
	map.height = vc->vc_font.height;
	map.depth = 1;
	map.length = p->userfont ? (u32)FNTCHARCNT(p->fontdata) : 256;
	map.data = p->fontdata;
	info->tileops->fb_settile(info, &map);
}
EXPORT_SYMBOL(fbcon_set_tileops);
}
