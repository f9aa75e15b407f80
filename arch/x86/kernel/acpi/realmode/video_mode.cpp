// Choosing and setting a video mode from real mode: the mode number is matched against the
// probed lists (menu position, number, or rows * 256 + columns), then against the extended
// ranges, and the card that owns it sets it.
#include "video_mode.h"

namespace {

// Finds and sets video modes through the BIOS and the VGA registers, reaching the machine through
// the video_io callbacks. video_init fills three card slots, video_probe_cards has the cards list
// their modes, and video_set_mode searches those lists and hands the match to the owning card's
// set_mode. The VESA and BIOS lists are carved from one heap inside video_state. Run video_init
// first, then the safe probe, whose adapter type the unsafe probe relies on, and set a mode last.
#define BDA_ROWS 0x484  // rows - 1
#define BDA_FONT 0x485  // character height
#define BDA_COLS 0x44a

#define VGA_MISC_READ 0x3cc
#define VGA_MISC_WRITE 0x3c2
#define VGA_ATTR_INDEX 0x3c0
#define VGA_ATTR_DATA 0x3c1
#define VGA_GFX_INDEX 0x3ce
#define VGA_GFX_DATA 0x3cf

#define VESA_OK 0x004f
#define VESA_FIRST 0x200
#define BIOS_FIRST 0x100

const mode_info cga_modes[] = {{0x0f00, 80, 25, 0}};
const mode_info ega_modes[] = {{0x0f00, 80, 25, 0}, {0x0f01, 80, 43, 0}};
const mode_info vga_modes[] = {{0x0f00, 80, 25, 0}, {0x0f01, 80, 50, 0}, {0x0f02, 80, 43, 0},
			       {0x0f03, 80, 28, 0}, {0x0f05, 80, 30, 0}, {0x0f06, 80, 34, 0},
			       {0x0f07, 80, 60, 0}};

void initregs(const video_state *st, biosregs *r)
{
	u8 *p = (u8 *)r;
	for (unsigned i = 0; i < sizeof(*r); i++)
		p[i] = 0;
	r->eflags = 1;  // carry: a BIOS that does not know the call leaves it set
	r->ds = r->es = r->fs = r->gs = st->io->segment;
}

// AX, with BX and CX, into interrupt 0x10; the record comes back in `r`.
void int10(const video_state *st, biosregs *r, u16 ax, u16 bx = 0, u16 cx = 0)
{
	initregs(st, r);
	r->eax = ax;
	r->ebx = bx;
	r->ecx = cx;
	st->io->intcall(0x10, r, r);
}

u8 bda8(const video_state *st, u16 off)
{
	return st->io->peek8(0, off);
}

u16 crtc_port(const video_state *st)
{
	// Bit 0 of the miscellaneous output register tells colour from mono addressing, which moves
	// the CRTC between 0x3d4 and 0x3b4.
	return (st->io->inb(VGA_MISC_READ) & 1) ? 0x3d4 : 0x3b4;
}

void crtc_out(const video_state *st, u16 port, u8 index, u8 value)
{
	// One 16-bit write sets index and data together: index 0x12 with value 0xdf goes out as
	// 0xdf12.
	st->io->outw((u16)(value << 8 | index), port);
}

u8 crtc_in(const video_state *st, u16 port, u8 index)
{
	st->io->outb(index, port);
	return st->io->inb((u16)(port + 1));
}

u16 rd16(const u8 *p)
{
	return (u16)(p[0] | p[1] << 8);
}

void zero(u8 *p, unsigned len)
{
	for (unsigned i = 0; i < len; i++)
		p[i] = 0;
}

bool heap_room(const video_state *st)
{
	return VIDEO_HEAP_SIZE - st->heap_used >= (int)sizeof(mode_info);
}

// Entries come from the heap 8 bytes at a time; null once fewer than 8 bytes remain.
mode_info *heap_entry(video_state *st)
{
	if (!heap_room(st))
		return nullptr;
	auto *mi = (mode_info *)(st->heap + st->heap_used);
	st->heap_used = (u16)(st->heap_used + sizeof(mode_info));
	return mi;
}

/* The adapter: CGA/MDA/HGC, EGA or VGA with their fixed text modes. */

int adapter_probe(video_state *st)
{
	card_info *card = &st->cards[0];
	biosregs r;
	// A BIOS without the EGA functions leaves BL as it was, so 0x10 coming back means an older
	// adapter.
	int10(st, &r, 0x1200, 0x10);
	if ((r.ebx & 0xff) == 0x10) {
		st->adapter = ADAPTER_CGA;
		card->name = "CGA/MDA/HGC";
		card->modes = cga_modes;
		return 1;
	}
	int10(st, &r, 0x1a00);
	if ((r.eax & 0xff) == 0x1a) {
		st->adapter = ADAPTER_VGA;
		card->name = "VGA";
		card->modes = vga_modes;
		return (int)(sizeof(vga_modes) / sizeof(vga_modes[0]));
	}
	st->adapter = ADAPTER_EGA;
	card->name = "EGA";
	card->modes = ega_modes;
	return 2;
}

void font8(const video_state *st)
{
	biosregs r;
	int10(st, &r, 0x1112);
	int10(st, &r, 0x1200, 0x20);
	int10(st, &r, 0x1201, 0x34);  // cursor emulation off
	int10(st, &r, 0x0100, 0, 0x0607);
}

void font14(const video_state *st)
{
	biosregs r;
	int10(st, &r, 0x1111);
	int10(st, &r, 0x1201, 0x34);
	int10(st, &r, 0x0100, 0, 0x0b0c);
}

void scan_lines_480(const video_state *st)
{
	// Register 0x11 goes first: its value has bit 7 clear, which lifts the write protection of
	// registers 0-7 before 6 and 7 are written.
	static const u8 regs[][2] = {{0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea},
				     {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 0x04}};
	u16 port = crtc_port(st);
	for (const auto &reg : regs)
		crtc_out(st, port, reg[0], reg[1]);
	u8 misc = st->io->inb(VGA_MISC_READ);
	st->io->outb((u8)((misc & 0x0d) | 0xe2), VGA_MISC_WRITE);
}

// The end is the last visible scan line counted from 0, with bit 8 held in register 7. 34 rows of
// 14 lines make 476, so the end is 475 = 0x1db: 0xdb in end_low, the high bit within 0x3e.
void vertical_end(const video_state *st, u8 end_low)
{
	u16 port = crtc_port(st);
	crtc_out(st, port, 0x07, 0x3e);
	crtc_out(st, port, 0x12, end_low);
}

int adapter_set_mode(video_state *st, const mode_info *mi)
{
	biosregs r;
	int10(st, &r, 0x0f00);
	u16 ax = (u16)r.eax;
	u8 rows = bda8(st, BDA_ROWS);
	// 0x5003 is 80 columns in mode 3. With 0 or 24 as the stored rows - 1, the screen counts as
	// plain 80x25 and is left alone; otherwise a mode set gives the cases below a known base.
	if ((ax != 0x5003 && ax != 0x5007) || (rows != 0 && rows != 24)) {
		u8 cur = (u8)ax;
		int10(st, &r, (cur == 3 || cur == 7) ? cur : 3);
	}
	st->set_rows = mi->y;
	switch (mi->mode) {
	case 0x0f01:
		font8(st);
		break;
	case 0x0f02:
		// The scan line choice takes effect at the next mode set, hence the order; 350 lines of an
		// 8-line font give 43 rows.
		int10(st, &r, 0x1201, 0x30);  // 350 scan lines
		int10(st, &r, 0x0003);
		font8(st);
		break;
	case 0x0f03:
		font14(st);
		break;
	case 0x0f05:
		scan_lines_480(st);
		vertical_end(st, 0xdf);
		break;
	case 0x0f06:
		scan_lines_480(st);
		font14(st);
		vertical_end(st, 0xdb);
		break;
	case 0x0f07:
		scan_lines_480(st);
		font8(st);
		vertical_end(st, 0xdf);
		break;
	}
	return 0;
}

/* VESA: the BIOS extension's text modes and linear-framebuffer graphics modes. */

// The mode information block `buf` describes: 1 text, 2 graphics we can use, 0 neither.
int vesa_kind(const u8 *buf)
{
	u16 attr = rd16(buf);
	if ((attr & 0x15) == 0x05)
		return 1;
	if ((attr & 0x99) == 0x99 && (buf[0x1b] == 4 || buf[0x1b] == 6) && buf[0x18] == 1)
		return 2;
	return 0;
}

bool vesa_query(video_state *st, u16 number)
{
	zero(st->vesa_mode, sizeof(st->vesa_mode));
	biosregs r;
	initregs(st, &r);
	r.eax = 0x4f01;
	r.ecx = number;
	// ES:DI names the buffer, with ES set by initregs, so the state has to lie within io->segment.
	r.edi = (u32)(unsigned long)st->vesa_mode;
	st->io->intcall(0x10, &r, &r);
	return (u16)r.eax == VESA_OK;
}

int vesa_probe(video_state *st)
{
	card_info *card = &st->cards[1];
	u8 *info = st->vesa_info;
	zero(info, sizeof(st->vesa_info));
	biosregs r;
	initregs(st, &r);
	r.eax = 0x4f00;
	r.edi = (u32)(unsigned long)info;
	st->io->intcall(0x10, &r, &r);
	if ((u16)r.eax != VESA_OK || info[0] != 'V' || info[1] != 'E' || info[2] != 'S' || info[3] != 'A' ||
	    rd16(info + 4) <= 0x0101)
		return 0;
	u16 list_off = rd16(info + 14), list_seg = rd16(info + 16);
	// The list is the run of heap entries taken from here on, so nothing else may take heap space
	// until the probe returns. Rejected modes take no entry and leave no gap.
	card->modes = (const mode_info *)(st->heap + st->heap_used);
	int n = 0;
	for (;; list_off = (u16)(list_off + 2)) {
		u16 number = st->io->peek16(list_seg, list_off);
		if (number == 0xffff)
			break;
		if (number >= VESA_FIRST || !vesa_query(st, number))
			continue;
		int kind = vesa_kind(st->vesa_mode);
		if (!kind)
			continue;
		mode_info *mi = heap_entry(st);
		if (!mi)
			break;
		mi->mode = (u16)(number + VESA_FIRST);
		mi->x = rd16(st->vesa_mode + 0x12);
		mi->y = rd16(st->vesa_mode + 0x14);
		mi->depth = kind == 2 ? st->vesa_mode[0x19] : 0;
		n++;
	}
	return n;
}

int vesa_set_mode(video_state *st, const mode_info *mi)
{
	u16 number = (u16)(mi->mode - VESA_FIRST);
	if (!vesa_query(st, number))
		return -1;
	int kind = vesa_kind(st->vesa_mode);
	// The rows come from the fresh query, because an entry raw_set_mode makes up for an unlisted
	// number has no size.
	if (kind == 1)
		st->set_rows = rd16(st->vesa_mode + 0x14);
	else if (kind == 2)
		number |= 0x4000;  // linear frame buffer
	else
		return -1;
	biosregs r;
	int10(st, &r, 0x4f02, number);
	return (u16)r.eax == VESA_OK ? 0 : -1;
}

/* Plain BIOS modes: a scan of mode numbers, only when unsafe probing is asked for. */

int bios_set(const video_state *st, u8 mode)
{
	biosregs r;
	int10(st, &r, mode);
	// Success is judged by reading the current mode back, with bit 7 masked off, not by what the
	// set call returned.
	int10(st, &r, 0x0f00);
	return (r.eax & 0x7f) == mode ? 0 : -1;
}

bool listed(const video_state *st, u16 mode, const mode_info *pending, int npending)
{
	for (const auto &card : st->cards)
		for (int i = 0; i < card.nmodes; i++)
			if (card.modes[i].mode == mode)
				return true;
	// The BIOS card's nmodes is not updated until its probe returns, so the entries found so far
	// are passed in separately.
	for (int i = 0; i < npending; i++)
		if (pending[i].mode == mode)
			return true;
	return false;
}

bool graphics_mode(const video_state *st)
{
	const video_io *io = st->io;
	io->outb(0x10, VGA_ATTR_INDEX);
	if (io->inb(VGA_ATTR_DATA) & 1)
		return true;
	io->outb(6, VGA_GFX_INDEX);
	return io->inb(VGA_GFX_DATA) & 1;
}

int bios_probe(video_state *st)
{
	if (st->adapter != ADAPTER_EGA && st->adapter != ADAPTER_VGA)
		return 0;
	card_info *card = &st->cards[2];
	auto *list = (mode_info *)(st->heap + st->heap_used);
	card->modes = list;
	int n = 0;
	for (u8 mode = 0x14; mode < 0x80; mode++) {
		if (!heap_room(st))
			break;
		if (listed(st, (u16)(BIOS_FIRST + mode), list, n) || bios_set(st, mode))
			continue;
		if (graphics_mode(st) || crtc_in(st, crtc_port(st), 0x0f))
			continue;
		// Not null: room was checked at the top of this round and nothing has taken heap space
		// since.
		mode_info *mi = heap_entry(st);
		mi->mode = (u16)(BIOS_FIRST + mode);
		mi->x = st->io->peek16(0, BDA_COLS);
		mi->y = (u16)(bda8(st, BDA_ROWS) + 1);
		mi->depth = 0;
		n++;
	}
	bios_set(st, 3);
	return n;
}

int bios_set_mode(video_state *st, const mode_info *mi)
{
	// The low byte is the BIOS's own number: 0x114 sets mode 0x14.
	return bios_set(st, (u8)mi->mode);
}

// The end of the visible rows in scan lines, for a mode whose font the BIOS changed.
void recalc_vertical(const video_state *st)
{
	u16 rows = st->set_rows ? st->set_rows : (u16)(bda8(st, BDA_ROWS) + 1);
	// 25 rows of 16 lines end at 399 = 0x18f: 0x8f goes to register 0x12, bit 8 to bit 1 of
	// register 7, and bit 9, here 0, to its bit 6.
	u16 end = (u16)(rows * bda8(st, BDA_FONT) - 1);
	u16 port = crtc_port(st);
	crtc_out(st, port, 0x11, (u8)(crtc_in(st, port, 0x11) & 0x7f));  // unlocks registers 0-7
	crtc_out(st, port, 0x12, (u8)end);
	u8 ov = (u8)(crtc_in(st, port, 0x07) & ~0x42);
	ov = (u8)(ov | ((end >> 8) & 1) << 1 | ((end >> 9) & 1) << 6);
	crtc_out(st, port, 0x07, ov);
}

int raw_set_mode(video_state *st, u16 mode)
{
	int visible = 0;
	for (auto &card : st->cards)
		for (int i = 0; i < card.nmodes; i++) {
			// The menu position counts entries with a size across all cards, and the first match
			// wins. 80x25 can also be asked for as (25 << 8) + 80 = 0x1950.
			const mode_info *mi = &card.modes[i];
			bool shown = mi->x || mi->y;
			if ((shown && mode == visible) || mode == mi->mode || mode == (mi->y << 8) + mi->x)
				return card.set_mode(st, mi);
			if (shown)
				visible++;
		}
	for (auto &card : st->cards)
		if (card.xmode_n && mode >= card.xmode_first && mode < card.xmode_first + card.xmode_n) {
			// An unlisted number within a card's range is still tried, with no size known: 0x114
			// reaches the BIOS card even if the unsafe probe never ran.
			mode_info mi = {mode, 0, 0, 0};
			return card.set_mode(st, &mi);
		}
	return -1;
}

}  // namespace

extern "C" {

void video_init(video_state *st, const video_io *io)
{
	zero((u8 *)st, sizeof(*st));
	// Just the pointer is kept, so io must stay valid for as long as the state is used.
	st->io = io;
	st->cards[0] = {"", adapter_set_mode, adapter_probe, nullptr, 0, false, 0, 0};
	st->cards[1] = {"VESA", vesa_set_mode, vesa_probe, nullptr, 0, false, VESA_FIRST, 0x200};
	st->cards[2] = {"BIOS", bios_set_mode, bios_probe, nullptr, 0, true, BIOS_FIRST, 0x80};
}

void video_probe_cards(video_state *st, bool unsafe)
{
	// A repeated probe would carve the same lists from the heap a second time.
	if (st->probed[unsafe])
		return;
	st->probed[unsafe] = true;
	for (auto &card : st->cards)
		if (card.unsafe == unsafe)
			card.nmodes = card.probe ? card.probe(st) : 0;
}

int video_set_mode(video_state *st, u16 mode)
{
	if (mode == VIDEO_CURRENT_MODE)
		return 0;
	if (mode == VIDEO_NORMAL_TEXT)
		mode = 0x0f00;
	else if (mode == VIDEO_EXTENDED_TEXT)
		mode = 0x0f01;
	// Cleared so that recalc_vertical falls back to the BIOS's row count when the card sets no
	// rows, as with plain BIOS modes.
	st->set_rows = 0;
	int err = raw_set_mode(st, mode & ~VIDEO_RECALC);
	if (!err && (mode & VIDEO_RECALC))
		recalc_vertical(st);
	return err;
}

}  // extern "C"
