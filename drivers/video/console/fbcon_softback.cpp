// The foreground console's software scroll-back: rows that scroll off the top are kept in a
// ring of whole rows, and the view can be moved back into them. A view scrolled back by n rows
// shows the newest n rows of the ring above the live screen's first rows - n.
#include <quorv/console.h>
#include <quorv/slab.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

#include "fbcon.h"

extern "C" {
int fbcon_softback_size = 32768;
unsigned long softback_buf, softback_end, softback_in, softback_top, softback_curr;
int softback_lines;
unsigned softback_row;
}

namespace {

// Rows a ring needs at least to be worth keeping.
#define SOFTBACK_MIN_ROWS 6

unsigned long ring_bytes(void) { return softback_end - softback_buf; }

// The ring position rows rows before pos.
unsigned long ring_back(unsigned long pos, int rows)
{
	unsigned long back = (unsigned long)rows * softback_row % ring_bytes();
	return pos - softback_buf >= back ? pos - back : pos + ring_bytes() - back;
}

int ring_rows_stored(void)
{
	unsigned long used = softback_in >= softback_top ? softback_in - softback_top
							 : softback_in + ring_bytes() - softback_top;
	return (int)(used / softback_row);
}

// The first cell of row y of the view scrolled back by lines rows.
u16 *view_row(vc_data *vc, int lines, int y)
{
	int k = y - lines;
	if (k >= 0)
		return (u16 *)(vc->vc_origin + (unsigned long)k * vc->vc_size_row);
	return (u16 *)ring_back(softback_in, -k);
}

// Draws the cells of one view row that differ from what the screen shows, in runs of one
// attribute.
void redraw_row(vc_data *vc, const u16 *shown, const u16 *want, int y)
{
	int cols = (int)vc->vc_cols;
	for (int x = 0; x < cols;) {
		if (scr_readw(shown + x) == scr_readw(want + x)) {
			x++;
			continue;
		}
		int start = x;
		u16 attr = scr_readw(want + x) & 0xff00;
		while (x < cols && scr_readw(shown + x) != scr_readw(want + x) &&
		       (scr_readw(want + x) & 0xff00) == attr)
			x++;
		vc->vc_sw->con_putcs(vc, want + start, x - start, y, start);
		console_conditional_schedule();
	}
}

// The console's rows no longer match the ring's: it starts over.
bool softback_matches(const vc_data *vc)
{
	if (softback_top && vc->vc_size_row != softback_row)
		fbcon_softback_fit((vc_data *)vc);
	return softback_top != 0;
}

// Whether pos is a cell of the ring that the scrolled-back view shows.
bool softback_holds(const vc_data *vc, unsigned long pos)
{
	return vc->vc_num == (unsigned)fg_console && softback_lines && softback_top &&
	       pos >= softback_buf && pos < softback_end;
}

}  // namespace

extern "C" {

void fbcon_softback_setup(void)
{
	if (fbcon_softback_size > 0 && !softback_buf) {
		softback_buf = (unsigned long)kmalloc((size_t)fbcon_softback_size, GFP_KERNEL);
		if (!softback_buf)
			fbcon_softback_size = 0;
	} else if (fbcon_softback_size <= 0 && softback_buf) {
		fbcon_softback_free();
	}
	softback_top = 0;
	softback_lines = 0;
}

void fbcon_softback_free(void)
{
	kfree((void *)softback_buf);
	softback_buf = softback_end = softback_in = softback_top = softback_curr = 0;
	softback_lines = 0;
}

// Sizes the ring for the console's rows and empties it: rows of another width cannot be
// shown, and positions past a smaller end would run off the buffer.
void fbcon_softback_fit(vc_data *vc)
{
	softback_lines = 0;
	softback_top = 0;
	unsigned row = vc->vc_cols * 2;
	if (!softback_buf || !row)
		return;
	int rows = fbcon_softback_size / (int)row;
	if (rows < SOFTBACK_MIN_ROWS)
		return;
	softback_row = row;
	softback_end = softback_buf + (unsigned long)rows * row;
	softback_in = softback_top = softback_curr = softback_buf;
}

void fbcon_softback_note(vc_data *vc, int t, int count)
{
	if (vc->vc_num != (unsigned)fg_console || !softback_matches(vc))
		return;
	const u16 *p = (const u16 *)(vc->vc_origin + (unsigned long)t * vc->vc_size_row);
	while (count-- > 0) {
		scr_memcpyw((u16 *)softback_in, p, softback_row);
		p += vc->vc_cols;
		softback_in += softback_row;
		if (softback_in == softback_end)
			softback_in = softback_buf;
		if (softback_in == softback_top) {
			softback_top += softback_row;
			if (softback_top == softback_end)
				softback_top = softback_buf;
		}
	}
	softback_curr = softback_in;
}

bool fbcon_softback_on(void) { return softback_top != 0; }

void fbcon_softback_scroll(vc_data *vc, int delta)
{
	if (!softback_matches(vc))
		return;
	int old = softback_lines;
	int lines = old - delta;
	int stored = ring_rows_stored();
	if (lines > stored)
		lines = stored;
	if (lines < 0)
		lines = 0;
	if (lines == old)
		return;
	for (int y = 0; y < (int)vc->vc_rows; y++)
		redraw_row(vc, view_row(vc, old, y), view_row(vc, lines, y), y);
	softback_lines = lines;
	softback_curr = lines ? ring_back(softback_in, lines) : softback_in;
}

u16 *fbcon_screen_pos(vc_data *vc, int offset)
{
	if (vc->vc_num != (unsigned)fg_console || !softback_lines || !softback_matches(vc))
		return (u16 *)(vc->vc_origin + offset);
	int line = offset / (int)vc->vc_size_row;
	if (line >= softback_lines)
		return (u16 *)(vc->vc_origin + offset - softback_lines * (int)vc->vc_size_row);
	unsigned long p = softback_curr + (unsigned long)offset;
	if (p >= softback_end)
		p -= ring_bytes();
	return (u16 *)p;
}

unsigned long fbcon_getxy(vc_data *vc, unsigned long pos, int *px, int *py)
{
	unsigned long ret;
	int x = 0, y = 0;
	int cols = (int)vc->vc_cols;
	if (pos >= vc->vc_origin && pos < vc->vc_scr_end) {
		int offset = (int)(pos - vc->vc_origin) / 2;
		x = offset % cols;
		y = offset / cols;
		if (vc->vc_num == (unsigned)fg_console)
			y += softback_lines;
		ret = pos + (unsigned long)(cols - x) * 2;
	} else if (softback_holds(vc, pos)) {
		unsigned long off = pos >= softback_curr ? pos - softback_curr
							 : pos + ring_bytes() - softback_curr;
		int offset = (int)off / 2;
		x = offset % cols;
		y = offset / cols;
		ret = pos + (unsigned long)(cols - x) * 2;
		if (ret == softback_end)
			ret = softback_buf;
		if (ret == softback_in)
			ret = vc->vc_origin;
	} else {
		ret = vc->vc_origin;
	}
	if (px)
		*px = x;
	if (py)
		*py = y;
	return ret;
}

// The cell after p on the view: a ring row runs on into the next, the newest into the live
// screen.
u16 *fbcon_softback_next(vc_data *vc, u16 *p)
{
	bool in_ring = softback_holds(vc, (unsigned long)p);
	p++;
	if (!in_ring)
		return p;
	if ((unsigned long)p == softback_end)
		p = (u16 *)softback_buf;
	if ((unsigned long)p == softback_in)
		p = (u16 *)vc->vc_origin;
	return p;
}

}  // extern "C"
