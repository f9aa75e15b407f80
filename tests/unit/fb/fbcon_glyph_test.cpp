// The console's glyph work: turning glyphs by a quarter, a half and three quarters against a
// bit-by-bit reference (round trips included), and the choice of built-in font by screen size
// and by the sizes the driver can draw.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "host_kernel.h"

#include "../../../drivers/video/console/fbcon.h"
#include <quorv/font.h>

namespace {

bool bit(const std::vector<u8> &b, u32 pitch_bits, u32 row, u32 col)
{
	u32 pos = row * pitch_bits + col;
	return b[pos / 8] & (0x80 >> (pos % 8));
}

TEST(FbconGlyph, TurnsMatchTheReference)
{
	struct size {
		u32 w, h;
	};
	std::mt19937 rng(5);
	for (size sz : {size{8, 16}, size{8, 8}, size{12, 22}, size{5, 7}, size{16, 32}}) {
		SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
		u32 W = (sz.w + 7) & ~7u, H = (sz.h + 7) & ~7u;
		std::vector<u8> in(W / 8 * sz.h);
		for (u8 &b : in)
			b = (u8)rng();
		// the padding bits of each row stay clear, as in a font
		for (u32 r = 0; r < sz.h; r++)
			for (u32 c = sz.w; c < W; c++)
				in[(r * W + c) / 8] &= (u8)~(0x80 >> ((r * W + c) % 8));
		std::vector<u8> cw(H / 8 * sz.w), ccw(H / 8 * sz.w), ud(in.size()), back(in.size());
		rotate_cw(in.data(), cw.data(), sz.w, sz.h);
		rotate_ccw(in.data(), ccw.data(), sz.w, sz.h);
		rotate_ud(in.data(), ud.data(), sz.w, sz.h);
		for (u32 i = 0; i < sz.h; i++)
			for (u32 j = 0; j < sz.w; j++) {
				bool v = bit(in, W, i, j);
				ASSERT_EQ(bit(cw, H, j, sz.h - 1 - i), v);
				ASSERT_EQ(bit(ccw, H, sz.w - 1 - j, i), v);
				ASSERT_EQ(bit(ud, W, sz.h - 1 - i, sz.w - 1 - j), v);
			}
		rotate_ud(ud.data(), back.data(), sz.w, sz.h);
		EXPECT_EQ(back, in);
		// a quarter turn back: the clockwise glyph is sz.h wide and sz.w high
		rotate_ccw(cw.data(), back.data(), sz.h, sz.w);
		EXPECT_EQ(back, in);
	}
}

TEST(FbconGlyph, AnEightBySixteenGlyphTurnsIntoTwoBytesARow)
{
	const u8 *a = (const u8 *)font_vga_8x16.data + 'A' * 16;
	u8 out[16];
	rotate_cw(a, out, 8, 16);
	// Column 0 of the turned glyph is the bottom row of the upright one: row 15 is empty.
	EXPECT_EQ(out[0] & 0x80, 0);
	// The letter's crossbar (upright row 7, 0xfe) is the turned glyph's column 8.
	for (u32 r = 0; r < 7; r++)
		EXPECT_TRUE(out[r * 2 + 1] & (0x80 >> 0)) << r;
}

TEST(FbconFonts, DefaultFontBySizeAndBlitMasks)
{
	const u32 all = ~0u, only8 = 1u << 7;
	struct choice {
		int xres, yres;
		u32 w, h;
		const char *name;
	};
	const choice cases[] = {
		{640, 350, all, all, "VGA8x8"},
		{640, 480, all, all, "VGA8x16"},
		{1024, 768, all, all, "VGA8x16"},
		{1024, 768, all, only8, "VGA8x8"},   // the driver draws 8 lines only
		{320, 200, all, 1u << 15, "VGA8x8"},  // a tie: the earlier font
	};
	for (const choice &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_STREQ(get_default_font(c.xres, c.yres, c.w, c.h)->name, c.name);
	}
	EXPECT_EQ(find_font("VGA8x16"), &font_vga_8x16);
	EXPECT_EQ(find_font("VGA8x8"), &font_vga_8x8);
	EXPECT_EQ(find_font("VGA8x1"), nullptr);
	EXPECT_EQ(find_font("vga8x8"), nullptr);
}

}  // namespace
