// The console's drawing sets on a framebuffer whose driver records what it is asked: the tile
// set hands the font over once and names cells and glyph indices, and the cursor flags to the
// driver only what changed since the last one, its mask rebuilt for a new shape and turned
// with the glyphs.
#include <gtest/gtest.h>

#include <vector>

#include "host_kernel.h"

#include <quorv/console_struct.h>
#include <quorv/font.h>
#include <quorv/slab.h>
#include <quorv/vt_buffer.h>

#include "../../../drivers/video/console/fbcon.h"

namespace {

constexpr int COLS = 16, ROWS = 8;

struct recorded {
	std::vector<fb_tilemap> maps;
	std::vector<fb_tilearea> copies;
	std::vector<fb_tilerect> fills;
	std::vector<std::vector<u32>> blits;  // sx, sy, fg, bg, then the indices
	std::vector<fb_tilecursor> tile_cursors;
	std::vector<fb_cursor> cursors;
	std::vector<std::vector<u8>> cursor_masks;
	std::vector<fb_fillrect> rects;
	std::vector<std::vector<u32>> images;  // dx, dy, width, height, then the bytes
	int imageblits = 0;
} rec;

void rec_settile(fb_info *, fb_tilemap *map) { rec.maps.push_back(*map); }
void rec_tilecopy(fb_info *, fb_tilearea *area) { rec.copies.push_back(*area); }
void rec_tilefill(fb_info *, fb_tilerect *rect) { rec.fills.push_back(*rect); }
void rec_tileblit(fb_info *, fb_tileblit *blit)
{
	std::vector<u32> v{blit->sx, blit->sy, blit->fg, blit->bg};
	EXPECT_EQ(blit->width, blit->length);
	v.insert(v.end(), blit->indices, blit->indices + blit->length);
	rec.blits.push_back(v);
}
void rec_tilecursor(fb_info *, fb_tilecursor *cursor) { rec.tile_cursors.push_back(*cursor); }
int rec_tilemax(fb_info *) { return 256; }

fb_tile_ops tile_ops = {rec_settile, rec_tilecopy, rec_tilefill, rec_tileblit, rec_tilecursor,
			rec_tilemax};

int rec_cursor(fb_info *, fb_cursor *cursor)
{
	rec.cursors.push_back(*cursor);
	u32 size = cursor->image.height * ((cursor->image.width + 7) / 8);
	rec.cursor_masks.emplace_back((const u8 *)cursor->mask, (const u8 *)cursor->mask + size);
	return 0;
}

void rec_imageblit(fb_info *, const fb_image *image)
{
	rec.imageblits++;
	std::vector<u32> v{image->dx, image->dy, image->width, image->height};
	const u8 *data = (const u8 *)image->data;
	if (data)
		v.insert(v.end(), data, data + (image->width + 7) / 8 * image->height);
	rec.images.push_back(v);
}
void rec_fillrect(fb_info *, const fb_fillrect *rect) { rec.rects.push_back(*rect); }

class fbcon_ops_test : public testing::Test {
protected:
	fb_ops ops_table{};
	fb_info info{};
	fbcon_ops ops{};
	fbcon_display disp{};
	vc_data vc{};
	u16 cells[COLS * ROWS];
	u8 pixmap[64];

	void SetUp() override
	{
		rec = recorded{};
		ops_table.fb_cursor = rec_cursor;
		ops_table.fb_imageblit = rec_imageblit;
		ops_table.fb_fillrect = rec_fillrect;
		info.fbops = &ops_table;
		info.tileops = &tile_ops;
		info.fbcon_par = &ops;
		info.var.xres = info.var.xres_virtual = COLS * 8;
		info.var.yres = info.var.yres_virtual = ROWS * 16;
		info.var.bits_per_pixel = 32;
		info.fix.visual = FB_VISUAL_TRUECOLOR;
		info.pixmap.addr = pixmap;
		info.pixmap.size = sizeof(pixmap);  // 16 indices
		info.pixmap.buf_align = info.pixmap.scan_align = 1;
		disp.fontdata = (const u8 *)font_vga_8x16.data;
		disp.vrows = ROWS;
		disp.scrollmode = SCROLL_REDRAW;
		ops.p = &disp;
		vc.vc_font.width = 8;
		vc.vc_font.height = 16;
		vc.vc_font.charcount = 256;
		vc.vc_font.data = (unsigned char *)font_vga_8x16.data;
		vc.vc_cols = COLS;
		vc.vc_rows = ROWS;
		vc.vc_can_do_color = 1;
		vc.vc_video_erase_char = 0x1e20;  // yellow on blue blank
		vc.vc_cursor_type = CURSOR_UNDERLINE;
		for (u16 &c : cells)
			c = 0x0700 | 'a';
		place_cursor(0, 0);
	}

	void TearDown() override
	{
		kfree(ops.fontbuffer);
		kfree(ops.cursor_data);
		kfree(ops.cursor_src);
	}

	void place_cursor(int x, int y)
	{
		vc.vc_x = (unsigned)x;
		vc.vc_y = (unsigned)y;
		vc.vc_pos = (unsigned long)&cells[y * COLS + x];
	}
};

TEST_F(fbcon_ops_test, TileSetHandsTheFontOverAndDrawsByCellsAndIndices)
{
	fbcon_set_tileops(&vc, &info);
	ASSERT_EQ(rec.maps.size(), 1u);
	EXPECT_EQ(rec.maps[0].width, 8u);
	EXPECT_EQ(rec.maps[0].height, 16u);
	EXPECT_EQ(rec.maps[0].depth, 1u);
	EXPECT_EQ(rec.maps[0].length, 256u);
	EXPECT_EQ(rec.maps[0].data, disp.fontdata);

	// A run longer than the pixmap's 16 words goes in two blits, the second where the first
	// ended; the glyph index is the cell's low byte.
	u16 run[20];
	for (int i = 0; i < 20; i++)
		run[i] = (u16)(0x1700 | ('A' + i));
	ops.putcs(&vc, &info, run, 20, 3, 2, 7, 1);
	ASSERT_EQ(rec.blits.size(), 2u);
	EXPECT_EQ(rec.blits[0].size(), 4u + 16);
	EXPECT_EQ((std::vector<u32>(rec.blits[0].begin(), rec.blits[0].begin() + 5)),
		  (std::vector<u32>{2, 3, 7, 1, 'A'}));
	EXPECT_EQ((std::vector<u32>(rec.blits[1].begin(), rec.blits[1].end())),
		  (std::vector<u32>{18, 3, 7, 1, 'A' + 16, 'A' + 17, 'A' + 18, 'A' + 19}));

	ops.clear(&vc, &info, 1, 2, 3, 4);
	ASSERT_EQ(rec.fills.size(), 1u);
	const fb_tilerect &f = rec.fills[0];
	EXPECT_EQ((std::vector<u32>{f.sx, f.sy, f.width, f.height, f.index, f.fg, f.bg, f.rop}),
		  (std::vector<u32>{2, 1, 4, 3, ' ', 0xe, 0x1, ROP_COPY}));

	ops.bmove(&vc, &info, 1, 2, 5, 6, 2, 3);
	ASSERT_EQ(rec.copies.size(), 1u);
	const fb_tilearea &a = rec.copies[0];
	EXPECT_EQ((std::vector<u32>{a.sx, a.sy, a.dx, a.dy, a.width, a.height}),
		  (std::vector<u32>{2, 1, 6, 5, 3, 2}));

	ops.clear_margins(&vc, &info, 0);
	EXPECT_EQ(rec.fills.size(), 1u);
	EXPECT_EQ(rec.imageblits, 0);
}

// A clear and the margins take the erase character's background, from bits 12-15 of the cell,
// or 13-15 with a 512-glyph font, whatever the rotation.
TEST_F(fbcon_ops_test, ClearsAndMarginsTakeTheEraseCharactersBackground)
{
	struct clear_case {
		int rotate;
		u16 hi_font_mask, erase;
		u32 want;
	};
	const clear_case cases[] = {
		{FB_ROTATE_UR, 0, 0x1e20, 1},      {FB_ROTATE_UR, 0, 0xc720, 12},
		{FB_ROTATE_UR, 0x100, 0x5c20, 2},  {FB_ROTATE_CW, 0, 0x1e20, 1},
		{FB_ROTATE_UD, 0, 0x4f20, 4},      {FB_ROTATE_CCW, 0x100, 0xe120, 7},
	};
	vc.vc_cols = COLS - 1;  // strips beside and below the text, turned or not
	vc.vc_rows = ROWS - 1;
	for (const clear_case &c : cases) {
		SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " erase " << c.erase);
		ops.rotate = c.rotate;
		fbcon_set_bitops(&ops);
		vc.vc_hi_font_mask = c.hi_font_mask;
		vc.vc_video_erase_char = c.erase;
		rec.rects.clear();
		ops.clear(&vc, &info, 1, 2, 3, 4);
		ops.clear_margins(&vc, &info, 1);
		ASSERT_EQ(rec.rects.size(), 2u);
		for (const fb_fillrect &r : rec.rects) {
			EXPECT_EQ(r.color, c.want);
			EXPECT_EQ(r.rop, (u32)ROP_COPY);
		}
	}
}

// Upright runs go to the driver as images of at most as many glyphs as the pixmap holds,
// each starting where the last ended; glyphs of a width that is no multiple of 8 follow one
// another bit by bit.
TEST_F(fbcon_ops_test, UprightRunsArePiecesOfThePixmapAndPackUnalignedGlyphs)
{
	fbcon_set_bitops(&ops);
	u16 run[10];
	for (int i = 0; i < 10; i++)
		run[i] = (u16)(0x0700 | ('A' + i));
	ops.putcs(&vc, &info, run, 10, 1, 2, 7, 0);  // 64 bytes hold four 8x16 glyphs
	ASSERT_EQ(rec.images.size(), 3u);
	const u8 *font = (const u8 *)font_vga_8x16.data;
	const u32 want[][3] = {{2 * 8, 32, 'A'}, {6 * 8, 32, 'E'}, {10 * 8, 16, 'I'}};
	for (size_t n = 0; n < 3; n++) {
		const std::vector<u32> &img = rec.images[n];
		EXPECT_EQ((std::vector<u32>(img.begin(), img.begin() + 4)),
			  (std::vector<u32>{want[n][0], 16, want[n][1], 16}));
		for (u32 row = 0; row < 16; row++)
			for (u32 g = 0; g < want[n][1] / 8; g++)
				ASSERT_EQ(img[4 + row * (want[n][1] / 8) + g], font[(want[n][2] + g) * 16 + row])
					<< "image " << n << " row " << row << " glyph " << g;
	}

	// Two 12-wide glyphs of two rows: 24 bits a row, no gap.
	const u8 font12[] = {0xab, 0xc0, 0x12, 0x30,  // glyph 0: rows 0xabc, 0x123
			     0xde, 0xf0, 0x45, 0x60};  // glyph 1: rows 0xdef, 0x456
	vc.vc_font.width = 12;
	vc.vc_font.height = 2;
	vc.vc_font.data = (unsigned char *)font12;
	rec.images.clear();
	const u16 two[] = {0x0700, 0x0701};
	ops.putcs(&vc, &info, two, 2, 0, 1, 7, 0);
	ASSERT_EQ(rec.images.size(), 1u);
	EXPECT_EQ(rec.images[0], (std::vector<u32>{12, 0, 24, 2, 0xab, 0xcd, 0xef, 0x12, 0x34, 0x56}));
}

// On a monochrome framebuffer the first cell's attributes change the glyphs of the run:
// underline fills the bottom rows, bold widens by a pixel, reverse inverts.
TEST_F(fbcon_ops_test, MonochromeAttributesAreDrawnIntoTheGlyphs)
{
	info.var.bits_per_pixel = 1;
	info.fix.visual = FB_VISUAL_MONO10;
	fbcon_set_bitops(&ops);
	const u8 font8[] = {0x40, 0x00, 0x00, 0x22};  // one 8x4 glyph
	vc.vc_font.height = 4;
	vc.vc_font.data = (unsigned char *)font8;
	struct attr_case {
		u16 cell;
		std::vector<u32> rows;
	};
	const attr_case cases[] = {
		{0x0000, {0x40, 0x00, 0x00, 0x22}},
		{0x0400, {0x40, 0x00, 0x00, 0xff}},  // underline: one row below height 10
		{0x0200, {0x60, 0x00, 0x00, 0x33}},  // bold
		{0x0800, {0xbf, 0xff, 0xff, 0xdd}},  // reverse
	};
	for (const attr_case &c : cases) {
		SCOPED_TRACE(c.cell);
		rec.images.clear();
		ops.putcs(&vc, &info, &c.cell, 1, 0, 0, 1, 0);
		ASSERT_EQ(rec.images.size(), 1u);
		EXPECT_EQ(std::vector<u32>(rec.images[0].begin() + 4, rec.images[0].end()), c.rows);
	}
}

TEST_F(fbcon_ops_test, TileCursorModeAndShape)
{
	fbcon_set_tileops(&vc, &info);
	struct shape_case {
		int cursor_type, mode;
		u32 want_mode, want_shape;
	};
	const shape_case cases[] = {
		{CURSOR_NONE, CURSOR_OP_DRAW, 1, FB_TILE_CURSOR_NONE},
		{CURSOR_UNDERLINE, CURSOR_OP_DRAW, 1, FB_TILE_CURSOR_UNDERLINE},
		{CURSOR_LOWER_THIRD, CURSOR_OP_DRAW, 1, FB_TILE_CURSOR_LOWER_THIRD},
		{CURSOR_LOWER_HALF, CURSOR_OP_MOVE, 1, FB_TILE_CURSOR_LOWER_HALF},
		{CURSOR_TWO_THIRDS, CURSOR_OP_DRAW, 1, FB_TILE_CURSOR_TWO_THIRDS},
		{CURSOR_BLOCK, CURSOR_OP_DRAW, 1, FB_TILE_CURSOR_FULL},
		{CURSOR_DEFAULT, CURSOR_OP_DRAW, 1, FB_TILE_CURSOR_FULL},
		{CURSOR_UNDERLINE, CURSOR_OP_ERASE, 0, FB_TILE_CURSOR_UNDERLINE},
		{CURSOR_UNDERLINE | CURSOR_SOFTWARE, CURSOR_OP_DRAW, 0, FB_TILE_CURSOR_UNDERLINE},
	};
	place_cursor(5, 2);
	disp.yscroll = 3;  // the console's row 2 is the screen's row 5
	for (const shape_case &c : cases) {
		SCOPED_TRACE(c.cursor_type);
		vc.vc_cursor_type = c.cursor_type;
		rec.tile_cursors.clear();
		ops.cursor(&vc, &info, c.mode, 0, 4, 2);
		ASSERT_EQ(rec.tile_cursors.size(), 1u);
		const fb_tilecursor &t = rec.tile_cursors[0];
		EXPECT_EQ((std::vector<u32>{t.sx, t.sy, t.mode, t.shape, t.fg, t.bg}),
			  (std::vector<u32>{5, 5, c.want_mode, c.want_shape, 4, 2}));
	}
}

TEST_F(fbcon_ops_test, CursorFlagsOnlyWhatChanged)
{
	fbcon_set_bitops(&ops);
	ops.cursor_reset = 1;
	ops.cursor(&vc, &info, CURSOR_OP_DRAW, 0, 7, 0);
	// the same cursor again; moved; another shape; other colours
	ops.cursor(&vc, &info, CURSOR_OP_DRAW, 0, 7, 0);
	place_cursor(3, 1);
	ops.cursor(&vc, &info, CURSOR_OP_DRAW, 0, 7, 0);
	vc.vc_cursor_type = CURSOR_LOWER_HALF;
	ops.cursor(&vc, &info, CURSOR_OP_DRAW, 0, 7, 0);
	ops.cursor(&vc, &info, CURSOR_OP_ERASE, 0, 2, 0);
	ASSERT_EQ(rec.cursors.size(), 5u);
	const u16 all = FB_CUR_SETIMAGE | FB_CUR_SETPOS | FB_CUR_SETHOT | FB_CUR_SETCMAP |
			FB_CUR_SETSHAPE | FB_CUR_SETSIZE;
	EXPECT_EQ(rec.cursors[0].set, all);
	EXPECT_EQ(rec.cursors[1].set, 0);
	EXPECT_EQ(rec.cursors[2].set, FB_CUR_SETPOS);  // the same glyph under it
	EXPECT_EQ(rec.cursors[3].set, FB_CUR_SETSHAPE);
	EXPECT_EQ(rec.cursors[4].set, FB_CUR_SETCMAP);
	EXPECT_EQ(ops.cursor_reset, 0);

	EXPECT_EQ(rec.cursors[2].image.dx, 3u * 8);
	EXPECT_EQ(rec.cursors[2].image.dy, 1u * 16);
	EXPECT_EQ(rec.cursors[2].image.data, (const char *)font_vga_8x16.data + 'a' * 16);
	EXPECT_EQ((std::vector<u16>{rec.cursors[3].enable, rec.cursors[4].enable}),
		  (std::vector<u16>{1, 0}));
	EXPECT_EQ(rec.cursors[4].rop, ROP_XOR);

	// underline: the bottom two rows of sixteen; lower half: eight
	std::vector<u8> underline(16, 0), half(16, 0);
	for (int i = 14; i < 16; i++)
		underline[(size_t)i] = 0xff;
	for (int i = 8; i < 16; i++)
		half[(size_t)i] = 0xff;
	EXPECT_EQ(rec.cursor_masks[0], underline);
	EXPECT_EQ(rec.cursor_masks[3], half);
}

TEST_F(fbcon_ops_test, CursorScrolledOffTheScreenStopsTheFlash)
{
	fbcon_set_bitops(&ops);
	place_cursor(0, ROWS - 2);
	ops.cursor_flash = 1;
	ops.cursor(&vc, &info, CURSOR_OP_DRAW, 1, 7, 0);  // one row down: still on screen
	EXPECT_EQ(rec.cursors.size(), 1u);
	ops.cursor(&vc, &info, CURSOR_OP_DRAW, 2, 7, 0);
	EXPECT_EQ(rec.cursors.size(), 1u);
	EXPECT_EQ(ops.cursor_flash, 0);
}

TEST_F(fbcon_ops_test, TurnedCursorTakesTheTurnedGlyphAndMask)
{
	info.var.xres = info.var.xres_virtual = ROWS * 16;
	info.var.yres = info.var.yres_virtual = COLS * 8;
	ops.rotate = FB_ROTATE_CW;
	disp.con_rotate = FB_ROTATE_CW;
	fbcon_set_bitops(&ops);
	ASSERT_TRUE(ops.rotate_font);
	ASSERT_EQ(ops.rotate_font(&info, &vc), 0);
	place_cursor(2, 1);
	ops.cursor_reset = 1;
	ops.cursor(&vc, &info, CURSOR_OP_DRAW, 0, 7, 0);
	ASSERT_EQ(rec.cursors.size(), 1u);
	const fb_cursor &c = rec.cursors[0];
	// 16 wide and 8 high, at the physical column of the row (right to left) and the row of
	// the column
	EXPECT_EQ((std::vector<u32>{c.image.width, c.image.height, c.image.dx, c.image.dy}),
		  (std::vector<u32>{16, 8, (u32)(ROWS - 2) * 16, 2 * 8}));
	EXPECT_EQ(c.image.data, (const char *)ops.fontbuffer + 'a' * 16);
	// the underline's two bottom rows are the two leftmost columns once turned
	std::vector<u8> upright(16, 0), turned(16);
	upright[14] = upright[15] = 0xff;
	rotate_cw(upright.data(), turned.data(), 8, 16);
	EXPECT_EQ(rec.cursor_masks[0], turned);
}

}  // namespace
