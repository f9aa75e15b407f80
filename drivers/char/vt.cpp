// The virtual console core: the consoles' records and screen buffers, the screen primitives
// the escape machine and the kernel console draw with, cursor, attributes, palette, resizing,
// redraw, and start-up on the boot display driver. Everything that touches a screen runs
// under the console semaphore.
#include <quorv/bug.h>
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/kbd_kern.h>
#include <quorv/notifier.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/timer.h>
#include <quorv/tty_flip.h>
#include <quorv/uaccess.h>
#include <quorv/vt_kern.h>
#include <quorv/workqueue.h>

#include <quorv/vt_buffer.h>

#include "vt_internal.h"

extern "C" {
// Slot i holds console i's record in d, null while the console is unallocated. Indices start at 0,
// while messages and device numbers count from 1.
vc vc_cons[MAX_NR_CONSOLES];
class_ *vtconsole_class;
const consw *conswitchp;
int fg_console;
int last_console;
// Console asked for by set_console and not yet acted on; -1 means no switch is pending.
// console_callback consumes it.
int want_console = -1;
int do_poke_blanked_console;
// Requests left here are carried out in console_callback under the console semaphore, which clears
// each one after reading it.
int scrollback_delta;
// Zero while the screen is lit, otherwise the number of the blanked console plus one, so that
// console 0 can also be recorded as blanked.
int console_blanked;
// Console that takes kernel messages, counted from 1; 0 sends them to the foreground console.
int kmsg_redirect;
int vt_dont_switch;
int disable_vt_switch;
// Seconds without activity before blanking; 0 turns the timer off. It is multiplied by HZ where a
// timer is set, unlike vesa_off_interval, which is already in ticks.
int blankinterval = 600;
int vesa_blank_mode;
int vesa_off_interval;
int (*console_blank_hook)(int);
int default_utf8 = 1;
// Handed to the driver's con_set_palette. Each entry is its index with bits 0 and 2 exchanged and
// bit 3 kept: 1 becomes 4, 3 becomes 6, 12 becomes 9.
unsigned char color_table[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// These three tables are read in parallel: colour i is (red[i], grn[i], blu[i]), so colour 3 is
// 170, 85, 0. New and reset consoles copy them into their own palette.
int default_red[16] = {0, 170, 0, 170, 0, 170, 0, 170, 85, 255, 85, 255, 85, 255, 85, 255};
int default_grn[16] = {0, 0, 170, 85, 0, 0, 170, 170, 85, 85, 255, 255, 85, 85, 255, 255};
int default_blu[16] = {0, 0, 0, 0, 170, 170, 170, 170, 85, 85, 85, 85, 255, 255, 255, 255};
const consw *con_driver_map[MAX_NR_CONSOLES];

// Checks the locking rule at the entry of screen functions. An oops is exempt, since its text must
// get out even when the semaphore cannot be had.
void warn_console_unlocked(void)
{
	if (!is_console_locked() && !oops_in_progress)
		WARN_ON(1);
}
}

namespace {

int default_underline_color = 3;
int default_italic_color = 2;
// Shared by the consoles that visual_init sets up: their vc_display_fg points here, so one
// assignment changes which of them is shown.
vc_data *master_display_fg;
// Stays 0 until start-up has built the first console, which makes vt_console_print drop output
// before there is a buffer to write to.
int printable;
enum { blank_off, blank_normal_wait, blank_vesa_wait };
// The blanking step due next: none, the ordinary blank after idling, or the later powerdown.
// do_blank_screen ignores an ordinary request unless blank_normal_wait is set.
int blank_state;
int blank_timer_expired;
// Set by an explicit blank request so that poke_blanked_console leaves the screen dark;
// do_unblank_screen clears it.
int ignore_poke;
timer_list console_timer;
// The cell hidden beneath the software cursor, or -1 when none is drawn. There is one slot for the
// whole system, so the cursor must be removed before vc_pos moves or another console is shown.
int softcursor_original = -1;

ATOMIC_NOTIFIER_HEAD(vt_notifier_list);
DEFINE_SPINLOCK(printing_lock);


// Turns a byte offset into a cell address. With viewed set, the offset counts from what the
// display currently shows, which can differ from vc_origin while scrolled back; a driver with its
// own layout supplies the address itself.
u16 *screenpos(vc_data *vc, int offset, int viewed)
{
	if (!viewed)
		return (u16 *)(vc->vc_origin + offset);
	if (!vc->vc_sw->con_screen_pos)
		return (u16 *)(vc->vc_visible_origin + offset);
	return vc->vc_sw->con_screen_pos(vc, offset);
}

// Guards calls that draw. When it is false the screen buffer is still updated, and a later redraw
// brings the change to the display.
bool can_draw(vc_data *vc) { return con_is_visible(vc) && !console_blanked; }

// Draws the cursor by changing the attribute of the cell at vc_pos. It does nothing if a cursor is
// already drawn, because saving a second time would store the altered cell as the original.
void add_softcursor(vc_data *vc)
{
	u16 *pos = (u16 *)vc->vc_pos;
	int i = scr_readw(pos);
	u32 type = vc->vc_cursor_type;
	if (!(type & CURSOR_SOFTWARE) || softcursor_original != -1)
		return;
	softcursor_original = i;
	// Bits 16 to 23 of the cursor type are set in the attribute, then bits 8 to 15 are toggled.
	// The glyph byte is not touched.
	i |= (int)((type >> 16) & 0xff) << 8;
	i ^= (int)((type >> 8) & 0xff) << 8;
	// If the background came out unchanged the cursor would not stand out, so the background is
	// flipped; the next test flips the foreground when it equals the background and would hide the
	// glyph.
	if ((type & CURSOR_ALWAYS_BG) && (softcursor_original & 0x7000) == (i & 0x7000))
		i ^= 0x7000;
	if ((type & CURSOR_INVERT_FG_BG) && (i & 0x0700) == ((i & 0x7000) >> 4))
		i ^= 0x0700;
	scr_writew((u16)i, pos);
	if (con_is_visible(vc))
		vc->vc_sw->con_putc(vc, i, (int)vc->vc_y, (int)vc->vc_x);
}

// Rows [from, to) of the screen get the erase cell.
void clear_rows(vc_data *vc, unsigned from, unsigned to)
{
	// An empty range must be skipped: the byte count is unsigned and would become huge if to were
	// below from.
	if (to > from)
		scr_memsetw((u16 *)(vc->vc_origin + vc->vc_size_row * from), vc->vc_video_erase_char,
			    vc->vc_size_row * (to - from));
}

}  // namespace

// Gives the whole buffer the erase cell's attribute while keeping the glyphs. With a 0x100 font
// mask keep is 0x1ff, so the ninth glyph bit survives along with the low byte.
extern "C" void replace_attributes(vc_data *vc)
{
	u16 *p = (u16 *)vc->vc_origin;
	u16 keep = (u16)(0xff | vc->vc_hi_font_mask);
	for (unsigned n = vc->vc_screenbuf_size / 2; n--; p++)
		scr_writew((u16)((scr_readw(p) & keep) | (vc->vc_video_erase_char & ~keep)), p);
}

namespace {

// Process-context half of the console: key handlers and timers leave requests in variables and
// schedule this work. A switch comes first, so the poke, scroll and blank steps that follow act on
// the new foreground console.
void console_callback(work_struct *)
{
	acquire_console_sem();
	if (want_console >= 0) {
		// A request for the console already shown, or for one deallocated since the request was
		// made, is dropped.
		if (want_console != fg_console && vc_cons_allocated((unsigned)want_console)) {
			hide_cursor(vc_cons[fg_console].d);
			change_console(vc_cons[want_console].d);
		}
		want_console = -1;
	}
	if (do_poke_blanked_console) {  // a key was pressed
		do_poke_blanked_console = 0;
		poke_blanked_console();
	}
	if (scrollback_delta) {
		vc_data *vc = vc_cons[fg_console].d;
		// The selection marks positions on the screen, so it is cleared before the contents move
		// beneath it.
		clear_selection();
		// Outside text mode, or without driver support, the accumulated lines are discarded rather
		// than kept for later.
		if (vc->vc_mode == KDMODE_TEXT && vc->vc_sw->con_scrolldelta)
			vc->vc_sw->con_scrolldelta(vc, scrollback_delta);
		scrollback_delta = 0;
	}
	if (blank_timer_expired) {
		do_blank_screen(0);
		blank_timer_expired = 0;
	}
	vt_notify(VTN_UPDATE, vc_cons[fg_console].d, 0);
	release_console_sem();
}

// Initialised statically, with its list entry pointing at itself, so it can be scheduled without a
// run-time INIT_WORK.
work_struct console_work = {0, LIST_HEAD_INIT(console_work.entry), console_callback};

void vt_console_print(console *co, const char *b, unsigned count);
tty_driver *vt_console_device(console *co, int *index);

console vt_console_driver = {
	.name = "tty",
	.write = vt_console_print,
	.device = vt_console_device,
	.unblank = unblank_screen,
	.flags = CON_REPLAY,
	.index = -1,
};

}  // namespace

extern "C" {

void vt_notify(unsigned long event, vc_data *vc, unsigned int c)
{
	vt_notifier_param param = {vc, c};
	atomic_notifier_call_chain(&vt_notifier_list, event, &param);
}

// Lets a notifier swallow a character before it is written: nonzero when the chain ended with
// NOTIFY_STOP.
int vt_prewrite_stopped(vc_data *vc, unsigned int c)
{
	vt_notifier_param param = {vc, c};
	return atomic_notifier_call_chain(&vt_notifier_list, VTN_PREWRITE, &param) == NOTIFY_STOP;
}

int register_vt_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&vt_notifier_list, nb);
}

int unregister_vt_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&vt_notifier_list, nb);
}

// The unsigned parameter makes a negative number fail the range test, so callers can pass
// kmsg_redirect - 1 or a console number without checking for below zero.
int vc_cons_allocated(unsigned int i) { return i < MAX_NR_CONSOLES && vc_cons[i].d; }

// Packs the text properties into one attribute byte. A driver's own builder wins; a mono display
// gets flag bits; otherwise colour is foreground in the low nibble and background in the high one.
u8 build_attr(vc_data *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic)
{
	if (vc->vc_sw->con_build_attr)
		return vc->vc_sw->con_build_attr(vc, color, intensity, blink, underline, reverse, italic);
	if (!vc->vc_can_do_color)
		return (u8)(intensity | italic << 1 | underline << 2 | reverse << 3 | blink << 7);
	u8 a = color;
	// The low nibble can stand for one property at a time, so italic takes precedence over
	// underline, and underline over half intensity (0).
	if (italic)
		a = (u8)((a & 0xf0) | vc->vc_itcolor);
	else if (underline)
		a = (u8)((a & 0xf0) | vc->vc_ulcolor);
	else if (intensity == 0)
		a = (u8)((a & 0xf0) | vc->vc_halfcolor);
	// Swaps foreground and background colours but leaves bits 3 and 7, brightness and blink, in
	// place: 0x07 becomes 0x70 and 0x1c becomes 0x49.
	if (reverse)
		a = (u8)((a & 0x88) | (((a >> 4) | (a << 4)) & 0x77));
	if (blink)
		a ^= 0x80;
	// Brightness toggles bit 3 instead of setting it, so bold on a foreground that is already
	// bright gives the dark one.
	if (intensity == 2)
		a ^= 0x08;
	// Only a 0x100 mask moves the attribute; a display driver that keeps the glyph's high bit
	// inside the attribute byte (0x0800) has built its attribute already.
	if (vc->vc_hi_font_mask == 0x100)
		a = (u8)(a << 1);
	return a;
}

void update_attr(vc_data *vc)
{
	// Per-character reverse is combined by exclusive or with whole-screen reverse, so reversed
	// text on a reversed screen looks normal.
	vc->vc_attr = build_attr(vc, vc->vc_color, (u8)vc->vc_intensity, (u8)vc->vc_blink,
				 (u8)vc->vc_underline, (u8)(vc->vc_reverse ^ vc->vc_decscnm),
				 (u8)vc->vc_italic);
	// Blanked cells follow the colour, blink and screen reverse, but not underline, italic,
	// intensity or the character reverse.
	vc->vc_video_erase_char = (u16)(build_attr(vc, vc->vc_color, 1, (u8)vc->vc_blink, 0,
						   (u8)vc->vc_decscnm, 0) << 8 | ' ');
}

// Decides where the console's cells live: in display memory if the console is visible and the
// driver agrees, otherwise in its own vc_screenbuf. The derived addresses must be recomputed along
// with it, since they point into the old place.
void set_origin(vc_data *vc)
{
	warn_console_unlocked();
	if (!con_is_visible(vc) || !vc->vc_sw->con_set_origin || !vc->vc_sw->con_set_origin(vc))
		vc->vc_origin = (unsigned long)vc->vc_screenbuf;
	vc->vc_visible_origin = vc->vc_origin;
	vc->vc_scr_end = vc->vc_origin + vc->vc_screenbuf_size;
	vc->vc_pos = vc->vc_origin + vc->vc_size_row * vc->vc_y + 2 * vc->vc_x;
}

void save_screen(vc_data *vc)
{
	warn_console_unlocked();
	if (vc->vc_sw->con_save_screen)
		vc->vc_sw->con_save_screen(vc);
}

// Moves the cursor, clamping instead of failing. In origin mode rows are limited to the scroll
// region, whose bottom is exclusive: with region 5 to 20, row 30 becomes 19. vc_pos is rebuilt
// from x and y, and a pending wrap is cancelled.
void gotoxy(vc_data *vc, int new_x, int new_y)
{
	int min_y, max_y;
	if (new_x < 0)
		vc->vc_x = 0;
	else if (new_x >= (int)vc->vc_cols)
		vc->vc_x = vc->vc_cols - 1;
	else
		vc->vc_x = (unsigned)new_x;
	if (vc->vc_decom) {
		min_y = (int)vc->vc_top;
		max_y = (int)vc->vc_bottom;
	} else {
		min_y = 0;
		max_y = (int)vc->vc_rows;
	}
	if (new_y < min_y)
		vc->vc_y = (unsigned)min_y;
	else if (new_y >= max_y)
		vc->vc_y = (unsigned)max_y - 1;
	else
		vc->vc_y = (unsigned)new_y;
	vc->vc_pos = vc->vc_origin + vc->vc_y * vc->vc_size_row + (vc->vc_x << 1);
	vc->vc_need_wrap = 0;
}

// Takes a row counted from the region's top when origin mode is on; gotoxy itself expects a screen
// row.
void gotoxay(vc_data *vc, int new_x, int new_y)
{
	gotoxy(vc, new_x, vc->vc_decom ? (int)vc->vc_top + new_y : new_y);
}

// Scrolls rows [t, b) up by nr and clears the rows freed at the bottom. A visible console is first
// offered to the driver, and a nonzero answer means it has dealt with the buffer too.
void scrup(vc_data *vc, unsigned int t, unsigned int b, int nr)
{
	// At least one row is kept. For rows 5 to 9 and nr 9, nr becomes 4: row 9 moves to row 5 and
	// rows 6 to 9 are cleared.
	if (t + nr >= b)
		nr = (int)(b - t - 1);
	if (b > vc->vc_rows || t >= b || nr < 1)
		return;
	if (con_is_visible(vc) && vc->vc_sw->con_scroll(vc, (int)t, (int)b, SCROLL_UP, nr))
		return;
	u16 *d = (u16 *)(vc->vc_origin + vc->vc_size_row * t);
	u16 *s = (u16 *)(vc->vc_origin + vc->vc_size_row * (t + nr));
	scr_memmovew(d, s, (b - t - nr) * vc->vc_size_row);
	clear_rows(vc, b - nr, b);
}

void scrdown(vc_data *vc, unsigned int t, unsigned int b, int nr)
{
	if (t + nr >= b)
		nr = (int)(b - t - 1);
	if (b > vc->vc_rows || t >= b || nr < 1)
		return;
	if (con_is_visible(vc) && vc->vc_sw->con_scroll(vc, (int)t, (int)b, SCROLL_DOWN, nr))
		return;
	u16 *s = (u16 *)(vc->vc_origin + vc->vc_size_row * t);
	// The pointer step counts cells while the length counts bytes, hence vc_cols in one and
	// vc_size_row in the other. Source and destination overlap, so this has to be a move and not a
	// copy.
	scr_memmovew(s + nr * vc->vc_cols, s, (b - t - nr) * vc->vc_size_row);
	clear_rows(vc, t, t + nr);
}

// Draws count cells from start, which is an address and not an offset. Each row is cut into runs
// of equal attribute so that con_putcs gets one colour per call. It neither checks visibility nor
// hides the cursor; callers do that.
void do_update_region(vc_data *vc, unsigned long start, int count)
{
	u16 *p = (u16 *)start;
	int xx, yy;
	if (!vc->vc_sw->con_getxy) {
		unsigned long offset = (start - vc->vc_origin) / 2;
		xx = (int)(offset % vc->vc_cols);
		yy = (int)(offset / vc->vc_cols);
	} else {
		int nxx, nyy;
		// The driver reports the column and row of start and returns the address where the next
		// row begins, needed when rows are not contiguous in memory.
		start = vc->vc_sw->con_getxy(vc, start, &nxx, &nyy);
		xx = nxx;
		yy = nyy;
	}
	for (;;) {
		u16 attrib = scr_readw(p) & 0xff00;
		int startx = xx;
		u16 *q = p;
		while (xx < (int)vc->vc_cols && count) {
			// The attribute changed: draw the run gathered so far and begin another here.
			if (attrib != (scr_readw(p) & 0xff00)) {
				if (p > q)
					vc->vc_sw->con_putcs(vc, q, (int)(p - q), yy, startx);
				startx = xx;
				q = p;
				attrib = scr_readw(p) & 0xff00;
			}
			p++;
			xx++;
			count--;
		}
		// The row or the count has ended with a run still undrawn.
		if (p > q)
			vc->vc_sw->con_putcs(vc, q, (int)(p - q), yy, startx);
		if (!count)
			break;
		xx = 0;
		yy++;
		if (vc->vc_sw->con_getxy) {
			p = (u16 *)start;
			start = vc->vc_sw->con_getxy(vc, start, nullptr, nullptr);
		}
	}
}

u16 *screen_pos(vc_data *vc, int w_offset, int viewed) { return screenpos(vc, 2 * w_offset, viewed); }

// The glyph number of the cell at a byte offset, the high font bit included.
unsigned short screen_glyph(vc_data *vc, int offset)
{
	u16 w = scr_readw(screenpos(vc, offset, 1));
	unsigned short c = w & 0xff;
	if (w & vc->vc_hi_font_mask)
		c |= 0x100;
	return c;
}

// The mouse pointer: the cell at the old offset gets its own look back, the new one (byte
// offset; -1 none) is shown with the complement mask.
void complement_pos(vc_data *vc, int offset)
{
	static int old_offset = -1;
	static u16 old;
	static unsigned short oldx, oldy;
	// The old offset is checked against the present buffer size, because the screen may have
	// shrunk since the pointer was last drawn.
	if (old_offset != -1 && old_offset >= 0 && old_offset < (int)vc->vc_screenbuf_size) {
		scr_writew(old, screenpos(vc, old_offset, 1));
		if (can_draw(vc))
			vc->vc_sw->con_putc(vc, old, oldy, oldx);
	}
	old_offset = offset;
	if (offset != -1 && offset >= 0 && offset < (int)vc->vc_screenbuf_size) {
		u16 *p = screenpos(vc, offset, 1);
		old = scr_readw(p);
		// Exclusive or with the mask changes colours only, and the saved cell, not a second
		// inversion, restores it later.
		u16 now = (u16)(old ^ vc->vc_complement_mask);
		scr_writew(now, p);
		if (can_draw(vc)) {
			oldx = (unsigned short)((offset >> 1) % vc->vc_cols);
			oldy = (unsigned short)((offset >> 1) / vc->vc_cols);
			vc->vc_sw->con_putc(vc, now, oldy, oldx);
		}
	}
}

int mouse_reporting(void) { return vc_cons[fg_console].d->vc_report_mouse; }

void mouse_report(tty_struct *tty, int butt, int mrx, int mry)
{
	char buf[8];
	buf[0] = '\033';
	buf[1] = '[';
	buf[2] = 'M';
	buf[3] = (char)(' ' + butt);
	// Zero-based coordinates are sent as one-based plus 32, which is the same as adding '!' (33):
	// column 9 goes out as 42, the character '*'.
	buf[4] = (char)('!' + mrx);
	buf[5] = (char)('!' + mry);
	buf[6] = 0;
	respond_string(buf, tty);
}

void getconsxy(vc_data *vc, unsigned char *p)
{
	p[0] = (unsigned char)vc->vc_x;
	p[1] = (unsigned char)vc->vc_y;
}

void putconsxy(vc_data *vc, const unsigned char *p)
{
	// The cursor goes first: hide_cursor restores the saved cell at vc_pos, and after gotoxy that
	// would be the wrong cell.
	hide_cursor(vc);
	gotoxy(vc, p[0], p[1]);
	set_cursor(vc);
}

// The cell as written, without the software cursor drawn over it.
u16 vcs_scr_readw(vc_data *vc, const u16 *org)
{
	if ((unsigned long)org == vc->vc_pos && softcursor_original != -1)
		return (u16)softcursor_original;
	return scr_readw(org);
}

void vcs_scr_writew(vc_data *vc, u16 val, u16 *org)
{
	scr_writew(val, org);
	// Writing under the cursor has overwritten its drawn image, so the saved cell is forgotten and
	// the cursor drawn again; the new value becomes the saved one. Without this, hiding the cursor
	// would bring back the old character.
	if ((unsigned long)org == vc->vc_pos) {
		softcursor_original = -1;
		add_softcursor(vc);
	}
}

void update_region(vc_data *vc, unsigned long start, int count)
{
	warn_console_unlocked();
	if (can_draw(vc)) {
		// With the software cursor still in the buffer, its altered cell would be drawn as
		// ordinary text.
		hide_cursor(vc);
		do_update_region(vc, start, count);
		set_cursor(vc);
	}
}

// Swaps the look of count bytes of cells, as for a selection. Applying it twice restores the
// cells, which is how a highlight can be taken off.
void invert_screen(vc_data *vc, int offset, int count, int viewed)
{
	warn_console_unlocked();
	count /= 2;
	u16 *p = screenpos(vc, offset, viewed);
	if (vc->vc_sw->con_invert_region) {
		vc->vc_sw->con_invert_region(vc, p, count);
	} else {
		u16 *q = p;
		for (int cnt = count; cnt--; q++) {
			u16 a = scr_readw(q);
			// Mono toggles one bit. Colour exchanges foreground and background and leaves the bits
			// between: 0x0741 becomes 0x7041. With a 0x100 font mask the colour fields sit one bit
			// higher, and bit 8, part of the glyph number, must stay.
			if (!vc->vc_can_do_color)
				a ^= 0x0800;
			else if (vc->vc_hi_font_mask == 0x100)
				a = (u16)(((a) & 0x11ff) | (((a) & 0xe000) >> 4) | (((a) & 0x0e00) << 4));
			else
				a = (u16)(((a) & 0x88ff) | (((a) & 0x7000) >> 4) | (((a) & 0x0700) << 4));
			scr_writew(a, q);
		}
	}
	if (can_draw(vc))
		do_update_region(vc, (unsigned long)p, count);
}

// Takes the cursor off through the driver, then puts back the cell saved by add_softcursor. The
// buffer is repaired even if the console cannot be drawn; calling it with no software cursor drawn
// restores nothing.
void hide_cursor(vc_data *vc)
{
	vc->vc_sw->con_cursor(vc, CURSOR_OP_ERASE);
	if (softcursor_original != -1) {
		scr_writew((u16)softcursor_original, (u16 *)vc->vc_pos);
		if (can_draw(vc))
			vc->vc_sw->con_putc(vc, softcursor_original, (int)vc->vc_y, (int)vc->vc_x);
		softcursor_original = -1;
	}
}

// Shows the cursor or, if the console has it switched off, removes it. Invisible, blanked and
// graphics consoles are left alone.
void set_cursor(vc_data *vc)
{
	if (!con_is_visible(vc) || console_blanked || vc->vc_mode == KDMODE_GRAPHICS)
		return;
	if (vc->vc_deccm) {
		add_softcursor(vc);
		if (CURSOR_SHAPE(vc->vc_cursor_type) != CURSOR_NONE)
			vc->vc_sw->con_cursor(vc, CURSOR_OP_DRAW);
	} else {
		hide_cursor(vc);
	}
}

void vt_lf(vc_data *vc)
{
	// vc_bottom is exclusive, so this is the last row of the region, where the text scrolls and
	// the cursor stays. Below the region the cursor still moves down, but stops at the last screen
	// row.
	if (vc->vc_y + 1 == vc->vc_bottom) {
		scrup(vc, vc->vc_top, vc->vc_bottom, 1);
	} else if (vc->vc_y < vc->vc_rows - 1) {
		vc->vc_y++;
		vc->vc_pos += vc->vc_size_row;
	}
	vc->vc_need_wrap = 0;
	vt_notify(VTN_WRITE, vc, '\n');
}

void vt_ri(vc_data *vc)
{
	if (vc->vc_y == vc->vc_top) {
		scrdown(vc, vc->vc_top, vc->vc_bottom, 1);
	} else if (vc->vc_y > 0) {
		vc->vc_y--;
		vc->vc_pos -= vc->vc_size_row;
	}
	vc->vc_need_wrap = 0;
}

void vt_cr(vc_data *vc)
{
	// The address must be moved back before vc_x is zeroed, since the distance is taken from it.
	vc->vc_pos -= vc->vc_x << 1;
	vc->vc_need_wrap = 0;
	vc->vc_x = 0;
	vt_notify(VTN_WRITE, vc, '\r');
}

void vt_bs(vc_data *vc)
{
	// In column 0 nothing happens at all: no move to the row above, no notification, and a pending
	// wrap is kept.
	if (vc->vc_x) {
		vc->vc_pos -= 2;
		vc->vc_x--;
		vc->vc_need_wrap = 0;
		vt_notify(VTN_WRITE, vc, '\b');
	}
}

// Opens nr blank cells at the cursor by shifting the rest of the row right; cells pushed past the
// edge are lost. With 80 columns and the cursor at 70, room is 10 and a larger nr just blanks the
// tail.
void insert_char(vc_data *vc, unsigned int nr)
{
	u16 *p = (u16 *)vc->vc_pos;
	unsigned room = vc->vc_cols - vc->vc_x;
	if (nr > room)
		nr = room;
	scr_memmovew(p + nr, p, (room - nr) * 2);
	scr_memsetw(p, vc->vc_video_erase_char, nr * 2);
	vc->vc_need_wrap = 0;
	if (can_draw(vc))
		do_update_region(vc, vc->vc_pos, (int)room);
}

// Closes nr cells at the cursor, pulling the rest of the row left and filling the right end with
// erase cells. nr is cut to the room left, or the lengths below would go negative.
void delete_char(vc_data *vc, unsigned int nr)
{
	u16 *p = (u16 *)vc->vc_pos;
	unsigned room = vc->vc_cols - vc->vc_x;
	if (nr > room)
		nr = room;
	scr_memmovew(p, p + nr, (room - nr) * 2);
	scr_memsetw(p + room - nr, vc->vc_video_erase_char, nr * 2);
	vc->vc_need_wrap = 0;
	if (can_draw(vc))
		do_update_region(vc, vc->vc_pos, (int)room);
}

// Erases from the cursor on (0), up to and including it (1), or the whole screen (2); other values
// change nothing. The display is cleared through the driver in rectangles, the buffer as one
// linear stretch.
void csi_J(vc_data *vc, int vpar)
{
	unsigned int count;
	u16 *start;
	switch (vpar) {
	case 0:
		// On an 80 by 25 screen with the cursor at column 10 of row 2 this is 2000 - 170 = 1830
		// cells, matching the two rectangles: 70 cells in the row and 22 rows of 80 below.
		count = (unsigned)((vc->vc_scr_end - vc->vc_pos) >> 1);
		start = (u16 *)vc->vc_pos;
		if (can_draw(vc)) {
			vc->vc_sw->con_clear(vc, (int)vc->vc_y, (int)vc->vc_x, 1, (int)(vc->vc_cols - vc->vc_x));
			vc->vc_sw->con_clear(vc, (int)vc->vc_y + 1, 0, (int)(vc->vc_rows - vc->vc_y - 1),
					     (int)vc->vc_cols);
		}
		break;
	case 1:
		// The added one covers the cursor's own cell: for column 10 of row 2 that is 171 cells,
		// two full rows and 11 more.
		count = (unsigned)(((vc->vc_pos - vc->vc_origin) >> 1) + 1);
		start = (u16 *)vc->vc_origin;
		if (can_draw(vc)) {
			vc->vc_sw->con_clear(vc, 0, 0, (int)vc->vc_y, (int)vc->vc_cols);
			vc->vc_sw->con_clear(vc, (int)vc->vc_y, 0, 1, (int)vc->vc_x + 1);
		}
		break;
	case 2:
		count = vc->vc_cols * vc->vc_rows;
		start = (u16 *)vc->vc_origin;
		if (can_draw(vc))
			vc->vc_sw->con_clear(vc, 0, 0, (int)vc->vc_rows, (int)vc->vc_cols);
		break;
	default:
		return;
	}
	scr_memsetw(start, vc->vc_video_erase_char, 2 * count);
	vc->vc_need_wrap = 0;
}

// The same three choices as csi_J, within the cursor's row. The start of the row is found by
// stepping vc_pos back vc_x cells of two bytes each.
void csi_K(vc_data *vc, int vpar)
{
	unsigned int count;
	u16 *start;
	switch (vpar) {
	case 0:
		count = vc->vc_cols - vc->vc_x;
		start = (u16 *)vc->vc_pos;
		if (can_draw(vc))
			vc->vc_sw->con_clear(vc, (int)vc->vc_y, (int)vc->vc_x, 1, (int)count);
		break;
	case 1:
		start = (u16 *)(vc->vc_pos - (vc->vc_x << 1));
		count = vc->vc_x + 1;
		if (can_draw(vc))
			vc->vc_sw->con_clear(vc, (int)vc->vc_y, 0, 1, (int)count);
		break;
	case 2:
		start = (u16 *)(vc->vc_pos - (vc->vc_x << 1));
		count = vc->vc_cols;
		if (can_draw(vc))
			vc->vc_sw->con_clear(vc, (int)vc->vc_y, 0, 1, (int)count);
		break;
	default:
		return;
	}
	scr_memsetw(start, vc->vc_video_erase_char, 2 * count);
	vc->vc_need_wrap = 0;
}

void set_palette(vc_data *vc)
{
	warn_console_unlocked();
	if (vc->vc_mode != KDMODE_GRAPHICS && vc->vc_sw->con_set_palette)
		vc->vc_sw->con_set_palette(vc, color_table);
}

void default_palette(vc_data *vc)
{
	for (int i = 0, k = 0; i < 16; i++) {
		vc->vc_palette[k++] = (unsigned char)default_red[i];
		vc->vc_palette[k++] = (unsigned char)default_grn[i];
		vc->vc_palette[k++] = (unsigned char)default_blu[i];
	}
}

void reset_palette(vc_data *vc)
{
	default_palette(vc);
	set_palette(vc);
}

// Repaints a console, and with is_switch first makes it the foreground one. The order matters: the
// old cursor is removed before new contents are placed, and the cursor is set last.
void redraw_screen(vc_data *vc, int is_switch)
{
	int redraw = 0;
	warn_console_unlocked();
	if (!vc)
		return;
	if (is_switch) {
		vc_data *old = *vc->vc_display_fg;
		if (old == vc)
			return;
		// Read before the pointer below moves. A console already visible on another display needs
		// no redraw, only the change of fg_console.
		redraw = !con_is_visible(vc);
		*vc->vc_display_fg = vc;
		fg_console = vc->vc_num;
		hide_cursor(old);
		// A console that lost the display has its contents saved while its origin still points at
		// them; only then does set_origin move it to its own buffer.
		if (!con_is_visible(old)) {
			save_screen(old);
			set_origin(old);
		}
	} else {
		hide_cursor(vc);
		redraw = 1;
	}
	if (redraw) {
		// con_switch may change the console's colour ability. Attribute bytes mean different
		// things in mono and colour, so existing cells are then rewritten too.
		int old_was_color = vc->vc_can_do_color;
		set_origin(vc);
		int update = vc->vc_sw->con_switch(vc);
		set_palette(vc);
		if (old_was_color != vc->vc_can_do_color) {
			update_attr(vc);
			replace_attributes(vc);
		}
		if (update && vc->vc_mode != KDMODE_GRAPHICS)
			do_update_region(vc, vc->vc_origin, (int)(vc->vc_screenbuf_size / 2));
	}
	set_cursor(vc);
	if (is_switch) {
		set_leds();
		vt_notify(VTN_UPDATE, vc, 0);
	}
}

// Binds the console to its display driver and lets con_init fill in size and abilities. The fields
// cleared before that call are those the driver may set, so clearing them later would undo its
// work.
void visual_init(vc_data *vc, int num, int init)
{
	// The console holds one module reference on its driver; an earlier binding gives its reference
	// back before the new one is taken.
	if (vc->vc_sw)
		module_put(vc->vc_sw->owner);
	vc->vc_sw = con_driver_map[num] ? con_driver_map[num] : conswitchp;
	__module_get(vc->vc_sw->owner);
	vc->vc_num = (unsigned short)num;
	vc->vc_display_fg = &master_display_fg;
	vc->vc_uni_pagedir_loc = &vc->vc_uni_pagedir;
	vc->vc_uni_pagedir = 0;
	vc->vc_hi_font_mask = 0;
	vc->vc_complement_mask = 0;
	vc->vc_can_do_color = 0;
	vc->vc_sw->con_init(vc, init);
	// If the driver chose no mask, colour displays flip the three foreground and three background
	// bits and mono ones a single bit.
	if (!vc->vc_complement_mask)
		vc->vc_complement_mask = vc->vc_can_do_color ? 0x7700 : 0x0800;
	vc->vc_s_complement_mask = vc->vc_complement_mask;
	vc->vc_size_row = vc->vc_cols << 1;
	vc->vc_screenbuf_size = vc->vc_rows * vc->vc_size_row;
}

// Brings a record with its buffer attached to a working state. vc_screenbuf must be in place,
// since set_origin derives the addresses from it.
void vc_init(vc_data *vc, unsigned int rows, unsigned int cols, int do_clear)
{
	vc->vc_cols = cols;
	vc->vc_rows = rows;
	vc->vc_size_row = cols << 1;
	vc->vc_screenbuf_size = vc->vc_rows * vc->vc_size_row;
	set_origin(vc);
	vc->vc_pos = vc->vc_origin;
	reset_vc(vc);
	default_palette(vc);
	vc->vc_def_color = 0x07;
	vc->vc_ulcolor = (unsigned char)default_underline_color;
	vc->vc_itcolor = (unsigned char)default_italic_color;
	vc->vc_halfcolor = 0x08;
	init_waitqueue_head(&vc->paste_wait);
	reset_terminal(vc, do_clear);
}

// The secure-attention work of one console: its tty's processes go, and the console is reset
// to text mode and its keyboard's default.
void vc_SAK(work_struct *work)
{
	vc *con = container_of(work, vc, SAK_work);
	acquire_console_sem();
	vc_data *vc = con->d;
	// The console may have been deallocated between scheduling and running this work, so d is read
	// under the semaphore and may be null.
	if (vc) {
		if (vc->vc_tty)
			__do_SAK(vc->vc_tty);
		reset_vc(vc);
	}
	release_console_sem();
}

// Creates a console on demand; one that exists already counts as success. Callers hold the console
// semaphore, and devices and notifiers hear of the console only once it is complete.
int vc_allocate(unsigned int currcons)
{
	warn_console_unlocked();
	if (currcons >= MAX_NR_CONSOLES)
		return -ENXIO;
	if (vc_cons[currcons].d)
		return 0;
	vc_data *vc = (vc_data *)kzalloc(sizeof(vc_data), GFP_KERNEL);
	if (!vc)
		return -ENOMEM;
	vc_cons[currcons].d = vc;
	INIT_WORK(&vc_cons[currcons].SAK_work, vc_SAK);
	visual_init(vc, (int)currcons, 1);
	// Tested through the pointer because con_init may have redirected it to a map shared with
	// other consoles.
	if (!*vc->vc_uni_pagedir_loc)
		con_set_default_unimap(vc);
	// This has to follow visual_init, which computes vc_screenbuf_size from the driver's rows and
	// columns.
	vc->vc_screenbuf = (unsigned short *)kmalloc(vc->vc_screenbuf_size, GFP_KERNEL);
	if (!vc->vc_screenbuf) {
		// Hand back what the display and the map gave the console.
		vc->vc_sw->con_deinit(vc);
		con_free_unimap(vc);
		module_put(vc->vc_sw->owner);
		kfree(vc);
		vc_cons[currcons].d = nullptr;
		return -ENOMEM;
	}
	vc_init(vc, vc->vc_rows, vc->vc_cols, 1);
	vcs_make_sysfs(currcons);
	vt_notify(VTN_ALLOCATE, vc, 0);
	return 0;
}

void vc_deallocate(unsigned int currcons)
{
	warn_console_unlocked();
	if (!vc_cons_allocated(currcons))
		return;
	vc_data *vc = vc_cons[currcons].d;
	// The device nodes and the notifier go first, while the record is whole; the slot is emptied
	// last.
	vcs_remove_sysfs(currcons);
	vt_notify(VTN_DEALLOCATE, vc, 0);
	vc->vc_sw->con_deinit(vc);
	put_pid(vc->vt_pid);
	vc->vt_pid = nullptr;
	module_put(vc->vc_sw->owner);
	vc->vc_sw = nullptr;
	kfree(vc->vc_screenbuf);
	vc->vc_screenbuf = nullptr;
	if (currcons >= MIN_NR_CONSOLES)
		kfree(vc);
	vc_cons[currcons].d = nullptr;
}

// Keeps the rows around the cursor when the screen gets shorter; a zero size keeps that
// dimension; the window size reaches the tty.
int vc_do_resize(tty_struct *tty, vc_data *vc, unsigned int cols, unsigned int lines)
{
	warn_console_unlocked();
	if (!vc)
		return -ENXIO;
	// The user mark counts for one resize: it is taken and cleared here, before the checks that
	// may refuse the request.
	unsigned user = vc->vc_resize_user;
	vc->vc_resize_user = 0;
	// This limit also keeps the size within 32 bits: 65534 bytes per row times 32767 rows is
	// 2147352578.
	if (cols > 32767 || lines > 32767)
		return -EINVAL;
	unsigned new_cols = cols ? cols : vc->vc_cols;
	unsigned new_rows = lines ? lines : vc->vc_rows;
	unsigned new_row_size = new_cols << 1;
	unsigned new_screen_size = new_row_size * new_rows;
	if (new_cols == vc->vc_cols && new_rows == vc->vc_rows)
		return 0;
	// Allocated before the driver changes mode, so running out of memory leaves the console as it
	// was. If the driver refuses, the new buffer is freed and the old one stays in use.
	u16 *newscreen = (u16 *)kmalloc(new_screen_size ? new_screen_size : 2, GFP_KERNEL);
	if (!newscreen)
		return -ENOMEM;
	unsigned old_rows = vc->vc_rows;
	unsigned old_row_size = vc->vc_size_row;
	int err = 0;
	if (vc->vc_mode != KDMODE_GRAPHICS && vc->vc_sw->con_resize)
		err = vc->vc_sw->con_resize(vc, new_cols, new_rows, user);
	if (err) {
		kfree(newscreen);
		return err;
	}
	vc->vc_rows = new_rows;
	vc->vc_cols = new_cols;
	vc->vc_size_row = new_row_size;
	vc->vc_screenbuf_size = new_screen_size;

	// Bytes copied per row, and the rest to blank when rows grow wider. From 80 to 100 columns
	// that is 160 copied and 40 blanked; from 100 to 80 it is 160 and 0.
	unsigned rlth = old_row_size < new_row_size ? old_row_size : new_row_size;
	unsigned rrem = new_row_size - rlth;
	unsigned long old_origin = vc->vc_origin;
	unsigned long new_origin = (unsigned long)newscreen;
	unsigned long new_scr_end = new_origin + new_screen_size;
	if (vc->vc_y > new_rows) {
		// Near the bottom the last rows are kept: from 50 rows to 25 with the cursor on 40,
		// copying starts at row 25. Otherwise rows around the cursor are: from 50 to 10 with the
		// cursor on 20, rows 15 to 24.
		if (old_rows - vc->vc_y < new_rows)
			old_origin += (old_rows - new_rows) * old_row_size;
		else
			old_origin += (vc->vc_y - new_rows / 2) * old_row_size;
	}
	unsigned long end = old_origin + old_row_size * (old_rows < new_rows ? old_rows : new_rows);
	update_attr(vc);
	while (old_origin < end) {
		scr_memcpyw((u16 *)new_origin, (u16 *)old_origin, rlth);
		if (rrem)
			scr_memsetw((u16 *)(new_origin + rlth), vc->vc_video_erase_char, rrem);
		old_origin += old_row_size;
		new_origin += new_row_size;
	}
	if (new_scr_end > new_origin)
		scr_memsetw((u16 *)new_origin, vc->vc_video_erase_char, (unsigned)(new_scr_end - new_origin));
	// Freed only after the copy, as vc_origin may have pointed into it; set_origin then replaces
	// the stale addresses.
	kfree(vc->vc_screenbuf);
	vc->vc_screenbuf = newscreen;
	set_origin(vc);
	// The old scroll region need not fit the new height, so it becomes the whole screen, and
	// gotoxy brings the cursor within the new bounds.
	vc->vc_top = 0;
	vc->vc_bottom = vc->vc_rows;
	gotoxy(vc, (int)vc->vc_x, (int)vc->vc_y);
	vc->vc_saved_x = vc->vc_x;
	vc->vc_saved_y = vc->vc_y;
	if (tty) {
		winsize ws = {};
		ws.ws_row = (unsigned short)vc->vc_rows;
		ws.ws_col = (unsigned short)vc->vc_cols;
		ws.ws_ypixel = (unsigned short)vc->vc_scan_lines;
		tty_do_resize(tty, &ws);
	}
	if (con_is_visible(vc))
		update_screen_vc(vc);
	vt_event_post(VTEV_RESIZE, vc->vc_num, vc->vc_num);
	return 0;
}

int vc_resize(vc_data *vc, unsigned int cols, unsigned int rows)
{
	return vc_do_resize(vc->vc_tty, vc, cols, rows);
}

void update_screen_vc(vc_data *vc) { redraw_screen(vc, 0); }

// What a console gets back on creation and reset: text mode, the keyboard's default mode,
// automatic switching, the default palette.
void reset_vc(vc_data *vc)
{
	vc->vc_mode = KDMODE_TEXT;
	vc->vt_mode.mode = 0;
	vc->vt_mode.waitv = 0;
	vc->vt_mode.relsig = 0;
	vc->vt_mode.acqsig = 0;
	vc->vt_mode.frsig = 0;
	put_pid(vc->vt_pid);
	vc->vt_pid = nullptr;
	vc->vt_newvt = -1;
	kbd_table[vc->vc_num].kbdmode = default_utf8 ? KBDTRANS_UNICODE : KBDTRANS_XLATE;
	// Setting the palette requires the console semaphore, which interrupt context cannot wait for,
	// so a reset from there skips it.
	if (!in_interrupt())
		reset_palette(vc);
}

void schedule_console_callback(void) { schedule_work(&console_work); }

// Only records the request; console_callback performs the switch. A second call before the work
// runs replaces the first.
int set_console(int nr)
{
	vc_data *vc = vc_cons[fg_console].d;
	// A graphics console in automatic mode has no process that could agree to give up the display,
	// so switching away from it is refused.
	if (!vc_cons_allocated((unsigned)nr) || vt_dont_switch ||
	    (vc && vc->vc_mode == KDMODE_GRAPHICS && vc->vt_mode.mode == VTMODE_AUTO))
		return -EINVAL;
	want_console = nr;
	schedule_work(&console_work);
	return 0;
}

// Scrolling back and forth by lines (0: half a screen) happens in the console work.
void scrollback(vc_data *vc, int lines)
{
	// Requests add up until the work runs, and opposite ones cancel out. Back is negative; on 25
	// rows a zero gives 12 lines.
	scrollback_delta -= lines ? lines : (int)(vc->vc_rows / 2);
	schedule_console_callback();
}

void scrollfront(vc_data *vc, int lines)
{
	scrollback_delta += lines ? lines : (int)(vc->vc_rows / 2);
	schedule_console_callback();
}

static void blank_screen_t(unsigned long)
{
	// Before the work queues run the blanking waits for another interval.
	if (!keventd_up()) {
		mod_timer(&console_timer, jiffies + (unsigned long)blankinterval * HZ);
		return;
	}
	// Timer context cannot take the console semaphore, so the blanking itself is left to
	// console_callback.
	blank_timer_expired = 1;
	schedule_work(&console_work);
}

// Runs the step that is due: entering graphics, the ordinary blank, or the powerdown that may
// follow it. Once blanked, further calls have an effect only while blank_vesa_wait is pending.
void do_blank_screen(int entering_gfx)
{
	vc_data *vc = vc_cons[fg_console].d;
	warn_console_unlocked();
	if (console_blanked) {
		if (blank_state == blank_vesa_wait) {  // the powerdown step
			blank_state = blank_off;
			vc->vc_sw->con_blank(vc, vesa_blank_mode + 1, 0);
		}
		return;
	}
	// Graphics takes over the display: the text is saved first, since it may live in display
	// memory, and set_origin then re-establishes where it is.
	if (entering_gfx) {
		hide_cursor(vc);
		save_screen(vc);
		vc->vc_sw->con_blank(vc, -1, 1);
		console_blanked = fg_console + 1;
		blank_state = blank_off;
		set_origin(vc);
		return;
	}
	if (blank_state != blank_normal_wait)
		return;
	blank_state = blank_off;
	// A console in graphics is only marked as blanked; its picture belongs to the program drawing
	// it.
	if (vc->vc_mode != KDMODE_TEXT) {
		console_blanked = fg_console + 1;
		return;
	}
	hide_cursor(vc);
	del_timer_sync(&console_timer);
	blank_timer_expired = 0;
	save_screen(vc);
	// With a powerdown delay the first step is a plain blank (1) and the VESA mode waits for the
	// timer; without one the chosen mode is applied now. Modes are passed plus one because 0 means
	// unblank.
	int i = vc->vc_sw->con_blank(vc, vesa_off_interval ? 1 : vesa_blank_mode + 1, 0);
	console_blanked = fg_console + 1;
	// A nonzero answer tells that the display memory was affected, so the origin is worked out
	// again.
	if (i)
		set_origin(vc);
	// A hook that returns nonzero has taken over: no powerdown timer is set and no event is
	// posted.
	if (console_blank_hook && console_blank_hook(1))
		return;
	if (vesa_off_interval && vesa_blank_mode) {
		blank_state = blank_vesa_wait;
		mod_timer(&console_timer, jiffies + (unsigned long)vesa_off_interval);
	}
	vt_event_post(VTEV_BLANK, vc->vc_num, vc->vc_num);
}

// Lights the screen again and restarts the idle timer. The ignored-poke state ends even if the
// screen was not blanked.
void do_unblank_screen(int leaving_gfx)
{
	warn_console_unlocked();
	ignore_poke = 0;
	if (!console_blanked)
		return;
	if (!vc_cons_allocated((unsigned)fg_console)) {
		printk("unblank_screen: tty %d not allocated ??\n", fg_console + 1);
		return;
	}
	vc_data *vc = vc_cons[fg_console].d;
	if (vc->vc_mode != KDMODE_TEXT)
		return;
	if (blankinterval) {
		mod_timer(&console_timer, jiffies + (unsigned long)blankinterval * HZ);
		blank_state = blank_normal_wait;
	}
	// Cleared before drawing, because update_region and set_cursor do nothing while
	// console_blanked is set.
	console_blanked = 0;
	if (vc->vc_sw->con_blank(vc, 0, leaving_gfx))
		update_region(vc, vc->vc_origin, (int)(vc->vc_screenbuf_size / 2));
	if (console_blank_hook)
		console_blank_hook(0);
	set_palette(vc);
	set_cursor(vc);
	vt_event_post(VTEV_UNBLANK, vc->vc_num, vc->vc_num);
}

void unblank_screen(void) { do_unblank_screen(0); }

// Registers activity: the running timer is stopped, then either the dark screen is lit or a full
// idle interval starts over. With blankinterval 0 the timer stays off.
void poke_blanked_console(void)
{
	warn_console_unlocked();
	del_timer(&console_timer);
	blank_timer_expired = 0;
	if (ignore_poke)
		return;
	vc_data *vc = vc_cons[fg_console].d;
	if (!vc || vc->vc_mode == KDMODE_GRAPHICS)
		return;
	if (console_blanked) {
		do_unblank_screen(0);
	} else if (blankinterval) {
		mod_timer(&console_timer, jiffies + (unsigned long)blankinterval * HZ);
		blank_state = blank_normal_wait;
	}
}

// An explicit blank request: key presses leave the screen dark until an unblank.
void blank_screen_now(void)
{
	warn_console_unlocked();
	ignore_poke = 1;
	do_blank_screen(0);
}

// The poke puts the new interval into effect at once, replacing a timer set with the old one.
void set_blank_interval(int seconds)
{
	blankinterval = seconds;
	poke_blanked_console();
}

void set_vesa_off_interval(int ticks) { vesa_off_interval = ticks; }

void set_vesa_blank_mode(int mode) { vesa_blank_mode = mode < 4 ? mode : 0; }

// The default colour map: 16 entries of red, green and blue.
int con_set_cmap(unsigned char __user *arg)
{
	unsigned char colormap[48];
	// User memory is copied before the semaphore is taken, so a page fault does not hold up the
	// consoles, and a failed copy changes nothing.
	if (copy_from_user(colormap, arg, sizeof(colormap)))
		return -EFAULT;
	acquire_console_sem();
	for (int i = 0, k = 0; i < 16; i++) {
		default_red[i] = colormap[k++];
		default_grn[i] = colormap[k++];
		default_blu[i] = colormap[k++];
	}
	for (unsigned i = 0; i < MAX_NR_CONSOLES; i++) {
		if (!vc_cons_allocated(i))
			continue;
		// Each existing console loses its own palette changes here; the new defaults replace them.
		default_palette(vc_cons[i].d);
		set_palette(vc_cons[i].d);
	}
	release_console_sem();
	return 0;
}

int con_get_cmap(unsigned char __user *arg)
{
	unsigned char colormap[48];
	acquire_console_sem();
	for (int i = 0, k = 0; i < 16; i++) {
		colormap[k++] = (unsigned char)default_red[i];
		colormap[k++] = (unsigned char)default_grn[i];
		colormap[k++] = (unsigned char)default_blu[i];
	}
	release_console_sem();
	return copy_to_user(arg, colormap, sizeof(colormap)) ? -EFAULT : 0;
}

// Feeds a terminated string to the tty as if it had been typed, which is how the terminal answers
// queries and reports the mouse. A zero byte ends it, so it cannot be part of a reply.
void respond_string(const char *p, tty_struct *tty)
{
	while (*p)
		tty_insert_flip_char(tty, (unsigned char)*p++, 0);
	tty_schedule_flip(tty);
}

}  // extern "C"

namespace {

// The largest font accepted: 512 glyphs of 32 rows, each row 4 bytes for a width of 32.
constexpr unsigned max_font_data = 65536;

// Reads the font into a kernel buffer under the semaphore and copies it out after release. The
// caller's limits in op are checked against the real font before being overwritten with its
// dimensions.
int con_font_get(vc_data *vc, console_font_op *op)
{
	console_font font;
	int rc = -EINVAL;
	int c;
	font.data = nullptr;
	if (op->data) {
		font.data = (unsigned char *)kmalloc(max_font_data, GFP_KERNEL);
		if (!font.data)
			return -ENOMEM;
	}
	acquire_console_sem();
	rc = vc->vc_sw->con_font_get ? vc->vc_sw->con_font_get(vc, &font) : -ENOSYS;
	release_console_sem();
	if (rc)
		goto out;
	// Glyphs take 32 rows each whatever the font's height: 256 glyphs 8 wide make 1 * 32 * 256 =
	// 8192 bytes.
	c = (int)((font.width + 7) / 8) * 32 * (int)font.charcount;
	if (op->flags & KD_FONT_FLAG_OLD) {
		if (font.width != 8) {
			rc = -EIO;
			goto out;
		}
		if (op->height && font.height > op->height) {
			rc = -ENOSPC;
			goto out;
		}
		op->height = 32;
	} else if (font.width > op->width) {
		rc = -ENOSPC;
		goto out;
	}
	// With no data buffer the glyph count is not limited, so a caller can ask for it first and
	// then allocate.
	if ((op->data && font.charcount > op->charcount) || font.height > op->height) {
		rc = -ENOSPC;
		goto out;
	}
	op->width = font.width;
	op->height = font.height;
	op->charcount = font.charcount;
	if (op->data && copy_to_user(op->data, font.data, (unsigned)c))
		rc = -EFAULT;
out:
	kfree(font.data);
	return rc;
}

int con_font_set(vc_data *vc, console_font_op *op)
{
	if (!op->data || op->charcount > 512)
		return -EINVAL;
	if (!op->height) {
		// Old-layout fonts give their height by their highest row in use.
		if (!(op->flags & KD_FONT_FLAG_OLD))
			return -EINVAL;
		const unsigned char __user *charmap = op->data;
		int h;
		// Searches from the bottom row up and stops at the first row that has a nonzero byte in
		// some glyph. If byte 15 is the last one used, h is 16; an entirely blank font has no
		// height and is refused.
		for (h = 32; h > 0; h--) {
			unsigned i;
			for (i = 0; i < op->charcount; i++) {
				unsigned char tmp;
				if (get_user(tmp, &charmap[32 * i + (unsigned)h - 1]))
					return -EFAULT;
				if (tmp)
					break;
			}
			if (i < op->charcount)
				break;
		}
		if (!h)
			return -EINVAL;
		op->height = (unsigned)h;
	}
	if (op->width < 1 || op->width > 32 || op->height > 32)
		return -EINVAL;
	unsigned size = (op->width + 7) / 8 * 32 * op->charcount;
	if (size > max_font_data)
		return -ENOSPC;
	console_font font;
	font.charcount = op->charcount;
	font.height = op->height;
	font.width = op->width;
	// A font with no glyphs passes the checks when its height is given, so at least one byte is
	// requested.
	font.data = (unsigned char *)kmalloc(size ? size : 1, GFP_KERNEL);
	if (!font.data)
		return -ENOMEM;
	if (copy_from_user(font.data, op->data, size)) {
		kfree(font.data);
		return -EFAULT;
	}
	acquire_console_sem();
	int rc = vc->vc_sw->con_font_set ? vc->vc_sw->con_font_set(vc, &font, op->flags) : -ENOSYS;
	release_console_sem();
	kfree(font.data);
	return rc;
}

int con_font_default(vc_data *vc, console_font_op *op)
{
	console_font font = {op->width, op->height, 0, nullptr};
	char name[MAX_FONT_NAME];
	char *s = name;
	// A null name asks the driver for its default font; otherwise the name is cut to fit and
	// terminated here, as a full-length copy may lack its zero byte.
	if (!op->data) {
		s = nullptr;
	} else if (strncpy_from_user(name, (const char __user *)op->data, MAX_FONT_NAME - 1) < 0) {
		return -EFAULT;
	} else {
		name[MAX_FONT_NAME - 1] = 0;
	}
	acquire_console_sem();
	int rc = vc->vc_sw->con_font_default ? vc->vc_sw->con_font_default(vc, &font, s) : -ENOSYS;
	release_console_sem();
	if (!rc) {
		op->width = font.width;
		op->height = font.height;
	}
	return rc;
}

int con_font_copy(vc_data *vc, console_font_op *op)
{
	// For this operation the height field carries the number of the other console, and copying
	// from a console to itself succeeds without calling the driver.
	unsigned con = op->height;
	if (vc->vc_mode != KDMODE_TEXT)
		return -EINVAL;
	acquire_console_sem();
	int rc;
	if (con >= MAX_NR_CONSOLES || !vc_cons_allocated(con))
		rc = -ENOTTY;
	else if (con == vc->vc_num)
		rc = 0;
	else if (!vc->vc_sw->con_font_copy)
		rc = -ENOSYS;
	else
		rc = vc->vc_sw->con_font_copy(vc, (int)con);
	release_console_sem();
	return rc;
}

}  // namespace

extern "C" {

int con_font_op(vc_data *vc, console_font_op *op)
{
	if (vc->vc_mode != KDMODE_TEXT)
		return -EINVAL;
	switch (op->op) {
	case KD_FONT_OP_SET: return con_font_set(vc, op);
	case KD_FONT_OP_GET: return con_font_get(vc, op);
	case KD_FONT_OP_SET_DEFAULT: return con_font_default(vc, op);
	case KD_FONT_OP_COPY: return con_font_copy(vc, op);
	default: return -ENOSYS;
	}
}

}  // extern "C"

namespace {

// Writes kernel messages straight into the cells, without interpreting escape sequences; only
// newline, carriage return and backspace are handled. Cells go to the buffer at once and to the
// display in runs.
void vt_console_print(console *co, const char *b, unsigned count)
{
	vc_data *vc = vc_cons[fg_console].d;
	(void)co;
	// Messages can come from contexts that must not wait, even from within this function, so a
	// busy lock drops the text here instead of spinning.
	if (!printable || !spin_trylock(&printing_lock))
		return;
	if (kmsg_redirect && vc_cons_allocated((unsigned)kmsg_redirect - 1))
		vc = vc_cons[kmsg_redirect - 1].d;
	if (!vc_cons_allocated((unsigned)fg_console) || vc->vc_mode != KDMODE_TEXT)
		goto quit;
	{
		if (con_is_visible(vc) && vc == vc_cons[fg_console].d)
			hide_cursor(vc);
		u16 *start = (u16 *)vc->vc_pos;
		unsigned myx = vc->vc_x;
		int cnt = 0;
		// Draws the pending run and brings vc_x up to date, which lags while characters are
		// gathered; vt_bs and vt_cr rely on it. With a wrap pending it steps back one: two
		// characters from column 78 of 80 give 80, then 79.
		auto flush = [&]() {
			if (cnt <= 0)
				return;
			if (can_draw(vc))
				vc->vc_sw->con_putcs(vc, start, cnt, (int)vc->vc_y, (int)vc->vc_x);
			vc->vc_x += (unsigned)cnt;
			if (vc->vc_need_wrap)
				vc->vc_x--;
			cnt = 0;
		};
		while (count--) {
			unsigned char c = (unsigned char)*b++;
			// A pending wrap is carried out only when another character arrives, so a line that
			// exactly fills the row is not followed by an empty one.
			if (c == 10 || c == 13 || c == 8 || vc->vc_need_wrap) {
				flush();
				if (c == 8) {
					vt_bs(vc);
					start = (u16 *)vc->vc_pos;
					myx = vc->vc_x;
					continue;
				}
				if (c != 13)
					vt_lf(vc);
				vt_cr(vc);
				start = (u16 *)vc->vc_pos;
				myx = vc->vc_x;
				if (c == 10 || c == 13)
					continue;
			}
			scr_writew((u16)((vc->vc_attr << 8) + c), (u16 *)vc->vc_pos);
			vt_notify(VTN_WRITE, vc, c);
			cnt++;
			// In the last column vc_pos stays on the cell just written; the wrap flag records that
			// the row is full.
			if (myx == vc->vc_cols - 1) {
				vc->vc_need_wrap = 1;
				continue;
			}
			vc->vc_pos += 2;
			myx++;
		}
		flush();
		set_cursor(vc);
		vt_notify(VTN_UPDATE, vc, 0);
	}
quit:
	spin_unlock(&printing_lock);
}

}  // namespace

namespace {

tty_driver *vt_console_device(console *c, int *index)
{
	*index = c->index ? c->index - 1 : fg_console;
	return console_driver;
}

// Start-up on the boot driver: records it, maps the consoles to it, arms the blank timer and
// builds the first consoles. Without a driver that starts, it returns success with no console
// made.
int vt_con_init(void)
{
	acquire_console_sem();
	const char *display_desc = conswitchp ? conswitchp->con_startup() : nullptr;
	if (!display_desc) {
		fg_console = 0;
		release_console_sem();
		return 0;
	}
	// The boot driver's record: never unbound, the fallback of every run-time driver.
	con_driver *boot = fallback_con_driver();
	for (int i = 0; !boot && i < CON_DRIVER_LIMIT; i++)
		if (!registered_con_driver[i].con)
			boot = &registered_con_driver[i];
	boot->con = conswitchp;
	boot->desc = display_desc;
	boot->node = (int)(boot - registered_con_driver);
	boot->first = 0;
	boot->last = MAX_NR_CONSOLES - 1;
	boot->flag = CONDRV_STARTED | (boot->flag & CONDRV_ATTRS);
	for (int i = 0; i < MAX_NR_CONSOLES; i++)
		con_driver_map[i] = conswitchp;
	del_timer(&console_timer);  // never linked twice, should start-up run again
	setup_timer(&console_timer, blank_screen_t, 0);
	if (blankinterval) {
		blank_state = blank_normal_wait;
		mod_timer(&console_timer, jiffies + (unsigned long)blankinterval * HZ);
	}
	// visual_init comes before the buffer, whose size it computes, and vc_init after, as it needs
	// the buffer. A driver that can save its screen gets no clear, so the existing text survives.
	for (unsigned i = 0; i < MIN_NR_CONSOLES; i++) {
		vc_data *vc = (vc_data *)kzalloc(sizeof(vc_data), GFP_NOWAIT);
		vc_cons[i].d = vc;
		INIT_WORK(&vc_cons[i].SAK_work, vc_SAK);
		visual_init(vc, (int)i, 1);
		vc->vc_screenbuf = (unsigned short *)kzalloc(vc->vc_screenbuf_size, GFP_NOWAIT);
		vc_init(vc, vc->vc_rows, vc->vc_cols, !vc->vc_sw->con_save_screen);
	}
	vc_data *vc = vc_cons[0].d;
	fg_console = 0;
	// Marked as shown before set_origin, which treats visible consoles differently. The saved boot
	// text is then kept up to the cursor and cleared from there on.
	master_display_fg = vc;
	set_origin(vc);
	save_screen(vc);
	gotoxy(vc, (int)vc->vc_x, (int)vc->vc_y);
	csi_J(vc, 0);
	update_screen_vc(vc);
	printk("Console: %s %s %dx%d", vc->vc_can_do_color ? "colour" : "mono", display_desc,
	       vc->vc_cols, vc->vc_rows);
	// From here vt_console_print accepts text: the first console has its buffer, origin and
	// cursor.
	printable = 1;
	printk("\n");
	release_console_sem();
	register_console(&vt_console_driver);
	return 0;
}

}  // namespace

extern "C" int con_init(void) { return vt_con_init(); }

// "vt.default_utf8=0" starts consoles in 8-bit mode; "vt.default_red=..." and its green and
// blue twins give the colour map's 16 entries; "vt.underline" and "vt.italic" the colours that
// stand for those attributes.
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "vt."
module_param_named(default_utf8, default_utf8, int, 0644);
// Writing an array at run time changes the defaults only; existing consoles keep their palette
// until it is reset or con_set_cmap runs.
module_param_array_named(default_red, default_red, int, nullptr, 0644);
module_param_array_named(default_grn, default_grn, int, nullptr, 0644);
module_param_array_named(default_blu, default_blu, int, nullptr, 0644);
module_param_named(underline, default_underline_color, int, 0644);
module_param_named(italic, default_italic_color, int, 0644);

// "consoleblank=N": seconds without a key before the screen blanks, 0 never.
static int blank_setup(char *str)
{
	// Runs while the command line is parsed, ahead of vt_con_init, which arms the timer with the
	// value. Returning 1 marks the option as handled.
	get_option(&str, &blankinterval);
	return 1;
}
__setup("consoleblank=", blank_setup);
console_initcall(con_init);
