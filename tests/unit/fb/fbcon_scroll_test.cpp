// Scrolling the console on a framebuffer that can pan or wrap its display over a virtual
// screen three times the visible height. The driver draws by tiles into a grid of glyph
// indices, so what the display shows can be read back: after every scroll it shows the
// console's text, and a scroll of the whole screen pans instead of moving the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/console_struct.h>
#include <quorv/font.h>
#include <quorv/string.h>
#include <quorv/vt_buffer.h>

#include "../../../drivers/video/console/fbcon.h"

namespace {

constexpr int COLS = 6, ROWS = 10, VROWS = 30, FH = 16;

struct virtual_screen {
	std::vector<std::string> grid = std::vector<std::string>(VROWS, std::string(COLS, '?'));
	u32 yoffset = 0;
	int copies = 0, copied_cells = 0;
} scr;

void grid_settile(fb_info *, fb_tilemap *) {}
void grid_tilecopy(fb_info *, fb_tilearea *a)
{
	scr.copies++;
	scr.copied_cells += (int)(a->width * a->height);
	std::vector<std::string> from = scr.grid;
	for (u32 r = 0; r < a->height; r++)
		for (u32 c = 0; c < a->width; c++)
			scr.grid.at(a->dy + r).at(a->dx + c) = from.at(a->sy + r).at(a->sx + c);
}
void grid_tilefill(fb_info *, fb_tilerect *rect)
{
	for (u32 r = 0; r < rect->height; r++)
		for (u32 c = 0; c < rect->width; c++)
			scr.grid.at(rect->sy + r).at(rect->sx + c) = (char)rect->index;
}
void grid_tileblit(fb_info *, fb_tileblit *blit)
{
	for (u32 i = 0; i < blit->length; i++)
		scr.grid.at(blit->sy).at(blit->sx + i) = (char)blit->indices[i];
}
void grid_tilecursor(fb_info *, fb_tilecursor *) {}
int grid_tilemax(fb_info *) { return 256; }
fb_tile_ops grid_ops = {grid_settile, grid_tilecopy, grid_tilefill, grid_tileblit, grid_tilecursor,
			grid_tilemax};

int grid_pan(fb_var_screeninfo *var, fb_info *)
{
	scr.yoffset = var->yoffset;
	return 0;
}

class fbcon_scroll_test : public testing::Test {
protected:
	fb_ops ops_table{};
	fb_info info{};
	fbcon_ops ops{};
	fbcon_display disp{};
	vc_data vc{};
	u16 cells[COLS * ROWS];
	u8 pixmap[64];
	int next_line = 0;

	void start(int scrollmode, int flags)
	{
		scr = virtual_screen{};
		ops = fbcon_ops{};
		disp = fbcon_display{};
		ops_table.fb_pan_display = grid_pan;
		info.fbops = &ops_table;
		info.tileops = &grid_ops;
		info.fbcon_par = &ops;
		info.flags = flags;
		info.var.xres = info.var.xres_virtual = COLS * 8;
		info.var.yres = ROWS * FH;
		info.var.yres_virtual = VROWS * FH;
		info.var.bits_per_pixel = 32;
		info.fix.visual = FB_VISUAL_TRUECOLOR;
		info.fix.ypanstep = info.fix.ywrapstep = 1;
		info.pixmap.addr = pixmap;
		info.pixmap.size = sizeof(pixmap);
		info.pixmap.buf_align = info.pixmap.scan_align = 1;
		disp.fontdata = (const u8 *)font_vga_8x16.data;
		disp.vrows = VROWS;
		disp.scrollmode = (u16)scrollmode;
		ops.p = &disp;
		vc.vc_font.width = 8;
		vc.vc_font.height = FH;
		vc.vc_font.charcount = 256;
		vc.vc_font.data = (unsigned char *)font_vga_8x16.data;
		vc.vc_cols = COLS;
		vc.vc_rows = ROWS;
		vc.vc_size_row = COLS * 2;
		vc.vc_origin = (unsigned long)cells;
		vc.vc_can_do_color = 1;
		vc.vc_video_erase_char = 0x0700 | ' ';
		fbcon_set_tileops(&vc, &info);
		scrollback_phys_max = scrollmode == SCROLL_WRAP_MOVE ? VROWS - ROWS
				      : scrollmode == SCROLL_MOVE || scrollmode == SCROLL_REDRAW
					      ? 0
					      : VROWS - 2 * ROWS;
		scrollback_max = scrollback_current = 0;
		for (int y = 0; y < ROWS; y++)
			write_line(y);
	}

	// A new line of text at row y, drawn as the console layer draws it.
	void write_line(int y)
	{
		char text[COLS + 1];
		snprintf(text, sizeof(text), "L%02d   ", next_line++ % 100);
		for (int x = 0; x < COLS; x++)
			cells[y * COLS + x] = (u16)(0x0700 | text[x]);
		ops.putcs(&vc, &info, &cells[y * COLS], COLS, real_y(&disp, y), 0, 7, 0);
	}

	// The console layer's scroll: the display driver first, then the buffer unless the
	// driver moved it already, then the new line.
	void scroll(int t, int b, int dir, int count)
	{
		if (!fbcon_scroll_rows(&vc, &info, &disp, t, b, dir, count)) {
			u16 *top = &cells[t * COLS], *from = &cells[(t + count) * COLS];
			if (dir == SCROLL_UP) {
				memmove(top, from, sizeof(u16) * COLS * (b - t - count));
				scr_memsetw(&cells[(b - count) * COLS], vc.vc_video_erase_char,
					    vc.vc_size_row * (unsigned)count);
			} else {
				memmove(from, top, sizeof(u16) * COLS * (b - t - count));
				scr_memsetw(top, vc.vc_video_erase_char, vc.vc_size_row * (unsigned)count);
			}
		}
		write_line(dir == SCROLL_UP ? b - 1 : t);
	}

	std::string shown()
	{
		std::string s;
		for (int y = 0; y < ROWS; y++)
			s += scr.grid[(scr.yoffset / FH + y) % VROWS] + "|";
		return s;
	}
	std::string text()
	{
		std::string s;
		for (int y = 0; y < ROWS; y++) {
			for (int x = 0; x < COLS; x++)
				s += (char)(cells[y * COLS + x] & 0xff);
			s += "|";
		}
		return s;
	}
};

TEST_F(fbcon_scroll_test, TheDisplayShowsTheTextAfterEveryScroll)
{
	const struct {
		const char *what;
		int mode, flags;
		bool pans;
	} modes[] = {
		{"move", SCROLL_MOVE, FBINFO_HWACCEL_COPYAREA, false},
		{"redraw", SCROLL_REDRAW, 0, false},
		{"pan and move", SCROLL_PAN_MOVE, FBINFO_HWACCEL_YPAN | FBINFO_HWACCEL_COPYAREA, true},
		{"wrap and move", SCROLL_WRAP_MOVE, FBINFO_HWACCEL_YWRAP | FBINFO_HWACCEL_COPYAREA, true},
		{"pan and redraw", SCROLL_PAN_REDRAW, FBINFO_HWACCEL_YPAN, true},
		{"pan and move, partial panning", SCROLL_PAN_MOVE,
		 FBINFO_HWACCEL_YPAN | FBINFO_HWACCEL_COPYAREA | FBINFO_PARTIAL_PAN_OK, true},
	};
	// Whole screen up past the virtual screen's end and back down past its start; a region
	// below a status row and one above it (panned when partial panning is allowed: they are
	// more than three quarters of the screen).
	const struct {
		int t, b, dir, count, times;
	} steps[] = {
		{0, ROWS, SCROLL_UP, 1, 45},  {0, ROWS, SCROLL_UP, 3, 9},   {0, ROWS, SCROLL_DOWN, 1, 45},
		{0, ROWS, SCROLL_DOWN, 3, 9}, {1, ROWS, SCROLL_UP, 1, 45}, {0, ROWS - 1, SCROLL_DOWN, 1, 45},
		{1, ROWS, SCROLL_DOWN, 1, 45}, {0, ROWS - 1, SCROLL_UP, 1, 45},
	};
	for (const auto &m : modes) {
		SCOPED_TRACE(m.what);
		start(m.mode, m.flags);
		EXPECT_EQ(shown(), text());
		// One line up: a panning display starts a row further down and copies nothing.
		scroll(0, ROWS, SCROLL_UP, 1);
		EXPECT_EQ(scr.yoffset, m.pans ? (u32)FH : 0u);
		EXPECT_EQ(scr.copies > 0, !m.pans && m.mode == SCROLL_MOVE);
		// Moving copies only the cells that change: every line starts with L and ends blank.
		EXPECT_LE(scr.copied_cells, (ROWS - 1) * 2);
		EXPECT_EQ(shown(), text());
		for (int i = 0; i < 20; i++)
			scroll(0, ROWS, SCROLL_UP, 1);
		// What scrolled off stays on the virtual screen for the view back.
		EXPECT_EQ(scrollback_max, m.pans ? scrollback_phys_max : 0);
		// The first step that shows something else is reported; the other modes still run.
		for (const auto &s : steps) {
			int i = 0;
			while (i < s.times && (scroll(s.t, s.b, s.dir, s.count), shown() == text()))
				i++;
			EXPECT_EQ(i, s.times) << "t " << s.t << " b " << s.b << " dir " << s.dir << " count "
					      << s.count << ": " << shown() << " for " << text();
		}
	}
}

}  // namespace
