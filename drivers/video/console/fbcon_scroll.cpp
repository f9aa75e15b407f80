// Scrolling a console region on its framebuffer: by moving or redrawing the text, or by
// panning or wrapping the display over the virtual screen when the driver can, which moves
// no pixels at all for the rows that stay.
#include <quorv/console.h>
#include <quorv/console_struct.h>
#include <quorv/fb.h>
#include <quorv/kernel.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

#include "fbcon.h"

extern "C" {
int scrollback_phys_max;
int scrollback_max;
int scrollback_current;
}

namespace {

fbcon_ops *ops_of(fb_info *info) { return (fbcon_ops *)info->fbcon_par; }

u16 *row_cells(vc_data *vc, int row)
{
	return (u16 *)(vc->vc_origin + vc->vc_size_row * (unsigned)row);
}

void draw_cells(vc_data *vc, fb_info *info, fbcon_display *p, const u16 *s, int count, int y, int x)
{
	ops_of(info)->putcs(vc, info, s, count, real_y(p, y), x, get_color(vc, info, scr_readw(s), 1),
			    get_color(vc, info, scr_readw(s), 0));
}

// Rewrites rows [line, line + count) of the screen with rows [line + offset, ...): only the
// cells that change, in runs of one attribute; the console's buffer follows.
void fbcon_redraw(vc_data *vc, fb_info *info, fbcon_display *p, int line, int count, int offset)
{
	unsigned short *d = row_cells(vc, line);
	unsigned short *s = d + offset;
	while (count--) {
		unsigned short *start = s;
		unsigned short *le = s + vc->vc_cols;
		int x = 0;
		unsigned short attr = 1;
		do {
			unsigned short c = scr_readw(s);
			if (attr != (c & 0xff00)) {
				attr = c & 0xff00;
				if (s > start) {
					draw_cells(vc, info, p, start, (int)(s - start), line, x);
					x += (int)(s - start);
					start = s;
				}
			}
			if (c == scr_readw(d)) {
				if (s > start) {
					draw_cells(vc, info, p, start, (int)(s - start), line, x);
					x += (int)(s - start) + 1;
					start = s + 1;
				} else {
					x++;
					start++;
				}
			}
			scr_writew(c, d);
			console_conditional_schedule();
			s++;
			d++;
		} while (s < le);
		if (s > start)
			draw_cells(vc, info, p, start, (int)(s - start), line, x);
		console_conditional_schedule();
		if (offset > 0)
			line++;
		else {
			line--;
			// back over the row just done and the one before it
			s -= vc->vc_size_row;
			d -= vc->vc_size_row;
		}
	}
}

// As fbcon_redraw, but the runs of changed cells are copied on the screen from the row
// ycount rows away (positive: below), where that text is shown already.
void fbcon_redraw_blit(vc_data *vc, fb_info *info, fbcon_display *p, int line, int count, int ycount)
{
	int step = ycount > 0 ? 1 : -1;
	for (; count--; line += step) {
		u16 *d = row_cells(vc, line);
		const u16 *s = row_cells(vc, line + ycount);
		int start = 0, x = 0;
		for (; x < (int)vc->vc_cols; x++) {
			u16 c = scr_readw(s + x);
			if (c == scr_readw(d + x)) {
				if (x > start)
					fbcon_bmove_rows(vc, info, p, line + ycount, start, line, start, 1, x - start);
				start = x + 1;
			}
			scr_writew(c, d + x);
			console_conditional_schedule();
		}
		if (x > start)
			fbcon_bmove_rows(vc, info, p, line + ycount, start, line, start, 1, x - start);
		console_conditional_schedule();
	}
}

// Draws rows [from, from + count) of the console's buffer at screen rows [to, ...), whole
// rows in runs of one attribute; the buffer is left as it is.
void redraw_rows_at(vc_data *vc, fb_info *info, fbcon_display *p, int from, int count, int to)
{
	for (int r = 0; r < count; r++) {
		const u16 *s = row_cells(vc, from + r);
		int x = 0;
		while (x < (int)vc->vc_cols) {
			int n = 1;
			u16 attr = scr_readw(s + x) & 0xff00;
			while (x + n < (int)vc->vc_cols && (scr_readw(s + x + n) & 0xff00) == attr)
				n++;
			draw_cells(vc, info, p, s + x, n, to + r, x);
			x += n;
		}
		console_conditional_schedule();
	}
}

// The display starts at the first virtual row the console shows.
void show_yscroll(vc_data *vc, fb_info *info, fbcon_display *p, bool wrap)
{
	fbcon_ops *ops = ops_of(info);
	ops->var.xoffset = 0;
	ops->var.yoffset = (u32)p->yscroll * vc->vc_font.height;
	if (wrap)
		ops->var.vmode |= FB_VMODE_YWRAP;
	else
		ops->var.vmode &= ~FB_VMODE_YWRAP;
	ops->update_start(info);
}

// Rows scrolled off by panning or wrapping stay in the virtual screen for the view back.
void note_hidden_rows(int count)
{
	scrollback_max = clamp_t(int, scrollback_max + count, 0, scrollback_phys_max);
	scrollback_current = 0;
}

void ywrap_scroll(vc_data *vc, fb_info *info, fbcon_display *p, int count)
{
	p->yscroll = (short)((p->yscroll + count + p->vrows) % p->vrows);
	show_yscroll(vc, info, p, true);
	note_hidden_rows(count);
}

// Pans by count rows (negative: down); past either end of the virtual screen the visible
// rows are first copied to the other end. Returns whether they were.
bool ypan_scroll(vc_data *vc, fb_info *info, fbcon_display *p, int count, bool copy)
{
	int rows = (int)vc->vc_rows, room = p->vrows - rows;
	bool back = false;
	p->yscroll = (short)(p->yscroll + count);
	if (p->yscroll > room) {
		if (copy)
			ops_of(info)->bmove(vc, info, room, 0, 0, 0, rows, (int)vc->vc_cols);
		p->yscroll = (short)(p->yscroll - room);
		back = true;
	} else if (p->yscroll < 0) {
		if (copy)
			ops_of(info)->bmove(vc, info, 0, 0, room, 0, rows, (int)vc->vc_cols);
		p->yscroll = (short)(p->yscroll + room);
		back = true;
	}
	show_yscroll(vc, info, p, false);
	ops_of(info)->clear_margins(vc, info, 1);
	note_hidden_rows(count);
	return back;
}

void move_rows(vc_data *vc, fb_info *info, fbcon_display *p, int sy, int dy, int height)
{
	if (height > 0)
		fbcon_bmove_rows(vc, info, p, sy, 0, dy, 0, height, (int)vc->vc_cols);
}

void clear_rows(vc_data *vc, fb_info *info, fbcon_display *p, int y, int count)
{
	fbcon_clear_rows(vc, info, p, y, 0, count, (int)vc->vc_cols);
}

// Scrolling the whole display: when the region is the screen, or more than three quarters
// of it when the driver allows partial panning.
bool pan_whole(fb_info *info, vc_data *vc, int t, int b, int count)
{
	int rows = (int)vc->vc_rows;
	if (info->flags & FBINFO_PARTIAL_PAN_OK)
		return b - t - count > 3 * rows / 4;
	return t == 0 && b == rows;
}

}  // namespace

extern "C" {

void fbcon_clear_rows(vc_data *vc, fb_info *info, fbcon_display *p, int sy, int sx, int height,
		      int width)
{
	fbcon_ops *ops = ops_of(info);
	int y_break = p->vrows - p->yscroll;
	if (sy < y_break && sy + height - 1 >= y_break) {
		int b = y_break - sy;
		ops->clear(vc, info, real_y(p, sy), sx, b, width);
		ops->clear(vc, info, real_y(p, sy + b), sx, height - b, width);
	} else {
		ops->clear(vc, info, real_y(p, sy), sx, height, width);
	}
}

void fbcon_bmove_rows(vc_data *vc, fb_info *info, fbcon_display *p, int sy, int sx, int dy, int dx,
		      int height, int width)
{
	int y_break = p->vrows - p->yscroll;
	// A request across the wrap boundary goes as two, in the order that keeps the source.
	int cut_at = sy < y_break && sy + height > y_break ? y_break - sy
		     : dy < y_break && dy + height > y_break ? y_break - dy
							      : 0;
	if (cut_at) {
		if (dy < sy) {
			fbcon_bmove_rows(vc, info, p, sy, sx, dy, dx, cut_at, width);
			fbcon_bmove_rows(vc, info, p, sy + cut_at, sx, dy + cut_at, dx, height - cut_at, width);
		} else {
			fbcon_bmove_rows(vc, info, p, sy + cut_at, sx, dy + cut_at, dx, height - cut_at, width);
			fbcon_bmove_rows(vc, info, p, sy, sx, dy, dx, cut_at, width);
		}
		return;
	}
	ops_of(info)->bmove(vc, info, real_y(p, sy), sx, real_y(p, dy), dx, height, width);
}

int fbcon_scroll_rows(vc_data *vc, fb_info *info, fbcon_display *p, int t, int b, int dir, int count)
{
	int rows = (int)vc->vc_rows, moved = b - t - count;
	bool up = dir == SCROLL_UP;
	bool reads_fast = info->flags & FBINFO_READS_FAST;
	// Where the moved rows are and go, the rows that come in, and the rows outside the
	// region that a whole-display scroll has to put back.
	int from = up ? t + count : t, to = up ? t : t + count, fresh = up ? b - count : t;
	int delta = up ? count : -count;
	bool redraw = false;
	switch (p->scrollmode) {
	case SCROLL_MOVE:
		if (up)
			fbcon_redraw_blit(vc, info, p, t, moved, count);
		else
			fbcon_redraw_blit(vc, info, p, b - 1, moved, -count);
		clear_rows(vc, info, p, fresh, count);
		break;
	case SCROLL_WRAP_MOVE:
		if (moved > 3 * rows / 4) {
			if (up) {
				move_rows(vc, info, p, 0, count, t);
				ywrap_scroll(vc, info, p, delta);
				move_rows(vc, info, p, b - count, b, rows - b);
			} else {
				move_rows(vc, info, p, b, b - count, rows - b);
				ywrap_scroll(vc, info, p, delta);
				move_rows(vc, info, p, count, 0, t);
			}
		} else if (reads_fast) {
			move_rows(vc, info, p, from, to, moved);
		} else {
			redraw = true;
			break;
		}
		clear_rows(vc, info, p, fresh, count);
		return 0;
	case SCROLL_PAN_MOVE:
	case SCROLL_PAN_REDRAW: {
		bool by_move = p->scrollmode == SCROLL_PAN_MOVE;
		int room = 2 * (p->vrows - rows);
		bool fits = up ? p->yscroll + count <= room : p->yscroll - count >= -room;
		if (fits && pan_whole(info, vc, t, b, count)) {
			// The rows outside the region stay where they are on the screen.
			if (by_move) {
				if (up)
					move_rows(vc, info, p, 0, count, t);
				else
					move_rows(vc, info, p, b, b - count, rows - b);
			} else if (up) {
				redraw_rows_at(vc, info, p, 0, t, count);
			} else {
				redraw_rows_at(vc, info, p, b, rows - b, b - count);
			}
			bool back = ypan_scroll(vc, info, p, delta, by_move);
			if (back && !by_move) {
				// The display came back to the other end: all of it is drawn again.
				redraw_rows_at(vc, info, p, 0, t, 0);
				redraw_rows_at(vc, info, p, from, moved, to);
				redraw_rows_at(vc, info, p, b, rows - b, b);
			} else if (by_move) {
				if (up)
					move_rows(vc, info, p, b - count, b, rows - b);
				else
					move_rows(vc, info, p, count, 0, t);
			} else if (up) {
				redraw_rows_at(vc, info, p, b, rows - b, b);
			} else {
				redraw_rows_at(vc, info, p, 0, t, 0);
			}
		} else if (!by_move) {
			redraw_rows_at(vc, info, p, from, moved, to);
		} else if (reads_fast) {
			move_rows(vc, info, p, from, to, moved);
		} else {
			redraw = true;
			break;
		}
		clear_rows(vc, info, p, fresh, count);
		return 0;
	}
	default:
		redraw = true;
	}
	if (redraw) {
		if (up)
			fbcon_redraw(vc, info, p, t, moved, count * (int)vc->vc_cols);
		else
			fbcon_redraw(vc, info, p, b - 1, moved, -count * (int)vc->vc_cols);
		clear_rows(vc, info, p, fresh, count);
	}
	scr_memsetw(row_cells(vc, fresh), vc->vc_video_erase_char, vc->vc_size_row * (unsigned)count);
	return 1;
}

}  // extern "C"
