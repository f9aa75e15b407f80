// The VGA text console: MDA, CGA, EGA and VGA text modes through the legacy ports and the
// text window below 1 MiB. The virtual consoles write cells straight into the window, which
// is the screen; this driver moves the origin and the cursor, scrolls by moving the start
// address, blanks, and loads fonts and the palette.
#include <asm/io.h>
#include <asm/page_types.h>
#include <quorv/console_struct.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/screen_info.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

// Runs a text-mode adapter through a table of console hooks, vga_con. Start-up picks an adapter
// row from the boot-time screen_info, checks that the text window answers and leaves the ports,
// window bounds and sizes in file-level variables that the other hooks read, so it has to run
// first. Scrolling slides a console's vc_origin through the window and passes it to the CRT
// controller, copying cells when the origin would leave the window. Registers are reached by an
// index write followed by a data access, which is why most register sequences run under vga_lock.
// A font load affects each console of this driver, because the adapter has one font state.
#define VIDEO_TYPE_MDA 0x10
#define VIDEO_TYPE_CGA 0x11
#define VIDEO_TYPE_EGAM 0x20
#define VIDEO_TYPE_EGAC 0x21
#define VIDEO_TYPE_VGAC 0x22

// CRT controller registers
#define VGA_CRTC_H_DISP 0x01
#define VGA_CRTC_OVERFLOW 0x07
#define VGA_CRTC_MAX_SCAN 0x09
#define VGA_CRTC_CURSOR_START 0x0a
#define VGA_CRTC_CURSOR_END 0x0b
#define VGA_CRTC_START_HI 0x0c
#define VGA_CRTC_CURSOR_HI 0x0e
#define VGA_CRTC_V_SYNC_END 0x11
#define VGA_CRTC_V_DISP_END 0x12
#define VGA_CRTC_OFFSET 0x13
#define VGA_CRTC_MODE 0x17

// Other ports
#define VGA_ATT_W 0x3c0
#define VGA_MIS_W 0x3c2
#define VGA_SEQ_I 0x3c4
#define VGA_SEQ_D 0x3c5
#define VGA_PEL_MSK 0x3c6
#define VGA_PEL_IW 0x3c8
#define VGA_PEL_D 0x3c9
#define VGA_MIS_R 0x3cc
#define VGA_GFX_I 0x3ce
#define VGA_IS1_RC 0x3da

#define VGA_FONT_WINDOW 0xa0000
#define FONT_BYTES_PER_GLYPH 32
#define FONT_BANK_BYTES 8192
#define CURSOR_HIDDEN_START 31

namespace {

// The base holds the window's physical address while start-up fills it from the adapter table,
// then its mapped address. Both bounds are mapped addresses from then on, comparable with
// vc_origin and vc_scr_end.
unsigned long vga_vram_base, vga_vram_end;
unsigned int vga_vram_size;
u16 vga_video_port_reg, vga_video_port_val;
int vga_can_do_color;
unsigned int vga_default_font_height;
unsigned int vga_video_font_height;
unsigned int vga_scan_lines;
unsigned int vga_video_num_columns, vga_video_num_lines;
int vgacon_xres, vgacon_yres;
u8 vga_video_type;
u8 vga_hardscroll_enabled;
u8 vga_hardscroll_user_enable = 1;
// Byte offset of the screen's origin just before scrolling up wrapped it to the window's start. It
// tells vgacon_scrolldelta how far old text reaches; zero means no such text remains.
int vga_rolled_over;
int vga_512_chars;
int vga_vesa_blanked;
// Kept apart from vga_vesa_blanked because the two are undone differently: this one by reloading
// the palette, the other by restoring saved registers. Both can be set at once.
int vga_palette_blanked;
// Set when a mode switch blanks the text screen and cleared on unblanking. Meanwhile the hooks
// leave the window and the CRT size alone, since the window may not hold text.
int vga_is_gfx;
int vga_init_done;
int vgacon_text_mode_force;
int cursor_size_lastfrom, cursor_size_lastto;
bool vga_screen_saved;
DEFINE_SPINLOCK(vga_lock);

struct {
	u8 seq_ctrl, crtc_ctrl, misc;
	u8 crt[8];  // 0x00, 0x01, 0x04, 0x05, 0x07, 0x10, 0x11, 0x17
	u8 clocking_mode;
} vga_state;

// One Unicode map shared by the consoles on this driver; count is the number of consoles pointing
// at it, and the last to leave frees it.
struct {
	unsigned long map;
	unsigned int count;
} vgacon_uni_pagedir;

// The order matters on restore: bit 7 of register 0x11 write-protects registers 0x00 to 0x07, so
// 0x11 must be written after them. vga_state.crt uses the same positions, so crt[4] is register
// 0x07.
const u8 saved_crt_regs[8] = {0x00, 0x01, 0x04, 0x05, 0x07, 0x10, 0x11, 0x17};

// Both flags are cleared because start-up copies the user flag into the enabled flag on EGA and
// better; clearing the enabled flag alone would be undone there.
int no_scroll(char *)
{
	vga_hardscroll_enabled = 0;
	vga_hardscroll_user_enable = 0;
	return 1;
}
__setup("no-scroll", no_scroll);

int text_mode(char *)
{
	vgacon_text_mode_force = 1;
	return 1;
}
__setup("nomodeset", text_mode);

bool is_vga(void) { return vga_video_type == VIDEO_TYPE_VGAC; }
bool ega_or_better(void) { return vga_video_type >= VIDEO_TYPE_EGAM; }

// Writes a 16-bit CRT register pair (high byte first) as two index/data words.
void write_vga(unsigned char reg, unsigned int val)
{
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	// The low byte of the word goes to the index port and the high byte to the data port. With reg
	// 0x0c and val 0x07d0 the words are 0x070c and 0xd00d, so 0x07 lands in register 0x0c and 0xd0
	// in 0x0d. This takes vga_lock itself and must not be called with it held.
	outw((u16)((val & 0xff00) | reg), vga_video_port_reg);
	outw((u16)(((val & 0xff) << 8) | (reg + 1)), vga_video_port_reg);
	spin_unlock_irqrestore(&vga_lock, flags);
}

// The adapter's register set: port I/O while vgabase is null, which start-up makes it; a base
// would reach the registers at base + port in memory.
struct vgastate {
	volatile u8 *vgabase;
};
vgastate state;

void vga_w(volatile u8 *base, int port, u8 val)
{
	if (base)
		base[port] = val;
	else
		outb_p(val, port);
}

u8 vga_r(volatile u8 *base, int port) { return base ? base[port] : inb_p(port); }

// Takes no lock. Another index write between these two accesses would send the value to the wrong
// register, so sequences that can race hold vga_lock around it.
void crt_w(u8 reg, u8 val)
{
	outb_p(reg, vga_video_port_reg);
	outb_p(val, vga_video_port_val);
}

u8 crt_r(u8 reg)
{
	outb_p(reg, vga_video_port_reg);
	return inb_p(vga_video_port_val);
}

void seq_w(u8 reg, u8 val)
{
	outb_p(reg, VGA_SEQ_I);
	outb_p(val, VGA_SEQ_D);
}

// The CRT controller counts character cells, not bytes, hence the division by two: an origin 160
// bytes into the window, one row of 80 cells, is start address 80.
void vga_set_mem_top(vc_data *vc) { write_vga(VGA_CRTC_START_HI, (unsigned)(vc->vc_visible_origin - vga_vram_base) / 2); }

void claim(resource_size_t start, resource_size_t end, const char *name)
{
	(void)__request_region(&ioport_resource, start, end - start + 1, name, 0);  // a refusal changes nothing here
}

void load_default_palette(void)
{
	for (int i = 0; i < 16; i++) {
		// The attribute controller takes index and data through one port, and this read resets it
		// to expect an index. Mapping each entry to itself makes the 16 text colours use DAC
		// entries 0 to 15.
		vga_r(state.vgabase, VGA_IS1_RC);
		vga_w(state.vgabase, VGA_ATT_W, (u8)i);
		vga_w(state.vgabase, VGA_ATT_W, (u8)i);
	}
	// An index with bit 5 set gives the palette back to the display; without it the screen would
	// stay dark after the palette writes.
	vga_w(state.vgabase, VGA_ATT_W, 0x20);
	for (int i = 0; i < 16; i++) {
		vga_w(state.vgabase, VGA_PEL_IW, color_table[i]);
		// The DAC takes six bits per colour component, so eight-bit values lose their low two:
		// 0xaa becomes 0x2a.
		vga_w(state.vgabase, VGA_PEL_D, (u8)(default_red[i] >> 2));
		vga_w(state.vgabase, VGA_PEL_D, (u8)(default_grn[i] >> 2));
		vga_w(state.vgabase, VGA_PEL_D, (u8)(default_blu[i] >> 2));
	}
}

// Whether the window holds what is written to it: no adapter, no text memory.
bool probe_window(void)
{
	// Two neighbouring words get different patterns, which are then swapped, so each bit is tried
	// as 0 and as 1. A bus that merely echoes the last write would return the same value for both
	// words and fail. The original cells are put back in either case.
	volatile u16 *p = (volatile u16 *)vga_vram_base;
	u16 saved1 = p[0], saved2 = p[1];
	bool ok = true;
	p[0] = 0xAA55;
	p[1] = 0x55AA;
	if (p[0] != 0xAA55 || p[1] != 0x55AA)
		ok = false;
	p[0] = 0x55AA;
	p[1] = 0xAA55;
	if (p[0] != 0x55AA || p[1] != 0xAA55)
		ok = false;
	p[0] = saved1;
	p[1] = saved2;
	return ok;
}

// The adapters start-up tells apart: monochrome ones at 0xb0000 with the CRT controller at
// 0x3b4, colour ones at 0xb8000 and 0x3d4; MDA and CGA have no cell height to report.
struct adapter {
	u8 type;
	int colour;
	unsigned long window;
	unsigned int size;
	u16 port;
	const char *desc;
	// An unused second entry has a null name, which makes start-up skip it.
	struct {
		resource_size_t first, last;
		const char *name;
	} claims[2];
	// Zero on the EGA and VGA rows: start-up takes their height from the BIOS value in screen_info
	// instead.
	unsigned int font_height;
};

const adapter adapters[] = {
	{VIDEO_TYPE_MDA, 0, 0xb0000, 0x2000, 0x3b4, "*MDA", {{0x3b0, 0x3bb, "mda"}, {0x3bf, 0x3bf, "mda"}}, 14},
	{VIDEO_TYPE_EGAM, 0, 0xb0000, 0x8000, 0x3b4, "EGA+", {{0x3b0, 0x3bf, "ega"}, {}}, 0},
	{VIDEO_TYPE_CGA, 1, 0xb8000, 0x2000, 0x3d4, "*CGA", {{0x3d4, 0x3d5, "cga"}, {}}, 8},
	{VIDEO_TYPE_EGAC, 1, 0xb8000, 0x8000, 0x3d4, "EGA", {{0x3c0, 0x3df, "ega"}, {}}, 0},
	{VIDEO_TYPE_VGAC, 1, 0xb8000, 0x8000, 0x3d4, "VGA+", {{0x3c0, 0x3df, "vga+"}, {}}, 0},
};

const char *give_up(void)
{
	conswitchp = &dummy_con;
	return dummy_con.con_startup();
}

const char *vgacon_startup(void)
{
	const char *display_desc;
	const struct screen_info &si = screen_info;
	if (si.orig_video_isVGA == VIDEO_TYPE_VLFB ||
	    (!si.orig_video_mode && !si.orig_video_lines && !si.orig_video_cols))
		return give_up();
	// These BIOS modes are graphics modes, in which the window does not hold character cells.
	switch (si.orig_video_mode) {
	case 0x0d: case 0x0e: case 0x10: case 0x12: case 0x6a:
		return give_up();
	}
	vga_video_num_lines = si.orig_video_lines;
	vga_video_num_columns = si.orig_video_cols;
	state.vgabase = nullptr;
	// The BIOS query for EGA information is made with 0x10 in BL; finding it unchanged means that
	// no EGA or better adapter answered. Mode 7, tested next, is the monochrome text mode.
	bool mda_or_cga = (si.orig_video_ega_bx & 0xff) == 0x10;
	const adapter *a;
	if (si.orig_video_mode == 7)
		a = &adapters[mda_or_cga ? 0 : 1];
	else
		a = &adapters[mda_or_cga ? 2 : si.orig_video_isVGA ? 4 : 3];
	vga_video_type = a->type;
	vga_can_do_color = a->colour;
	vga_vram_base = a->window;
	vga_vram_size = a->size;
	vga_video_port_reg = a->port;
	vga_video_port_val = (u16)(a->port + 1);
	display_desc = a->desc;
	for (const auto &r : a->claims)
		if (r.name)
			claim(r.first, r.last, r.name);
	if (a->font_height)
		vga_video_font_height = a->font_height;
	if (is_vga())
		load_default_palette();
	vga_vram_base = (unsigned long)__va(vga_vram_base);
	vga_vram_end = vga_vram_base + vga_vram_size;
	if (!probe_window())
		return give_up();
	// On MDA and CGA vga_default_font_height and vga_scan_lines stay zero. vgacon_resize_ok then
	// accepts no non-zero height, so the CRT timing of those adapters is left alone.
	if (ega_or_better()) {
		vga_hardscroll_enabled = vga_hardscroll_user_enable;
		vga_default_font_height = si.orig_video_points;
		vga_video_font_height = si.orig_video_points;
		vga_scan_lines = vga_video_font_height * vga_video_num_lines;
	}
	vgacon_xres = (int)vga_video_num_columns * 8;
	vgacon_yres = (int)vga_scan_lines;
	vga_init_done = 1;
	return display_desc;
}

void vgacon_init(vc_data *c, int init)
{
	c->vc_can_do_color = vga_can_do_color;
	if (init) {
		c->vc_cols = vga_video_num_columns;
		c->vc_rows = vga_video_num_lines;
	} else {
		vc_resize(c, vga_video_num_columns, vga_video_num_lines);
	}
	c->vc_scan_lines = vga_scan_lines;
	c->vc_font.height = vga_video_font_height;
	c->vc_complement_mask = 0x7700;
	// With 512 glyphs loaded, attribute bit 3 (0x0800 in a cell) selects the second 256 glyphs
	// instead of bright text.
	if (vga_512_chars)
		c->vc_hi_font_mask = 0x0800;
	unsigned long *p = c->vc_uni_pagedir_loc;
	// The test order matters: a console still on its own map frees that map, and the short circuit
	// keeps the shared count from being lowered for a console that never held it.
	if (c->vc_uni_pagedir_loc == &c->vc_uni_pagedir || !--vgacon_uni_pagedir.count)
		con_free_unimap(c);
	c->vc_uni_pagedir_loc = &vgacon_uni_pagedir.map;
	vgacon_uni_pagedir.count++;
	if (!vgacon_uni_pagedir.map && p)
		con_set_default_unimap(c);
}

void vgacon_set_cursor_size(int xpos, int from, int to);

int vgacon_scrolldelta(vc_data *c, int lines);

void vgacon_deinit(vc_data *c)
{
	if (con_is_visible(c)) {
		c->vc_visible_origin = vga_vram_base;
		vga_set_mem_top(c);
	}
	// The count is dropped while the console still points at the shared map; afterwards the
	// console goes back to a map of its own.
	if (!--vgacon_uni_pagedir.count)
		con_free_unimap(c);
	c->vc_uni_pagedir_loc = &c->vc_uni_pagedir;
	con_set_default_unimap(c);
}

u8 vgacon_build_attr(vc_data *c, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse,
		     u8 italic)
{
	u8 attr = color;
	if (vga_can_do_color) {
		if (italic)
			attr = (u8)((attr & 0xf0) | c->vc_itcolor);
		else if (underline)
			attr = (u8)((attr & 0xf0) | c->vc_ulcolor);
		else if (intensity == 0)
			attr = (u8)((attr & 0xf0) | c->vc_halfcolor);
	}
	// Swaps foreground and background but leaves the blink and bright bits in place: 0x07 becomes
	// 0x70, and 0x1f becomes 0x79.
	if (reverse)
		attr = (u8)((attr & 0x88) | ((((attr >> 4) | (attr << 4))) & 0x77));
	if (blink)
		attr ^= 0x80;
	if (intensity == 2)
		attr ^= 0x08;
	// Monochrome adapters show underline through foreground code 1, not through a colour. These
	// codes are set last so that the reverse swap above cannot move them into the background.
	if (!vga_can_do_color) {
		if (italic)
			attr = (u8)((attr & 0xf8) | 0x02);
		else if (underline)
			attr = (u8)((attr & 0xf8) | 0x01);
		else if (intensity == 0)
			attr = (u8)((attr & 0xf0) | 0x08);
	}
	return attr;
}

void vgacon_invert_region(vc_data *c, u16 *p, int count)
{
	int col = vga_can_do_color;
	while (count--) {
		u16 a = *p;
		// Swaps the two three-bit colours and keeps bits 0x8800, so 0x0741 becomes 0x7041, and a
		// second call restores it. In monochrome an underlined 0x0141 becomes 0x7141: flipping the
		// background alone keeps foreground code 1, the underline.
		if (col)
			a = (u16)(((a) & 0x88ff) | (((a) & 0x7000) >> 4) | (((a) & 0x0700) << 4));
		else
			a ^= ((a & 0x0700) == 0x0100) ? 0x7000 : 0x7700;
		*p++ = a;
	}
}

void vgacon_set_cursor_size(int xpos, int from, int to)
{
	unsigned long flags;
	int curs, cure;
	// Port access is slow and cursor moves are frequent, so an unchanged shape returns early. Code
	// that needs the registers rewritten must first reset the remembered pair, as
	// vgacon_adjust_height does.
	if (from == cursor_size_lastfrom && to == cursor_size_lastto)
		return;
	cursor_size_lastfrom = from;
	cursor_size_lastto = to;
	spin_lock_irqsave(&vga_lock, flags);
	// The upper bits of both registers have other uses and are preserved by reading them back on
	// VGA. For the other adapters they are written as zero.
	if (is_vga()) {
		outb_p(VGA_CRTC_CURSOR_START, vga_video_port_reg);
		curs = inb_p(vga_video_port_val);
		outb_p(VGA_CRTC_CURSOR_END, vga_video_port_reg);
		cure = inb_p(vga_video_port_val);
	} else {
		curs = 0;
		cure = 0;
	}
	curs = (curs & 0xc0) | from;
	cure = (cure & 0xe0) | to;
	outb_p(VGA_CRTC_CURSOR_START, vga_video_port_reg);
	outb_p((u8)curs, vga_video_port_val);
	outb_p(VGA_CRTC_CURSOR_END, vga_video_port_reg);
	outb_p((u8)cure, vga_video_port_val);
	spin_unlock_irqrestore(&vga_lock, flags);
}

void vgacon_cursor(vc_data *c, int mode)
{
	if (c->vc_mode != KDMODE_TEXT)
		return;
	// A cursor operation while older text is being viewed brings the display back to the live
	// screen first.
	if (c->vc_origin != c->vc_visible_origin)
		vgacon_scrolldelta(c, 0);
	int h = (int)c->vc_font.height;
	int end = h < 10 ? h - 1 : h - 2;
	// On VGA a start line beyond the end line, 31 against 30, switches the cursor off.
	int hidden_end = is_vga() ? 30 : 31;
	write_vga(VGA_CRTC_CURSOR_HI, (unsigned)(c->vc_pos - vga_vram_base) / 2);
	if (mode == CURSOR_OP_ERASE) {
		vgacon_set_cursor_size((int)c->vc_x, CURSOR_HIDDEN_START, hidden_end);
		return;
	}
	if (mode != CURSOR_OP_DRAW && mode != CURSOR_OP_MOVE)
		return;
	switch (CURSOR_SHAPE(c->vc_cursor_type)) {
	case CURSOR_NONE:
		vgacon_set_cursor_size((int)c->vc_x, CURSOR_HIDDEN_START, hidden_end);
		break;
	case CURSOR_UNDERLINE:
		vgacon_set_cursor_size((int)c->vc_x, h - (h < 10 ? 2 : 3), end);
		break;
	case CURSOR_LOWER_THIRD:
		vgacon_set_cursor_size((int)c->vc_x, h / 3 * 2, end);
		break;
	case CURSOR_LOWER_HALF:
		vgacon_set_cursor_size((int)c->vc_x, h / 2, end);
		break;
	case CURSOR_TWO_THIRDS:
		vgacon_set_cursor_size((int)c->vc_x, h / 3, end);
		break;
	default:
		vgacon_set_cursor_size((int)c->vc_x, 1, h);
		break;
	}
}

// Moves the view, not the live screen; negative lines go back to older text and zero returns to
// the live origin. Positions are byte offsets counted from the oldest text, wrapping at we.
int vgacon_scrolldelta(vc_data *c, int lines)
{
	if (!lines) {
		c->vc_visible_origin = c->vc_origin;
	} else {
		int margin = (int)c->vc_size_row * 4;
		int ul, we, p, st;
		// After a wrap the older text lies beyond the live screen's end, up to the old origin. If
		// enough of it is left, counting starts there (ul), so older text comes before the live
		// screen even though it has higher addresses.
		if (vga_rolled_over > (int)(c->vc_scr_end - vga_vram_base) + margin) {
			ul = (int)(c->vc_scr_end - vga_vram_base);
			we = vga_rolled_over + (int)c->vc_size_row;
		} else {
			ul = 0;
			we = (int)vga_vram_size;
		}
		p = ((int)(c->vc_visible_origin - vga_vram_base) - ul + we) % we + lines * (int)c->vc_size_row;
		st = ((int)(c->vc_origin - vga_vram_base) - ul + we) % we;
		// The margin snaps the view to either end when within four rows of it. With 160-byte rows
		// and a live origin at 8000, going back 50 rows gives 0, and moving forward 8 rows from
		// 6400 gives 7680, past 7360, so the view lands on 8000. A short history gets no margin.
		if (st < 2 * margin)
			margin = 0;
		if (p < margin)
			p = 0;
		if (p > st - margin)
			p = st;
		c->vc_visible_origin = vga_vram_base + (unsigned)((p + ul) % we);
	}
	vga_set_mem_top(c);
	return 1;
}

int vgacon_set_origin(vc_data *c)
{
	// Refuses while the window holds no text to show, or while the console is blanked by other
	// means than the palette.
	if (vga_is_gfx || (console_blanked && !vga_palette_blanked))
		return 0;
	c->vc_origin = c->vc_visible_origin = vga_vram_base;
	vga_set_mem_top(c);
	vga_rolled_over = 0;
	return 1;
}

void vgacon_save_screen(vc_data *c)
{
	if (!vga_screen_saved) {
		// The boot loader's cursor, once: the log goes on below what it printed.
		vga_screen_saved = true;
		c->vc_x = screen_info.orig_x;
		c->vc_y = screen_info.orig_y;
	}
	if (!vga_is_gfx) {
		// The smaller of the two sizes bounds the copy, as a console's buffer may be larger than
		// the window.
		unsigned n = c->vc_screenbuf_size < vga_vram_size ? c->vc_screenbuf_size : vga_vram_size;
		memcpy(c->vc_screenbuf, (void *)c->vc_origin, n);
	}
}

// Allows no more scan lines than the boot mode had: 25 lines of a 16-line font leave room for 50
// rows of an 8-line font. Odd widths are refused because the offset register takes half the width.
int vgacon_resize_ok(vc_data *c, unsigned width, unsigned height)
{
	return !(width % 2) && width <= screen_info.orig_video_cols &&
	       height <= screen_info.orig_video_lines * vga_default_font_height / c->vc_font.height;
}

void vgacon_doresize(vc_data *c, unsigned int width, unsigned int height)
{
	unsigned long flags;
	unsigned int scanlines = height * c->vc_font.height;
	u8 scanlines_lo = 0, r7 = 0, vsync_end = 0, mode, max_scan;
	spin_lock_irqsave(&vga_lock, flags);
	vgacon_xres = (int)width * 8;
	vgacon_yres = (int)height * (int)c->vc_font.height;
	if (is_vga()) {
		max_scan = crt_r(VGA_CRTC_MAX_SCAN);
		// Bit 7 here doubles each scan line, and bit 2 of the mode register makes the vertical
		// counter step every second line, so the count is converted to the counter's units.
		if (max_scan & 0x80)
			scanlines <<= 1;
		mode = crt_r(VGA_CRTC_MODE);
		if (mode & 0x04)
			scanlines >>= 1;
		// The register holds the last displayed line, a ten-bit number. For 50 rows of 8 lines
		// that is 399, or 0x18f: 0x8f goes to the low register, and bit 8 goes to bit 1 of the
		// overflow register. Bit 9 would go to bit 6.
		scanlines -= 1;
		scanlines_lo = (u8)(scanlines & 0xff);
		r7 = (u8)(crt_r(VGA_CRTC_OVERFLOW) & ~0x42);
		if (scanlines & 0x100)
			r7 |= 0x02;
		if (scanlines & 0x200)
			r7 |= 0x40;
		vsync_end = crt_r(VGA_CRTC_V_SYNC_END);
		// Clears the write protection of registers 0x00 to 0x07; otherwise the width and overflow
		// writes below would be ignored. The old value goes back last.
		crt_w(VGA_CRTC_V_SYNC_END, vsync_end & ~0x80);
	}
	crt_w(VGA_CRTC_H_DISP, (u8)(width - 1));
	crt_w(VGA_CRTC_OFFSET, (u8)(width >> 1));
	if (is_vga()) {
		crt_w(VGA_CRTC_V_DISP_END, scanlines_lo);
		crt_w(VGA_CRTC_OVERFLOW, r7);
		crt_w(VGA_CRTC_V_SYNC_END, vsync_end);
	}
	spin_unlock_irqrestore(&vga_lock, flags);
}

// Puts the console's saved cells into the window and reprograms the CRT size if it differs from
// the one last set. The geometry variables are updated even in graphics mode, since vgacon_init
// sizes later consoles from them.
int vgacon_switch(vc_data *c)
{
	int x = (int)c->vc_cols * 8;
	int y = (int)c->vc_rows * (int)c->vc_font.height;
	vga_video_num_columns = c->vc_cols;
	vga_video_num_lines = c->vc_rows;
	if (!vga_is_gfx) {
		unsigned n = c->vc_screenbuf_size < vga_vram_size ? c->vc_screenbuf_size : vga_vram_size;
		memcpy((void *)c->vc_origin, c->vc_screenbuf, n);
		if ((vgacon_xres != x || vgacon_yres != y) &&
		    vgacon_resize_ok(c, c->vc_cols, c->vc_rows))
			vgacon_doresize(c, c->vc_cols, c->vc_rows);
	}
	return 0;
}

int vgacon_resize(vc_data *c, unsigned int width, unsigned int height, unsigned int user)
{
	if (vgacon_resize_ok(c, width, height)) {
		if (con_is_visible(c) && !vga_is_gfx)
			vgacon_doresize(c, width, height);
		return 0;
	}
	return user ? 0 : -EINVAL;
}

void vga_set_palette(vc_data *vc, const unsigned char *table)
{
	vga_w(state.vgabase, VGA_PEL_MSK, 0xff);
	for (int i = 0, j = 0; i < 16; i++) {
		vga_w(state.vgabase, VGA_PEL_IW, table[i]);
		vga_w(state.vgabase, VGA_PEL_D, vc->vc_palette[j++] >> 2);
		vga_w(state.vgabase, VGA_PEL_D, vc->vc_palette[j++] >> 2);
		vga_w(state.vgabase, VGA_PEL_D, vc->vc_palette[j++] >> 2);
	}
}

int vgacon_set_palette(vc_data *vc, const unsigned char *table)
{
	if (!is_vga() || vga_palette_blanked || !con_is_visible(vc))
		return -EINVAL;
	vga_set_palette(vc, table);
	return 0;
}

void vga_vesa_blank(int mode)
{
	unsigned long flags;
	// Registers are saved on the first step into blanking alone. Going from one level to another
	// would otherwise save the altered values, and unblanking could not bring the picture back.
	if (!vga_vesa_blanked) {
		spin_lock_irqsave(&vga_lock, flags);
		vga_state.seq_ctrl = vga_r(state.vgabase, VGA_SEQ_I);
		vga_state.crtc_ctrl = vga_r(state.vgabase, vga_video_port_reg);
		vga_state.misc = vga_r(state.vgabase, VGA_MIS_R);
		spin_unlock_irqrestore(&vga_lock, flags);
		for (int i = 0; i < 8; i++)
			vga_state.crt[i] = crt_r(saved_crt_regs[i]);
		outb_p(0x01, VGA_SEQ_I);
		vga_state.clocking_mode = inb_p(VGA_SEQ_D);
	}
	spin_lock_irqsave(&vga_lock, flags);
	// Bit 5 of the clocking mode register turns the screen off while the sync settings change.
	seq_w(0x01, vga_state.clocking_mode | 0x20);
	if ((vga_state.misc & 0x80) == 0x80)
		vga_w(state.vgabase, VGA_MIS_W, vga_state.misc & 0xef);
	if (mode & 1) {  // no vertical sync
		// Puts the start of the sync pulse out of reach. Writing 0x40 to 0x11 also clears its
		// protection bit, which must come before the write to 0x07.
		crt_w(0x10, 0xff);
		crt_w(0x11, 0x40);
		crt_w(0x07, vga_state.crt[4] | 0x84);
	}
	if (mode & 2) {  // no horizontal sync
		crt_w(0x04, 0xff);
		crt_w(0x05, 0x00);
	}
	// Puts the index registers back, so code that had selected a register still finds it selected.
	vga_w(state.vgabase, VGA_SEQ_I, vga_state.seq_ctrl);
	vga_w(state.vgabase, vga_video_port_reg, vga_state.crtc_ctrl);
	spin_unlock_irqrestore(&vga_lock, flags);
}

void vga_vesa_unblank(void)
{
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	vga_w(state.vgabase, VGA_MIS_W, vga_state.misc);
	for (int i = 0; i < 8; i++)
		crt_w(saved_crt_regs[i], vga_state.crt[i]);
	seq_w(0x01, vga_state.clocking_mode);
	vga_w(state.vgabase, VGA_SEQ_I, vga_state.seq_ctrl);
	vga_w(state.vgabase, vga_video_port_reg, vga_state.crtc_ctrl);
	spin_unlock_irqrestore(&vga_lock, flags);
}

void vga_pal_blank(void)
{
	vga_w(state.vgabase, VGA_PEL_MSK, 0xff);
	for (int i = 0; i < 16; i++) {
		vga_w(state.vgabase, VGA_PEL_IW, (u8)i);
		vga_w(state.vgabase, VGA_PEL_D, 0);
		vga_w(state.vgabase, VGA_PEL_D, 0);
		vga_w(state.vgabase, VGA_PEL_D, 0);
	}
}

// A level of 1 or -1 darkens the palette on VGA, or overwrites the cells elsewhere and on a mode
// switch. Higher levels stop sync signals on VGA, using level minus one as a bit mask: 2 stops
// vertical, 3 horizontal and 4 both.
int vgacon_blank(vc_data *c, int blank, int mode_switch)
{
	switch (blank) {
	case 0:
		if (vga_vesa_blanked) {
			vga_vesa_unblank();
			vga_vesa_blanked = 0;
		}
		if (vga_palette_blanked) {
			vga_set_palette(c, color_table);
			vga_palette_blanked = 0;
			return 0;
		}
		vga_is_gfx = 0;
		return 1;
	case 1:
	case -1:
		if (!mode_switch && is_vga()) {
			vga_pal_blank();
			vga_palette_blanked = 1;
			return 0;
		}
		vgacon_set_origin(c);
		scr_memsetw((u16 *)vga_vram_base, 0x0020, c->vc_screenbuf_size);
		if (mode_switch)
			vga_is_gfx = 1;
		return 1;
	default:
		if (is_vga()) {
			vga_vesa_blank(blank - 1);
			// Set after the call, because vga_vesa_blank reads the old value to decide whether to
			// save the registers.
			vga_vesa_blanked = blank;
		}
		return 0;
	}
}

// Copies glyphs between arg and plane 2, where the adapter keeps its fonts. arg must hold 8192
// bytes, or 16384 with ch512. The text window is not mapped normally between the two register
// sequences, so the second must follow the first on every path.
int vgacon_do_font_op(unsigned char *arg, int set, int ch512)
{
	unsigned long flags;
	if (!arg)
		return -EINVAL;
	unsigned char *charmap = (unsigned char *)__va(VGA_FONT_WINDOW);
	bool mono = vga_video_type == VIDEO_TYPE_EGAM;
	spin_lock_irqsave(&vga_lock, flags);
	seq_w(0x00, 0x01);  // synchronous reset
	seq_w(0x02, 0x04);  // write plane 2
	seq_w(0x04, 0x07);  // sequential addressing
	seq_w(0x00, 0x03);
	outb_p(0x04, VGA_GFX_I);
	outb_p(0x02, VGA_GFX_I + 1);  // read plane 2
	outb_p(0x05, VGA_GFX_I);
	outb_p(0x00, VGA_GFX_I + 1);
	outb_p(0x06, VGA_GFX_I);
	outb_p(0x00, VGA_GFX_I + 1);  // the planes at 0xa0000
	spin_unlock_irqrestore(&vga_lock, flags);
	for (int bank = 0; bank < (ch512 ? 2 : 1); bank++) {
		// Each glyph has a 32-byte slot whatever the font's height, so glyph 65 starts at 2080.
		// The second bank lies 16 KiB into the plane but directly follows the first in the
		// caller's buffer.
		unsigned char *glyphs = charmap + bank * 2 * FONT_BANK_BYTES;
		unsigned char *data = arg + bank * FONT_BANK_BYTES;
		for (int i = 0; i < FONT_BANK_BYTES; i++) {
			if (set)
				((volatile unsigned char *)glyphs)[i] = data[i];
			else
				data[i] = ((volatile unsigned char *)glyphs)[i];
		}
	}
	spin_lock_irqsave(&vga_lock, flags);
	seq_w(0x00, 0x01);
	seq_w(0x02, 0x03);
	seq_w(0x04, 0x03);
	// Reading a font leaves the glyph bank selection as it was.
	if (set)
		seq_w(0x03, ch512 ? 0x04 : 0x00);
	seq_w(0x00, 0x03);
	outb_p(0x04, VGA_GFX_I);
	outb_p(0x00, VGA_GFX_I + 1);
	outb_p(0x05, VGA_GFX_I);
	outb_p(0x10, VGA_GFX_I + 1);
	outb_p(0x06, VGA_GFX_I);
	outb_p(mono ? 0x0a : 0x0e, VGA_GFX_I + 1);
	spin_unlock_irqrestore(&vga_lock, flags);

	// In 512-glyph mode attribute bit 3 selects the bank, so colour plane 3 is masked off (0x07)
	// to keep that bit from brightening the text. Each console's mask has to change along with the
	// hardware.
	if (set && ch512 != vga_512_chars) {
		for (int i = 0; i < MAX_NR_CONSOLES; i++) {
			vc_data *c = vc_cons[i].d;
			if (c && c->vc_sw == &vga_con)
				c->vc_hi_font_mask = ch512 ? 0x0800 : 0;
		}
		vga_512_chars = ch512;
		spin_lock_irqsave(&vga_lock, flags);
		inb_p(VGA_IS1_RC);
		outb_p(0x12, VGA_ATT_W);
		outb_p(ch512 ? 0x07 : 0x0f, VGA_ATT_W);
		inb_p(VGA_IS1_RC);
		outb_p(0x20, VGA_ATT_W);
		outb_p(0, VGA_ATT_W);
		spin_unlock_irqrestore(&vga_lock, flags);
	}
	return 0;
}

int vgacon_adjust_height(vc_data *vc, unsigned fontheight)
{
	unsigned long flags;
	// Keeps the scan lines and changes the rows: 400 lines with a 14-line font give 28 rows and a
	// last line of 391, or 0x187, with bit 8 going to overflow bit 1. Despite its name, vde holds
	// the maximum scan line register, whose low five bits are the font height minus one.
	unsigned rows = vc->vc_scan_lines / fontheight;
	unsigned maxscan = rows * fontheight - 1;
	spin_lock_irqsave(&vga_lock, flags);
	u8 ovr = crt_r(VGA_CRTC_OVERFLOW);
	u8 vde = crt_r(VGA_CRTC_MAX_SCAN);
	ovr = (u8)((ovr & 0xbd) + ((maxscan & 0x100) >> 7) + ((maxscan & 0x200) >> 3));
	vde = (u8)((vde & 0xe0) + fontheight - 1);
	crt_w(VGA_CRTC_OVERFLOW, ovr);
	crt_w(VGA_CRTC_MAX_SCAN, vde);
	crt_w(VGA_CRTC_V_DISP_END, (u8)(maxscan & 0xff));
	spin_unlock_irqrestore(&vga_lock, flags);
	vga_video_font_height = fontheight;
	for (int i = 0; i < MAX_NR_CONSOLES; i++) {
		vc_data *c = vc_cons[i].d;
		if (c && c->vc_sw == &vga_con) {
			if (con_is_visible(c)) {
				// No cursor shape uses the pair 0, 0, so the draw that follows cannot take the
				// early return.
				cursor_size_lastfrom = 0;
				cursor_size_lastto = 0;
				c->vc_sw->con_cursor(c, CURSOR_OP_DRAW);
			}
			c->vc_font.height = fontheight;
			vc_resize(c, 0, rows);
		}
	}
	return 0;
}

// Checks the glyph shape before touching hardware. KD_FONT_FLAG_DONT_RECALC loads the glyphs but
// keeps the current cell height and rows.
int vgacon_font_set(vc_data *c, console_font *font, unsigned flags)
{
	unsigned charcount = font->charcount;
	if (!ega_or_better())
		return -EINVAL;
	if (font->width != 8 || (charcount != 256 && charcount != 512))
		return -EINVAL;
	int rc = vgacon_do_font_op(font->data, 1, charcount == 512);
	if (rc)
		return rc;
	if (!(flags & KD_FONT_FLAG_DONT_RECALC))
		rc = vgacon_adjust_height(c, font->height);
	return rc;
}

int vgacon_font_get(vc_data *c, console_font *font)
{
	if (!ega_or_better())
		return -EINVAL;
	font->width = 8;
	font->height = c->vc_font.height;
	font->charcount = vga_512_chars ? 512 : 256;
	// Without a buffer the caller gets just the dimensions, from which it can size one.
	if (!font->data)
		return 0;
	return vgacon_do_font_op(font->data, 0, vga_512_chars);
}

int vgacon_scroll(vc_data *c, int t, int b, int dir, int lines)
{
	// Moving the start address shifts every row, so partial regions are declined. A result of 0
	// means nothing was moved here.
	if (t || b != (int)c->vc_rows || vga_is_gfx || c->vc_mode != KDMODE_TEXT)
		return 0;
	if (!vga_hardscroll_enabled || lines >= (int)c->vc_rows / 2)
		return 0;
	if (c->vc_origin != c->vc_visible_origin)
		vgacon_scrolldelta(c, 0);
	unsigned long oldo = c->vc_origin;
	unsigned int delta = (unsigned)lines * c->vc_size_row;
	if (dir == SCROLL_UP) {
		// With a 32768-byte window, 4000-byte screen and 160-byte rows, an origin at 28640 cannot
		// advance: 32640 plus 160 passes the end. The 3840 bytes that stay visible are copied to
		// the start, and 28640 is remembered for scrolling back.
		if (c->vc_scr_end + delta >= vga_vram_end) {
			scr_memcpyw((u16 *)vga_vram_base, (u16 *)(oldo + delta),
					  c->vc_screenbuf_size - delta);
			c->vc_origin = vga_vram_base;
			vga_rolled_over = (int)(oldo - vga_vram_base);
		} else {
			c->vc_origin += delta;
		}
		scr_memsetw((u16 *)(c->vc_origin + c->vc_screenbuf_size - delta),
				   c->vc_video_erase_char, delta);
	} else {
		// The mirror case: the screen jumps to the window's end with its text moved down by delta.
		// The remembered wrap is dropped because that text would no longer be in order.
		if (oldo - delta < vga_vram_base) {
			scr_memmovew((u16 *)(vga_vram_end - c->vc_screenbuf_size + delta),
					   (u16 *)oldo, c->vc_screenbuf_size - delta);
			c->vc_origin = vga_vram_end - c->vc_screenbuf_size;
			vga_rolled_over = 0;
		} else {
			c->vc_origin -= delta;
		}
		c->vc_scr_end = c->vc_origin + c->vc_screenbuf_size;
		scr_memsetw((u16 *)c->vc_origin, c->vc_video_erase_char, delta);
	}
	c->vc_scr_end = c->vc_origin + c->vc_screenbuf_size;
	c->vc_visible_origin = c->vc_origin;
	vga_set_mem_top(c);
	// Keeps the cursor at the same offset within the screen after the origin has moved.
	c->vc_pos = (c->vc_pos - oldo) + c->vc_origin;
	return 1;
}

void vgacon_dummy(void) {}

// Gives empty hooks for several signatures. Writing, clearing and moving cells need no hardware
// step, since the cells already lie in displayed memory.
template <typename... A>
void dummy(A...) { vgacon_dummy(); }

}  // namespace

extern "C" {
int vgacon_text_force(void) { return vgacon_text_mode_force ? 1 : 0; }
EXPORT_SYMBOL(vgacon_text_force);

const consw vga_con = {
	.owner = nullptr,
	.con_startup = vgacon_startup,
	.con_init = vgacon_init,
	.con_deinit = vgacon_deinit,
	.con_clear = dummy<vc_data *, int, int, int, int>,
	.con_putc = dummy<vc_data *, int, int, int>,
	.con_putcs = dummy<vc_data *, const unsigned short *, int, int, int>,
	.con_cursor = vgacon_cursor,
	.con_scroll = vgacon_scroll,
	.con_bmove = dummy<vc_data *, int, int, int, int, int, int>,
	.con_switch = vgacon_switch,
	.con_blank = vgacon_blank,
	.con_font_set = vgacon_font_set,
	.con_font_get = vgacon_font_get,
	.con_font_default = nullptr,
	.con_font_copy = nullptr,
	.con_resize = vgacon_resize,
	.con_set_palette = vgacon_set_palette,
	.con_scrolldelta = vgacon_scrolldelta,
	.con_set_origin = vgacon_set_origin,
	.con_save_screen = vgacon_save_screen,
	.con_build_attr = vgacon_build_attr,
	.con_invert_region = vgacon_invert_region,
	.con_screen_pos = nullptr,
	.con_getxy = nullptr,
};
}
