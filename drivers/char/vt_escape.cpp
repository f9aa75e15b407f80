// What programs write to a console: UTF-8 or 8-bit translation, printable characters into
// the screen buffer in runs the display driver draws at once, and the escape and control
// sequences of a VT102-like terminal with the console's own extensions.
#include <quorv/console.h>
#include <quorv/hardirq.h>
#include <quorv/kbd_kern.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/tty.h>
#include <quorv/vt_kern.h>

#include <quorv/vt_buffer.h>

namespace {

// The parser state, kept in vc_state, says what the next byte means. It lives in the console and
// not in the write call, so a sequence split over two writes carries on where it stopped.
// do_con_trol steps it, and ESnormal is the state in which characters can be printed.
enum {
	ESnormal,
	ESesc,
	ESsquare,
	ESgetpars,
	ESgotpars,
	ESfunckey,
	EShash,
	ESsetG0,
	ESsetG1,
	ESpercent,
	ESignore,
	ESnonstd,
	ESpalette
};

// Bit n: character n acts as a control (in 8-bit mode; and even when controls are shown).
#define CTRL_ACTION 0x0d00ff81u
// These are the controls that still act when vc_disp_ctrl shows the others as glyphs: bits 0, 8,
// 10, 12 to 15 and 27. Bell, bit 7, is in CTRL_ACTION but not here, so it is then drawn. ESC is in
// both, or a program could not leave the mode by an escape sequence.
#define CTRL_ALWAYS 0x0800f501u

#define BELL_PITCH 750
#define BELL_TICKS 31  // an eighth of a second at 250 Hz
#define TICKS_PER_SECOND 250

// Entry n is the largest value that a sequence with n continuation bytes can hold. utf8_decode
// takes entry n - 1 as the lower bound to catch overlong forms.
const int utf8_length_changes[] = {0x0000007f, 0x000007ff, 0x0000ffff,
				   0x001fffff, 0x03ffffff, 0x7fffffff};

struct interval {
	int first, last;
};

// Ranges include both ends. They must stay sorted and must not overlap, since is_double_width does
// a binary search and takes its quick bounds from the first and last entries.
const interval double_width[] = {
	{0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3040, 0xA4CF},
	{0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
	{0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool is_double_width(int ucs)
{
	int min = 0, max = (int)(sizeof(double_width) / sizeof(double_width[0])) - 1;
	if (ucs < double_width[0].first || ucs > double_width[max].last)
		return false;
	while (max >= min) {
		int mid = (min + max) / 2;
		if (ucs > double_width[mid].last)
			min = mid + 1;
		else if (ucs < double_width[mid].first)
			max = mid - 1;
		else
			return true;
	}
	return false;
}

kbd_struct *kbd_of(vc_data *vc) { return &kbd_table[vc->vc_num]; }

// The pending run of cells drawn at once.
struct draw_run {
	// Both are addresses in the screen buffer, and to is one cell past the end. A cell is two
	// bytes, hence the halving in flush.
	unsigned long from = 0, to = 0;
	// The column where the run starts, or -1 when nothing is pending. It also stays -1 while the
	// console is not visible or is blanked, so flush then does nothing.
	int x = -1;

	// Draws the run on row vc_y as it is now, so it must be called before anything moves the
	// cursor to another row or shifts the line. Calling it with no run pending is harmless.
	void flush(vc_data *vc)
	{
		if (x < 0)
			return;
		vc->vc_sw->con_putcs(vc, (u16 *)from, (int)(to - from) / 2, (int)vc->vc_y, x);
		x = -1;
	}
};

// There is one slot for each console, so a second save overwrites the first. The pending wrap and
// vc_disp_ctrl are not saved.
void save_cur(vc_data *vc)
{
	vc->vc_saved_x = vc->vc_x;
	vc->vc_saved_y = vc->vc_y;
	vc->vc_s_intensity = vc->vc_intensity;
	vc->vc_s_italic = vc->vc_italic;
	vc->vc_s_underline = vc->vc_underline;
	vc->vc_s_blink = vc->vc_blink;
	vc->vc_s_reverse = vc->vc_reverse;
	vc->vc_s_charset = vc->vc_charset;
	vc->vc_s_color = vc->vc_color;
	vc->vc_saved_G0 = vc->vc_G0_charset;
	vc->vc_saved_G1 = vc->vc_G1_charset;
}

void restore_cur(vc_data *vc)
{
	gotoxy(vc, (int)vc->vc_saved_x, (int)vc->vc_saved_y);
	vc->vc_intensity = vc->vc_s_intensity;
	vc->vc_italic = vc->vc_s_italic;
	vc->vc_underline = vc->vc_s_underline;
	vc->vc_blink = vc->vc_s_blink;
	vc->vc_reverse = vc->vc_s_reverse;
	vc->vc_charset = vc->vc_s_charset;
	vc->vc_color = vc->vc_s_color;
	vc->vc_G0_charset = vc->vc_saved_G0;
	vc->vc_G1_charset = vc->vc_saved_G1;
	// The translation table is not saved itself; it is worked out again from the restored charset
	// choice and G0/G1 sets, so those must be put back first.
	vc->vc_translate = set_translate(vc->vc_charset ? vc->vc_G1_charset : vc->vc_G0_charset, vc);
	update_attr(vc);
	// A wrap pending at the old position must not carry over, or the next character would start a
	// new line instead of landing at the restored cursor.
	vc->vc_need_wrap = 0;
}

// Sets just the fields. The caller must follow with update_attr for them to take effect in the
// attribute used for drawing.
void default_attr(vc_data *vc)
{
	vc->vc_intensity = 1;
	vc->vc_italic = 0;
	vc->vc_underline = 0;
	vc->vc_reverse = 0;
	vc->vc_blink = 0;
	vc->vc_color = vc->vc_def_color;
}

// Applies the parameters in order, so later ones win. vc_npar is the index of the last parameter,
// not a count, hence the <=. A bare ESC [ m has one parameter, 0, and resets; ESC [ 1;31 m sets
// intensity 2, then puts color_table[1] in the low four bits and keeps the background.
void csi_m(vc_data *vc)
{
	for (unsigned i = 0; i <= vc->vc_npar; i++) {
		unsigned p = vc->vc_par[i];
		switch (p) {
		case 0: default_attr(vc); break;
		case 1: vc->vc_intensity = 2; break;
		case 2: vc->vc_intensity = 0; break;
		case 3: vc->vc_italic = 1; break;
		case 4: vc->vc_underline = 1; break;
		case 5: vc->vc_blink = 1; break;
		case 7: vc->vc_reverse = 1; break;
		case 10:
			// Goes back to whichever of G0 and G1 is selected, undoing the table that 11 or 12
			// forced.
			vc->vc_translate = set_translate(vc->vc_charset == 0 ? vc->vc_G0_charset
									     : vc->vc_G1_charset, vc);
			vc->vc_disp_ctrl = 0;
			vc->vc_toggle_meta = 0;
			break;
		case 11:
			vc->vc_translate = set_translate(XLAT_PC437, vc);
			vc->vc_disp_ctrl = 1;
			vc->vc_toggle_meta = 0;
			break;
		case 12:
			// Differs from 11 by vc_toggle_meta, which makes do_con_write set the high bit of each
			// byte before the table lookup: 0x41 is looked up as 0xc1.
			vc->vc_translate = set_translate(XLAT_PC437, vc);
			vc->vc_disp_ctrl = 1;
			vc->vc_toggle_meta = 1;
			break;
		case 21:
		case 22: vc->vc_intensity = 1; break;
		case 23: vc->vc_italic = 0; break;
		case 24: vc->vc_underline = 0; break;
		case 25: vc->vc_blink = 0; break;
		case 27: vc->vc_reverse = 0; break;
		case 38:
			vc->vc_color = (unsigned char)((vc->vc_def_color & 0x0f) | (vc->vc_color & 0xf0));
			vc->vc_underline = 1;
			break;
		case 39:
			vc->vc_color = (unsigned char)((vc->vc_def_color & 0x0f) | (vc->vc_color & 0xf0));
			vc->vc_underline = 0;
			break;
		case 49:
			vc->vc_color = (unsigned char)((vc->vc_def_color & 0xf0) | (vc->vc_color & 0x0f));
			break;
		default:
			if (p >= 30 && p <= 37)
				vc->vc_color = (unsigned char)(color_table[p - 30] | (vc->vc_color & 0xf0));
			else if (p >= 40 && p <= 47)
				vc->vc_color = (unsigned char)((color_table[p - 40] << 4) | (vc->vc_color & 0x0f));
			break;
		}
	}
	update_attr(vc);
}

// One sequence may list several modes, and the same on_off goes to each. After a '?' the numbers
// have a separate meaning: 3 is vc_deccolm there and vc_disp_ctrl without it. Unknown numbers are
// passed over.
void set_mode(vc_data *vc, int on_off)
{
	for (unsigned i = 0; i <= vc->vc_npar; i++) {
		if (vc->vc_ques) {
			switch (vc->vc_par[i]) {
			case 1:
				if (on_off)
					set_vc_kbd_mode(kbd_of(vc), KBDMODE_APP_CURSOR);
				else
					clr_vc_kbd_mode(kbd_of(vc), KBDMODE_APP_CURSOR);
				break;
			case 3: vc->vc_deccolm = on_off; break;
			case 5:
				// Acts on a change alone, so asking for the same mode twice does not invert the
				// cells a second time.
				if ((int)vc->vc_decscnm != on_off) {
					vc->vc_decscnm = on_off;
					invert_screen(vc, 0, (int)vc->vc_screenbuf_size, 0);
					update_attr(vc);
				}
				break;
			case 6:
				vc->vc_decom = on_off;
				gotoxay(vc, 0, 0);
				break;
			case 7: vc->vc_decawm = on_off; break;
			case 8:
				if (on_off)
					set_vc_kbd_mode(kbd_of(vc), KBDMODE_REPEAT);
				else
					clr_vc_kbd_mode(kbd_of(vc), KBDMODE_REPEAT);
				break;
			// Modes 9 and 1000 share one field, with values 1 and 2. Setting one replaces the
			// other, and clearing either turns reporting off.
			case 9: vc->vc_report_mouse = on_off ? 1 : 0; break;
			case 25: vc->vc_deccm = on_off; break;
			case 1000: vc->vc_report_mouse = on_off ? 2 : 0; break;
			}
		} else {
			switch (vc->vc_par[i]) {
			case 3: vc->vc_disp_ctrl = on_off; break;
			case 4: vc->vc_decim = on_off; break;
			case 20:
				if (on_off)
					set_vc_kbd_mode(kbd_of(vc), KBDMODE_CRLF);
				else
					clr_vc_kbd_mode(kbd_of(vc), KBDMODE_CRLF);
				break;
			}
		}
	}
}

// Parameter 0 picks the command and parameter 1 is its argument. A missing argument reads as 0, so
// commands that need a different default look at vc_npar.
void setterm_command(vc_data *vc)
{
	switch (vc->vc_par[0]) {
	case 1:
		if (vc->vc_can_do_color && vc->vc_par[1] < 16) {
			vc->vc_ulcolor = color_table[vc->vc_par[1]];
			// The new colour matters to the current attribute only while underline is on, so the
			// attribute is not recomputed otherwise. Command 2 does the same for half intensity.
			if (vc->vc_underline)
				update_attr(vc);
		}
		break;
	case 2:
		if (vc->vc_can_do_color && vc->vc_par[1] < 16) {
			vc->vc_halfcolor = color_table[vc->vc_par[1]];
			if (vc->vc_intensity == 0)
				update_attr(vc);
		}
		break;
	case 8:
		vc->vc_def_color = vc->vc_attr;
		// With a font of 512 glyphs, bit 8 of a cell belongs to the glyph number and the attribute
		// sits one bit higher, so it is shifted back to the plain colour layout.
		if (vc->vc_hi_font_mask == 0x100)
			vc->vc_def_color >>= 1;
		default_attr(vc);
		update_attr(vc);
		break;
	case 10:
		vc->vc_bell_pitch = vc->vc_npar >= 1 ? vc->vc_par[1] : BELL_PITCH;
		break;
	case 11:
		if (vc->vc_npar >= 1)
			vc->vc_bell_duration = vc->vc_par[1] < 2000
				? vc->vc_par[1] * TICKS_PER_SECOND / 1000 : 0;
		else
			vc->vc_bell_duration = BELL_TICKS;
		break;
	case 12:
		// Consoles are numbered from 1 here. The test for 0 comes first because the unsigned
		// subtraction would wrap round.
		if (vc->vc_par[1] >= 1 && vc_cons_allocated(vc->vc_par[1] - 1))
			set_console((int)vc->vc_par[1] - 1);
		break;
	case 9:
		// The argument is capped before it is multiplied: 10 passes 600, and 100 passes 3600.
		set_blank_interval((vc->vc_par[1] < 60 ? vc->vc_par[1] : 60) * 60);
		break;
	case 13:
		poke_blanked_console();
		break;
	case 14:
		set_vesa_off_interval((vc->vc_par[1] < 60 ? vc->vc_par[1] : 60) * 60 * HZ);
		break;
	case 15:
		set_console(last_console);
		break;
	}
}

void csi_at(vc_data *vc, unsigned nr) { insert_char(vc, nr ? nr : 1); }

// Opens nr lines at the cursor row by scrolling down the part from that row to vc_bottom. The
// count is limited to the rows left on the screen: on row 20 of 25, a request for 100 becomes 5.
// Zero means one.
void csi_L(vc_data *vc, unsigned nr)
{
	if (nr > vc->vc_rows - vc->vc_y)
		nr = vc->vc_rows - vc->vc_y;
	else if (!nr)
		nr = 1;
	scrdown(vc, vc->vc_y, vc->vc_bottom, (int)nr);
	vc->vc_need_wrap = 0;
}

void csi_M(vc_data *vc, unsigned nr)
{
	if (nr > vc->vc_rows - vc->vc_y)
		nr = vc->vc_rows - vc->vc_y;
	else if (!nr)
		nr = 1;
	scrup(vc, vc->vc_y, vc->vc_bottom, (int)nr);
	vc->vc_need_wrap = 0;
}

// The count is cut to the cells from the cursor to the end of the line: at column 70 of 80, 50
// becomes 10. Zero means one.
void csi_P(vc_data *vc, unsigned nr)
{
	if (nr > vc->vc_cols - vc->vc_x)
		nr = vc->vc_cols - vc->vc_x;
	else if (!nr)
		nr = 1;
	delete_char(vc, nr);
}

void csi_X(vc_data *vc, unsigned nr)
{
	if (!nr)
		nr++;
	unsigned count = nr > vc->vc_cols - vc->vc_x ? vc->vc_cols - vc->vc_x : nr;
	// The length is in bytes, two to a cell. The buffer is changed even when the console is
	// hidden; the driver is told only when the result can be seen.
	scr_memsetw((u16 *)vc->vc_pos, vc->vc_video_erase_char, 2 * count);
	if (con_is_visible(vc) && !console_blanked)
		vc->vc_sw->con_clear(vc, (int)vc->vc_y, (int)vc->vc_x, 1, (int)count);
	vc->vc_need_wrap = 0;
}

void respond_ID(tty_struct *tty) { respond_string("\033[?6c", tty); }

void cursor_report(vc_data *vc, tty_struct *tty)
{
	char buf[40];
	// Positions are reported from 1, while vc_x and vc_y count from 0.
	snprintf(buf, sizeof(buf), "\033[%u;%uR",
		 vc->vc_y + (vc->vc_decom ? vc->vc_top + 1 : 1), vc->vc_x + 1);
	respond_string(buf, tty);
}

// Runs the final character of a sequence on the parameters collected by do_con_trol. Missing
// parameters are 0, so each command turns 0 into its own default. A null tty suppresses the
// replies and nothing else. Unknown characters are ignored.
void csi_command(tty_struct *tty, vc_data *vc, int c)
{
	unsigned p0 = vc->vc_par[0], p1 = vc->vc_par[1];
	if (vc->vc_ques) {
		switch (c) {
		case 'h': set_mode(vc, 1); return;
		case 'l': set_mode(vc, 0); return;
		case 'c':
			// Three parameters are packed into one value, the first in the low byte, the second
			// from bit 8 and the third from bit 16. Zero or no first parameter restores the
			// underline cursor.
			vc->vc_cursor_type = p0 ? p0 | p1 << 8 | vc->vc_par[2] << 16 : CURSOR_UNDERLINE;
			return;
		case 'm':
			// The selection is undrawn with the mask it was drawn in.
			clear_selection();
			vc->vc_complement_mask = p0 ? (unsigned short)(p0 << 8 | p1) : vc->vc_s_complement_mask;
			return;
		case 'n':
			return;
		}
		vc->vc_ques = 0;
		return;
	}
	switch (c) {
	case 'h': set_mode(vc, 1); return;
	case 'l': set_mode(vc, 0); return;
	case 'n':
		if (p0 == 5 && tty)
			respond_string("\033[0n", tty);
		else if (p0 == 6 && tty)
			cursor_report(vc, tty);
		return;
	case 'G':
	case '`':
		gotoxy(vc, p0 ? (int)p0 - 1 : 0, (int)vc->vc_y);
		return;
	case 'A': gotoxy(vc, (int)vc->vc_x, (int)vc->vc_y - (int)(p0 ? p0 : 1)); return;
	case 'B':
	case 'e': gotoxy(vc, (int)vc->vc_x, (int)(vc->vc_y + (p0 ? p0 : 1))); return;
	case 'C':
	case 'a': gotoxy(vc, (int)(vc->vc_x + (p0 ? p0 : 1)), (int)vc->vc_y); return;
	case 'D': gotoxy(vc, (int)vc->vc_x - (int)(p0 ? p0 : 1), (int)vc->vc_y); return;
	case 'E': gotoxy(vc, 0, (int)(vc->vc_y + (p0 ? p0 : 1))); return;
	case 'F': gotoxy(vc, 0, (int)vc->vc_y - (int)(p0 ? p0 : 1)); return;
	case 'd': gotoxay(vc, (int)vc->vc_x, p0 ? (int)p0 - 1 : 0); return;
	case 'H':
	// The row comes first in the sequence and the column second, both from 1: ESC [ 5;10 H calls
	// gotoxay with x 9 and y 4.
	case 'f': gotoxay(vc, p1 ? (int)p1 - 1 : 0, p0 ? (int)p0 - 1 : 0); return;
	case 'J': csi_J(vc, (int)p0); return;
	case 'K': csi_K(vc, (int)p0); return;
	case 'L': csi_L(vc, p0); return;
	case 'M': csi_M(vc, p0); return;
	case 'P': csi_P(vc, p0); return;
	case 'c':
		if (!p0 && tty)
			respond_ID(tty);
		return;
	case 'g':
		// Stops are a bitmap of 256 columns, 32 to a word: column 40 is bit 8 of word 1. Columns
		// from 256 on have no bit, and the test keeps the index inside the array.
		if (!p0 && vc->vc_x < 256)
			vc->vc_tab_stop[vc->vc_x >> 5] &= ~(1u << (vc->vc_x & 31));
		else if (p0 == 3)
			for (unsigned &t : vc->vc_tab_stop)
				t = 0;
		return;
	case 'm': csi_m(vc); return;
	case 'q':
		if (p0 < 4) {
			kbd_of(vc)->ledflagstate = (unsigned char)(p0 < 3 ? p0 : 4);
			set_leds();
		}
		return;
	case 'r':
		if (!p0)
			p0++;
		if (!p1)
			p1 = vc->vc_rows;
		// The region must have at least two rows and fit on the screen, or the request is dropped
		// and the old region stays. vc_top counts from 0 and vc_bottom is one past the last row,
		// so 5;10 gives 4 and 10.
		if (p0 < p1 && p1 <= vc->vc_rows) {
			vc->vc_top = p0 - 1;
			vc->vc_bottom = p1;
			gotoxay(vc, 0, 0);
		}
		return;
	case 's': save_cur(vc); return;
	case 'u': restore_cur(vc); return;
	case 'X': csi_X(vc, p0); return;
	case '@': csi_at(vc, p0); return;
	case ']': setterm_command(vc); return;
	}
}

bool is_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// The mask 0xDF turns lower case into upper case, so 'b' and 'B' both give 11. The caller must
// have checked the character with is_hex.
unsigned hex_value(int c) { return c > '9' ? (unsigned)((c & 0xDF) - 'A' + 10) : (unsigned)(c - '0'); }

// The control characters, acted on in every state. False for any other character.
static bool do_control_char(vc_data *vc, int c)
{
	switch (c) {
	case 0: return true;
	case 7:
		if (vc->vc_bell_duration)
			kd_mksound(vc->vc_bell_pitch, vc->vc_bell_duration);
		return true;
	case 8: vt_bs(vc); return true;
	case 9:
		// vc_pos is taken back to the start of the line, the column is moved, and then vc_pos is
		// put forward again, so the two stay in step. With no further stop set, the cursor ends in
		// the last column.
		vc->vc_pos -= vc->vc_x << 1;
		while (vc->vc_x < vc->vc_cols - 1) {
			vc->vc_x++;
			if (vc->vc_x < 256 && (vc->vc_tab_stop[vc->vc_x >> 5] & (1u << (vc->vc_x & 31))))
				break;
		}
		vc->vc_pos += vc->vc_x << 1;
		vt_notify(VTN_WRITE, vc, '\t');
		return true;
	case 10:
	case 11:
	case 12:
		vt_lf(vc);
		// In this keyboard mode a line feed also returns the carriage, by falling into case 13.
		if (!vc_kbd_mode(kbd_of(vc), KBDMODE_CRLF))
			return true;
		[[fallthrough]];
	case 13: vt_cr(vc); return true;
	case 14:
		vc->vc_charset = 1;
		vc->vc_translate = set_translate(vc->vc_G1_charset, vc);
		vc->vc_disp_ctrl = 1;
		return true;
	case 15:
		vc->vc_charset = 0;
		vc->vc_translate = set_translate(vc->vc_G0_charset, vc);
		vc->vc_disp_ctrl = 0;
		return true;
	case 24:
	// These two characters abandon a half-read sequence. ESC below starts a new one in the same
	// way, whatever state the parser was in.
	case 26: vc->vc_state = ESnormal; return true;
	case 27: vc->vc_state = ESesc; return true;
	case 127: return true;
	case 128 + 27: vc->vc_state = ESsquare; return true;
	}
	return false;
}

// The character after ESC.
static void do_escape_char(tty_struct *tty, vc_data *vc, int c)
{
	// The state is reset first, so single-character commands and unknown characters end the
	// sequence; the cases that need more input set another state.
	vc->vc_state = ESnormal;
	switch (c) {
	case '[': vc->vc_state = ESsquare; return;
	case ']': vc->vc_state = ESnonstd; return;
	case '%': vc->vc_state = ESpercent; return;
	case 'E': vt_cr(vc); vt_lf(vc); return;
	case 'M': vt_ri(vc); return;
	case 'D': vt_lf(vc); return;
	case 'H':
		if (vc->vc_x < 256)
			vc->vc_tab_stop[vc->vc_x >> 5] |= (1u << (vc->vc_x & 31));
		return;
	case 'Z':
		if (tty)
			respond_ID(tty);
		return;
	case '7': save_cur(vc); return;
	case '8': restore_cur(vc); return;
	case '(': vc->vc_state = ESsetG0; return;
	case ')': vc->vc_state = ESsetG1; return;
	case '#': vc->vc_state = EShash; return;
	case 'c': reset_terminal(vc, 1); return;
	case '>': clr_vc_kbd_mode(kbd_of(vc), KBDMODE_APP_KEYPAD); return;
	case '=': set_vc_kbd_mode(kbd_of(vc), KBDMODE_APP_KEYPAD); return;
	}
}

// A digit of ESC ] P's palette entry: the index and three colour bytes, seven hex digits.
static void do_palette_char(vc_data *vc, int c)
{
	if (is_hex(c)) {
		vc->vc_par[vc->vc_npar++] = hex_value(c);
		if (vc->vc_npar == 7) {
			unsigned i = vc->vc_par[0] * 3, j = 1;
			vc->vc_palette[i] = (unsigned char)(16 * vc->vc_par[j++]);
			vc->vc_palette[i++] += (unsigned char)vc->vc_par[j++];
			vc->vc_palette[i] = (unsigned char)(16 * vc->vc_par[j++]);
			vc->vc_palette[i++] += (unsigned char)vc->vc_par[j++];
			vc->vc_palette[i] = (unsigned char)(16 * vc->vc_par[j++]);
			vc->vc_palette[i] += (unsigned char)vc->vc_par[j];
			set_palette(vc);
			vc->vc_state = ESnormal;
		}
	} else {
		vc->vc_state = ESnormal;
	}
}

// The character set chosen for G0 or G1 (ESC ( or ESC ) and a letter).
static void do_charset_char(vc_data *vc, int c)
{
	unsigned char *set = vc->vc_state == ESsetG0 ? &vc->vc_G0_charset : &vc->vc_G1_charset;
	// True when the set being changed is the one now selected; only then must the active table be
	// reloaded. A change to the other set waits for SO or SI.
	bool in_use = (vc->vc_state == ESsetG0) == (vc->vc_charset == 0);
	if (c == '0')
		*set = XLAT_VT100_GRAPHICS;
	else if (c == 'B')
		*set = XLAT_LATIN1;
	else if (c == 'U')
		*set = XLAT_PC437;
	else if (c == 'K')
		*set = XLAT_USER;
	if (in_use)
		vc->vc_translate = set_translate(*set, vc);
	vc->vc_state = ESnormal;
}

// Feeds one raw byte to the parser. Control characters go first, so a line feed inside a sequence
// acts at once and the sequence then goes on.
void do_con_trol(tty_struct *tty, vc_data *vc, int c)
{
	if (do_control_char(vc, c))
		return;
	switch (vc->vc_state) {
	case ESesc: do_escape_char(tty, vc, c); return;
	case ESnonstd:
		if (c == 'P') {
			for (vc->vc_npar = 0; vc->vc_npar < NPAR; vc->vc_npar++)
				vc->vc_par[vc->vc_npar] = 0;
			vc->vc_npar = 0;
			vc->vc_state = ESpalette;
			return;
		}
		if (c == 'R')
			reset_palette(vc);
		vc->vc_state = ESnormal;
		return;
	case ESpalette: do_palette_char(vc, c); return;
	case ESsquare:
		// Clears all the parameters, so that those not given read as 0, and then uses vc_npar as
		// the index of the one being filled.
		for (vc->vc_npar = 0; vc->vc_npar < NPAR; vc->vc_npar++)
			vc->vc_par[vc->vc_npar] = 0;
		vc->vc_npar = 0;
		vc->vc_state = ESgetpars;
		if (c == '[') {
			vc->vc_state = ESfunckey;
			return;
		}
		// A '?' is consumed here. Any other character is already the first of the parameters or
		// the final one, so it falls through to be handled at once.
		vc->vc_ques = (c == '?');
		if (vc->vc_ques)
			return;
		[[fallthrough]];
	case ESgetpars:
		// When the last slot is in use, a further ';' is not a separator: it ends the list and
		// reaches csi_command as the final character, which ignores it.
		if (c == ';' && vc->vc_npar < NPAR - 1) {
			vc->vc_npar++;
			return;
		} else if (c >= '0' && c <= '9') {
			vc->vc_par[vc->vc_npar] *= 10;
			vc->vc_par[vc->vc_npar] += (unsigned)(c - '0');
			return;
		}
		vc->vc_state = ESgotpars;
		[[fallthrough]];
	case ESgotpars:
		vc->vc_state = ESnormal;
		csi_command(tty, vc, c);
		return;
	case ESpercent:
		vc->vc_state = ESnormal;
		if (c == '@')
			vc->vc_utf = 0;
		else if (c == 'G' || c == '8')
			vc->vc_utf = 1;
		return;
	case ESfunckey:
		vc->vc_state = ESnormal;
		return;
	case EShash:
		vc->vc_state = ESnormal;
		if (c == '8') {
			// The erase character is turned into 'E' for a moment so that the full clear fills the
			// screen with it. It must go back to a space before anything else erases.
			vc->vc_video_erase_char = (u16)((vc->vc_video_erase_char & 0xff00) | 'E');
			csi_J(vc, 2);
			vc->vc_video_erase_char = (u16)((vc->vc_video_erase_char & 0xff00) | ' ');
			do_update_region(vc, vc->vc_origin, (int)(vc->vc_screenbuf_size / 2));
		}
		return;
	case ESsetG0:
	case ESsetG1: do_charset_char(vc, c); return;
	default:
		vc->vc_state = ESnormal;
	}
}

// Whether c (decoded) is shown rather than acted on.
bool printable_char(vc_data *vc, int c, int tc)
{
	// A zero in the translation marks a character with nothing to show, so it goes to do_con_trol.
	if (!tc)
		return false;
	bool control;
	if (c >= 32)
		control = false;
	else if (vc->vc_disp_ctrl)
		control = (CTRL_ALWAYS >> c) & 1;
	else
		control = vc->vc_utf || ((CTRL_ACTION >> c) & 1);
	return !control && (c != 127 || vc->vc_disp_ctrl) && c != 128 + 27;
}

// Decodes one byte in UTF-8 mode: -1 when more bytes are needed; *rescan asks for the same
// byte again after the replacement character that a broken sequence gives.
int utf8_decode(vc_data *vc, int c, bool *rescan)
{
	*rescan = false;
	// A continuation byte adds six bits. E2 82 AC gives 2, then 0x82, then 0x20ac. vc_npar counts
	// these bytes; it can be shared with the escape parser because decoding is done only in
	// ESnormal.
	if ((c & 0xc0) == 0x80) {
		if (!vc->vc_utf_count)
			return 0xfffd;
		vc->vc_utf_char = (vc->vc_utf_char << 6) | (c & 0x3f);
		vc->vc_npar++;
		if (--vc->vc_utf_count)
			return -1;
		c = vc->vc_utf_char;
		// The value must need exactly the length used. C0 AF gives 0x2f, which fits in one byte,
		// so it becomes the replacement character.
		if (c <= utf8_length_changes[vc->vc_npar - 1] || c > utf8_length_changes[vc->vc_npar])
			c = 0xfffd;
	} else if (vc->vc_utf_count) {
		// The sequence was cut short by a byte that does not continue it. That byte is still valid
		// input, perhaps an ESC, so it is asked for again instead of being lost.
		vc->vc_utf_count = 0;
		*rescan = true;
		return 0xfffd;
	} else if (c > 0x7f) {
		vc->vc_npar = 0;
		if ((c & 0xe0) == 0xc0) {
			vc->vc_utf_count = 1;
			vc->vc_utf_char = c & 0x1f;
		} else if ((c & 0xf0) == 0xe0) {
			vc->vc_utf_count = 2;
			vc->vc_utf_char = c & 0x0f;
		} else if ((c & 0xf8) == 0xf0) {
			vc->vc_utf_count = 3;
			vc->vc_utf_char = c & 0x07;
		} else if ((c & 0xfc) == 0xf8) {
			vc->vc_utf_count = 4;
			vc->vc_utf_char = c & 0x03;
		} else if ((c & 0xfe) == 0xfc) {
			vc->vc_utf_count = 5;
			vc->vc_utf_char = c & 0x01;
		} else {
			return 0xfffd;
		}
		return -1;
	}
	// Surrogates and these two noncharacters are replaced as well, even when they were properly
	// encoded.
	if ((c >= 0xd800 && c <= 0xdfff) || c == 0xfffe || c == 0xffff)
		c = 0xfffd;
	return c;
}

// Puts one decoded character at the cursor (two cells for a wide one), or nothing when the
// font has no glyph and the character is one that shows as nothing.
void display_char(vc_data *vc, draw_run *run, int c, int tc)
{
	int width = (vc->vc_utf && is_double_width(c)) ? 2 : 1;
	int himask = vc->vc_hi_font_mask;
	int charmask = himask ? 0x1ff : 0xff;
	bool inverse = false;
	tc = conv_uni_to_pc(vc, tc);
	if (tc & ~charmask) {
		if (tc == -1 || tc == -2)
			return;
		// A missing glyph falls back to the character code itself as glyph number, but in UTF-8
		// mode for ASCII alone, since other codes would pick an unrelated glyph.
		if ((!vc->vc_utf || c < 128) && !(c & ~charmask)) {
			tc = c;
		} else {
			tc = conv_uni_to_pc(vc, 0xfffd);
			if (tc < 0) {
				// The font lacks the replacement glyph too, so a '?' is shown with its colours
				// swapped to set it apart from a typed one.
				inverse = true;
				tc = conv_uni_to_pc(vc, '?');
				if (tc < 0)
					tc = '?';
			}
		}
	}
	unsigned char attr = vc->vc_attr;
	if (inverse) {
		if (!vc->vc_can_do_color)
			attr ^= 0x08;
		else if (himask)
			attr = (unsigned char)((attr & 0x11) | ((attr & 0xe0) >> 4) | ((attr & 0x0e) << 4));
		else
			attr = (unsigned char)((attr & 0x88) | ((attr & 0x70) >> 4) | ((attr & 0x07) << 4));
		run->flush(vc);
	}
	for (;;) {
		// Both a wrap and an insertion change where cells lie, so what is pending is drawn first.
		if (vc->vc_need_wrap || vc->vc_decim)
			run->flush(vc);
		if (vc->vc_need_wrap) {
			vt_cr(vc);
			vt_lf(vc);
		}
		if (vc->vc_decim)
			insert_char(vc, 1);
		// The ninth glyph bit is stored in the mask bit of the attribute byte: glyph 0x141 with
		// attribute 0x0e and mask 0x100 gives 0x0f41.
		u16 cell = himask ? (u16)(((attr << 8) & ~himask) + ((tc & 0x100) ? himask : 0) + (tc & 0xff))
				  : (u16)((attr << 8) + tc);
		scr_writew(cell, (u16 *)vc->vc_pos);
		if (con_is_visible(vc) && !console_blanked && run->x < 0) {
			run->x = (int)vc->vc_x;
			run->from = vc->vc_pos;
		}
		if (vc->vc_x == vc->vc_cols - 1) {
			// The cursor stays on the last column and the wrap waits for the next character, so
			// filling a line does not scroll by itself. With vc_decawm off, later characters
			// overwrite this cell.
			vc->vc_need_wrap = vc->vc_decawm;
			run->to = vc->vc_pos + 2;
		} else {
			vc->vc_x++;
			run->to = (vc->vc_pos += 2);
		}
		if (!--width)
			break;
		// The second cell of a wide character holds a space. It goes through the same loop, so it
		// may wrap to the next line.
		tc = conv_uni_to_pc(vc, ' ');
		if (tc < 0)
			tc = ' ';
	}
	vt_notify(VTN_WRITE, vc, (unsigned)c);
	if (inverse)
		run->flush(vc);
}

}  // namespace

extern "C" {

// Puts modes, keyboard flags, colours, tab stops and bell back to their defaults. Screen contents
// survive unless do_clear is set.
void reset_terminal(vc_data *vc, int do_clear)
{
	vc->vc_top = 0;
	vc->vc_bottom = vc->vc_rows;
	vc->vc_state = ESnormal;
	vc->vc_ques = 0;
	vc->vc_translate = set_translate(XLAT_LATIN1, vc);
	vc->vc_G0_charset = XLAT_LATIN1;
	vc->vc_G1_charset = XLAT_VT100_GRAPHICS;
	vc->vc_charset = 0;
	vc->vc_need_wrap = 0;
	vc->vc_report_mouse = 0;
	vc->vc_utf = default_utf8 ? 1 : 0;
	vc->vc_utf_count = 0;
	vc->vc_disp_ctrl = 0;
	vc->vc_toggle_meta = 0;
	vc->vc_decscnm = 0;
	vc->vc_decom = 0;
	vc->vc_decawm = 1;
	vc->vc_deccm = 1;
	vc->vc_decim = 0;

	kbd_struct *kbd = kbd_of(vc);
	set_vc_kbd_mode(kbd, KBDMODE_REPEAT);
	clr_vc_kbd_mode(kbd, KBDMODE_APP_CURSOR);
	clr_vc_kbd_mode(kbd, KBDMODE_APP_KEYPAD);
	clr_vc_kbd_mode(kbd, KBDMODE_CRLF);
	kbd->lockstate = 0;
	kbd->slockstate = 0;
	kbd->ledmode = LEDMODE_FLAGS;
	kbd->ledflagstate = kbd->default_ledflagstate;

	vc->vc_cursor_type = CURSOR_UNDERLINE;
	vc->vc_complement_mask = vc->vc_s_complement_mask;
	default_attr(vc);
	update_attr(vc);

	// A stop at each multiple of 8. Bit 0 of the first word is left out, so column 0 has none.
	vc->vc_tab_stop[0] = 0x01010100;
	for (unsigned i = 1; i < 8; i++)
		vc->vc_tab_stop[i] = 0x01010101;

	vc->vc_bell_pitch = BELL_PITCH;
	vc->vc_bell_duration = BELL_TICKS;

	gotoxy(vc, 0, 0);
	// Saving now, with the cursor home and attributes reset, means that a restore with no save
	// before it returns to this state.
	save_cur(vc);
	if (do_clear)
		csi_J(vc, 2);
}

// Returns the number of bytes consumed, which is less than count if the tty is stopped on the way.
// The console semaphore is held throughout, as the parser state and the screen buffer are shared.
int do_con_write(tty_struct *tty, const unsigned char *buf, int count)
{
	// The semaphore may sleep, which is not allowed here, so the output is dropped and reported as
	// written.
	if (in_interrupt())
		return count;
	acquire_console_sem();
	vc_data *vc = (vc_data *)tty->driver_data;
	if (!vc) {
		printk(KERN_ERR "vt: argh, driver_data is NULL !\n");
		release_console_sem();
		return 0;
	}
	unsigned currcons = vc->vc_num;
	if (!vc_cons_allocated(currcons)) {
		static bool error = false;
		if (!error) {
			error = true;
			printk("con_write: tty %d not allocated\n", currcons + 1);
		}
		release_console_sem();
		return 0;
	}
	if (con_is_visible(vc))
		hide_cursor(vc);

	draw_run run;
	int n = 0;
	while (!tty->stopped && count) {
		int orig = *buf;
		int c = orig;
		buf++;
		n++;
		count--;
	rescan:
		bool again = false;
		int tc;
		// Inside a sequence bytes are taken raw, without decoding or translation.
		if (vc->vc_state != ESnormal) {
			tc = c;
		} else if (vc->vc_utf && !vc->vc_disp_ctrl) {
			c = utf8_decode(vc, orig, &again);
			if (c < 0)
				continue;
			tc = c;
		} else {
			tc = vc->vc_translate[vc->vc_toggle_meta ? (c | 0x80) : c];
		}

		if (vt_prewrite_stopped(vc, (unsigned)tc))
			continue;

		if (vc->vc_state == ESnormal && printable_char(vc, c, tc)) {
			display_char(vc, &run, c, tc);
			if (again) {
				// The replacement character has been shown; the byte that broke the sequence now
				// starts afresh, with vc_utf_count already 0.
				c = orig;
				goto rescan;
			}
			continue;
		}
		// Control actions may move the cursor or scroll, so pending cells are drawn first. The raw
		// byte is passed on: U+009B arrives as C2 9B, and its last byte is the code that
		// do_control_char knows.
		run.flush(vc);
		do_con_trol(tty, vc, orig);
	}
	run.flush(vc);
	console_conditional_schedule();
	release_console_sem();
	vt_notify(VTN_UPDATE, vc, 0);
	return n;
}

}  // extern "C"
