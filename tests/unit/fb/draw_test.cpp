// The software drawing routines against a plain pixel-by-pixel reference: fills (copy and
// XOR), copies overlapping both ways and monochrome and palette images, at every depth, on
// aligned and unaligned screens, device and system-memory forms alike.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "host_kernel.h"

#include <quorv/fb.h>

namespace {

// A packed-pixel picture as the drawing routines see it: pixel x of a line at bit x * bpp
// from the least significant bit of the line's first word.
struct reference {
	// This holds the expected bytes, a separate copy of the screen's storage, so the drawing
	// routines can't touch it. The pitch and offset are in bytes.
	std::vector<u8> mem;
	u32 bpp, pitch, offset;
	u32 get(u32 x, u32 y) const
	{
		u32 v = 0;
		for (u32 b = 0; b < bpp; b++) {
			u64 bit = (u64)(offset + y * pitch) * 8 + (u64)x * bpp + b;
			v |= (u32)((mem[bit / 8] >> (bit % 8)) & 1) << b;
		}
		return v;
	}
	void put(u32 x, u32 y, u32 v)
	{
		for (u32 b = 0; b < bpp; b++) {
			u64 bit = (u64)(offset + y * pitch) * 8 + (u64)x * bpp + b;
			u8 m = (u8)(1 << (bit % 8));
			// Only the one bit changes, so neighbouring pixels in the same byte keep their values.
			mem[bit / 8] = (u8)((mem[bit / 8] & ~m) | (((v >> b) & 1) ? m : 0));
		}
	}
};

struct geometry {
	u32 bpp, width, height, pitch, offset;
};

// Several rows have a pitch wider than their pixels, such as 37 one-byte pixels in 41 bytes, which
// leaves padding that a fill or copy must not touch. The nonzero offsets put the first pixel off a
// word boundary.
const geometry geometries[] = {
	{1, 96, 12, 12, 0},   {2, 64, 12, 16, 0},  {4, 40, 10, 20, 0},  {8, 40, 10, 40, 0},
	{8, 37, 9, 41, 1},    {12, 24, 8, 36, 0},  {16, 24, 8, 48, 0},  {16, 20, 8, 42, 2},
	{24, 20, 8, 60, 0},   {24, 17, 6, 54, 3},  {32, 16, 8, 64, 0},  {32, 12, 6, 52, 0},
};

using fill_fn = void (*)(fb_info *, const fb_fillrect *);
using copy_fn = void (*)(fb_info *, const fb_copyarea *);
using blit_fn = void (*)(fb_info *, const fb_image *);

struct family {
	const char *name;
	fill_fn fill;
	copy_fn copy;
	blit_fn blit;
};
const family families[] = {
	{"cfb", cfb_fillrect, cfb_copyarea, cfb_imageblit},
	{"sys", sys_fillrect, sys_copyarea, sys_imageblit},
};

// The info points into this object's own storage and palette, so a screen must not be copied, nor
// its storage resized, once built.
struct screen {
	geometry g;
	std::vector<u8> storage;  // words, with room for the offset
	fb_info info{};
	u32 palette[16];
	reference ref;

	explicit screen(const geometry &geo, u32 visual) : g(geo)
	{
		storage.assign(g.pitch * g.height + 8, 0);
		info.screen_base = storage.data() + g.offset;
		info.fix.line_length = g.pitch;
		info.fix.visual = visual;
		info.var.bits_per_pixel = g.bpp;
		// The product wraps at 32 bits and the shift keeps its top bpp bits, so each entry fits
		// the depth: at 8 bpp entry 1 is 0x9e. At 32 bpp the shift is 1.
		for (u32 i = 0; i < 16; i++)
			palette[i] = (i * 0x9e3779b1u) >> (32 - (g.bpp == 32 ? 31 : g.bpp));
		info.pseudo_palette = palette;
		ref = {storage, g.bpp, g.pitch, g.offset};
	}
	// Shifting a 32-bit one by 32 is undefined, hence the separate case.
	u32 mask() const { return g.bpp == 32 ? ~0u : (1u << g.bpp) - 1; }
	// The pixel expected for a colour: truecolor goes through the palette, so c must be below 16
	// there, while other visuals keep the low bits, 0x1234 becoming 0x34 at 8 bpp.
	u32 value(u32 c) const
	{
		return info.fix.visual == FB_VISUAL_TRUECOLOR ? palette[c] & mask() : c & mask();
	}
	void randomise(std::mt19937 &rng)
	{
		// Bytes are overwritten in place, which keeps screen_base valid.
		for (u8 &b : storage)
			b = (u8)rng();
		ref.mem = storage;
	}
	::testing::AssertionResult same() const
	{
		// The comparison takes in line padding and the bytes before and after the picture, so a
		// stray write outside the pixels fails too.
		if (storage == ref.mem)
			return ::testing::AssertionSuccess();
		for (size_t i = 0; i < storage.size(); i++)
			if (storage[i] != ref.mem[i])
				return ::testing::AssertionFailure() << "byte " << i << " is " << (int)storage[i]
								     << ", expected " << (int)ref.mem[i];
		return ::testing::AssertionFailure();
	}
};

TEST(Draw, FillsMatchTheReference)
{
	// The fixed seed makes a failure repeatable. One generator serves every combination, so a new
	// geometry row changes the cases drawn after it.
	std::mt19937 rng(1);
	for (const family &f : families)
		for (const geometry &g : geometries)
			for (u32 visual : {FB_VISUAL_PSEUDOCOLOR, FB_VISUAL_TRUECOLOR}) {
				SCOPED_TRACE(testing::Message() << f.name << " bpp " << g.bpp << " pitch "
								<< g.pitch << " visual " << visual);
				screen s(g, visual);
				s.randomise(rng);
				for (int n = 0; n < 40; n++) {
					fb_fillrect r;
					r.dx = rng() % g.width;
					r.dy = rng() % g.height;
					// The size is at least 1 and ends within the screen: with dx 39 on a 40-pixel
					// line the width can only be 1.
					r.width = 1 + rng() % (g.width - r.dx);
					r.height = 1 + rng() % (g.height - r.dy);
					// Truecolor needs a palette index; otherwise the whole random word is passed,
					// to check that bits above the depth are dropped.
					r.color = visual == FB_VISUAL_TRUECOLOR ? rng() % 16 : rng();
					r.rop = rng() % 2;
					f.fill(&s.info, &r);
					u32 v = s.value(r.color);
					for (u32 y = r.dy; y < r.dy + r.height; y++)
						for (u32 x = r.dx; x < r.dx + r.width; x++)
							s.ref.put(x, y, r.rop ? s.ref.get(x, y) ^ v : v);
					ASSERT_TRUE(s.same()) << "fill " << n;
				}
			}
}

TEST(Draw, CopiesOverlappingEitherWayMatchTheReference)
{
	std::mt19937 rng(2);
	for (const family &f : families)
		for (const geometry &g : geometries) {
			SCOPED_TRACE(testing::Message() << f.name << " bpp " << g.bpp << " pitch " << g.pitch);
			screen s(g, FB_VISUAL_PSEUDOCOLOR);
			s.randomise(rng);
			for (int n = 0; n < 60; n++) {
				fb_copyarea a;
				a.width = 1 + rng() % g.width;
				a.height = 1 + rng() % g.height;
				a.sx = rng() % (g.width - a.width + 1);
				a.sy = rng() % (g.height - a.height + 1);
				// Near the source half the time, so that the areas overlap.
				if (n % 2) {
					a.dx = std::min(g.width - a.width, a.sx + rng() % 3);
					a.dy = rng() % 2 ? a.sy : std::min(g.height - a.height, a.sy + 1);
					// Half of the near copies go left by up to 2 pixels, the others right. The
					// test on sx keeps the unsigned subtraction from wrapping.
					if (n % 4 == 1) {
						a.dx = a.sx >= 2 ? a.sx - rng() % 3 : 0;
					}
				} else {
					a.dx = rng() % (g.width - a.width + 1);
					a.dy = rng() % (g.height - a.height + 1);
				}
				// The whole source is read before anything is written, so an overlap can't feed
				// already copied pixels back into the reference.
				std::vector<u32> block(a.width * a.height);
				for (u32 y = 0; y < a.height; y++)
					for (u32 x = 0; x < a.width; x++)
						block[y * a.width + x] = s.ref.get(a.sx + x, a.sy + y);
				f.copy(&s.info, &a);
				for (u32 y = 0; y < a.height; y++)
					for (u32 x = 0; x < a.width; x++)
						s.ref.put(a.dx + x, a.dy + y, block[y * a.width + x]);
				ASSERT_TRUE(s.same()) << "copy " << n << " " << a.sx << "," << a.sy << " -> "
						      << a.dx << "," << a.dy << " " << a.width << "x" << a.height;
			}
		}
}

TEST(Draw, ImagesMatchTheReferenceOnBothPaths)
{
	std::mt19937 rng(3);
	for (const family &f : families)
		for (const geometry &g : geometries)
			for (u32 visual : {FB_VISUAL_PSEUDOCOLOR, FB_VISUAL_TRUECOLOR}) {
				SCOPED_TRACE(testing::Message() << f.name << " bpp " << g.bpp << " visual " << visual);
				screen s(g, visual);
				s.randomise(rng);
				for (int n = 0; n < 40; n++) {
					fb_image img = {};
					// Glyph-like sizes at aligned and unaligned places.
					img.width = n % 3 ? 8 : 1 + rng() % std::min(g.width, 16u);
					img.width = std::min(img.width, g.width);
					img.height = 1 + rng() % g.height;
					img.dx = n % 2 ? 0 : rng() % (g.width - img.width + 1);
					img.dy = rng() % (g.height - img.height + 1);
					img.fg_color = rng() % 16;
					img.bg_color = rng() % 16;
					img.depth = n % 5 == 4 ? 8 : 1;
					// Monochrome rows are padded to whole bytes, so 9 pixels take 2; at depth 8
					// each pixel is a byte.
					u32 pitch = img.depth == 1 ? (img.width + 7) / 8 : img.width;
					std::vector<u8> data(pitch * img.height);
					for (u8 &b : data)
						b = (u8)(img.depth == 1 ? rng() : rng() % 16);
					img.data = (const char *)data.data();
					f.blit(&s.info, &img);
					for (u32 y = 0; y < img.height; y++)
						for (u32 x = 0; x < img.width; x++) {
							// Image bits run from the most significant down, unlike the screen's:
							// pixel 10 is bit 0x20 of the row's second byte.
							u32 c = img.depth == 1
									? ((data[y * pitch + x / 8] & (0x80 >> (x % 8)))
										   ? img.fg_color
										   : img.bg_color)
									: data[y * pitch + x];
							s.ref.put(img.dx + x, img.dy + y, s.value(c));
						}
					ASSERT_TRUE(s.same()) << "image " << n;
				}
			}
}

TEST(Draw, SuspendedFramebufferIsNotDrawn)
{
	screen s(geometries[3], FB_VISUAL_PSEUDOCOLOR);
	s.info.state = FBINFO_STATE_SUSPENDED;
	// Colour 7 on a zeroed screen would show up if either fill drew.
	fb_fillrect r = {0, 0, 4, 4, 7, ROP_COPY};
	for (const family &f : families)
		f.fill(&s.info, &r);
	EXPECT_TRUE(s.same());
}

TEST(Draw, UnknownRopIsReportedAndCopies)
{
	screen s(geometries[3], FB_VISUAL_PSEUDOCOLOR);
	fb_fillrect r = {1, 1, 2, 2, 7, 5};
	host_log_clear();
	cfb_fillrect(&s.info, &r);
	EXPECT_NE(host_log().find("cfb_fillrect(): unknown rop, defaulting to ROP_COPY"), std::string::npos);
	EXPECT_EQ(s.ref.get(0, 0), 0u);
	// Loading the drawn bytes into the reference lets get() read them back as pixels.
	s.ref.mem = s.storage;
	EXPECT_EQ(s.ref.get(1, 1), 7u);
	EXPECT_EQ(s.ref.get(2, 2), 7u);
}

}  // namespace
