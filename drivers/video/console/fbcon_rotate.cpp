// Glyphs turned by a quarter, a half and three quarters: bit (column j, row i) of a glyph of
// rows padded to whole bytes goes to its place in the turned glyph, whose rows are the
// upright glyph's columns for the quarter turns.
#include <quorv/string.h>

#include "fbcon.h"

namespace {

bool bit_at(const u8 *buf, u32 pitch_bits, u32 row, u32 col)
{
	u32 pos = row * pitch_bits + col;
	return buf[pos / 8] & (0x80 >> (pos % 8));
}

void set_bit_at(u8 *buf, u32 pitch_bits, u32 row, u32 col)
{
	u32 pos = row * pitch_bits + col;
	buf[pos / 8] |= (u8)(0x80 >> (pos % 8));
}

}  // namespace

extern "C" {

void rotate_ud(const u8 *in, u8 *out, u32 width, u32 height)
{
	u32 W = (width + 7) & ~7u;
	memset(out, 0, (W / 8) * height);
	for (u32 i = 0; i < height; i++)
		for (u32 j = 0; j < width; j++)
			if (bit_at(in, W, i, j))
				set_bit_at(out, W, height - 1 - i, width - 1 - j);
}

void rotate_cw(const u8 *in, u8 *out, u32 width, u32 height)
{
	u32 W = (width + 7) & ~7u, H = (height + 7) & ~7u;
	memset(out, 0, (H / 8) * width);
	for (u32 i = 0; i < height; i++)
		for (u32 j = 0; j < width; j++)
			if (bit_at(in, W, i, j))
				set_bit_at(out, H, j, height - 1 - i);
}

void rotate_ccw(const u8 *in, u8 *out, u32 width, u32 height)
{
	u32 W = (width + 7) & ~7u, H = (height + 7) & ~7u;
	memset(out, 0, (H / 8) * width);
	for (u32 i = 0; i < height; i++)
		for (u32 j = 0; j < width; j++)
			if (bit_at(in, W, i, j))
				set_bit_at(out, H, width - 1 - j, i);
}

}
