// The software drawing routines, written once over a memory kind: device memory (every access
// a single device read or write) or system memory (plain accesses). Pixels are packed from the
// least significant bit of each 32-bit word; a position is a bit index from the aligned start.
#pragma once

#include <quorv/fb.h>
#include <quorv/printk.h>
#include <quorv/types.h>

namespace fb_draw {

// The words of a framebuffer and where its first pixel lies.
template <typename Mem> struct surface {
	u32 *base;      // screen_base aligned down to 4
	u64 start_bit;  // the alignment remainder, in bits
	u64 pitch_bits;
	u32 bpp;

	explicit surface(fb_info *info)
	{
		unsigned long addr = (unsigned long)info->screen_base;
		base = (u32 *)(addr & ~3ul);
		start_bit = (addr & 3) * 8;
		pitch_bits = (u64)info->fix.line_length * 8;
		bpp = info->var.bits_per_pixel;
	}
	u64 pixel_bit(u32 x, u32 y) const { return start_bit + y * pitch_bits + (u64)x * bpp; }
	u32 read(u64 word) const { return Mem::read(&base[word]); }
	void write(u64 word, u32 v) const { Mem::write(v, &base[word]); }
	void merge(u64 word, u32 v, u32 mask) const
	{
		if (mask == ~0u)
			write(word, v);
		else
			write(word, (read(word) & ~mask) | (v & mask));
	}
	// n (1-32) bits starting at bit index b.
	u32 read_bits(u64 b, u32 n) const
	{
		u64 w = b >> 5;
		u32 s = (u32)(b & 31);
		u32 v = read(w) >> s;
		if (s && s + n > 32)
			v |= read(w + 1) << (32 - s);
		return n == 32 ? v : v & ((1u << n) - 1);
	}
};

inline u32 bits_mask(u32 lo, u32 hi)  // bits lo..hi-1 of a word, 0 <= lo < hi <= 32
{
	u32 upper = hi == 32 ? ~0u : (1u << hi) - 1;
	return upper & (~0u << lo);
}

// The pixel value for a colour: the palette entry on true- and direct-colour visuals.
inline u32 pixel_value(const fb_info *info, u32 color)
{
	if (info->fix.visual == FB_VISUAL_TRUECOLOR || info->fix.visual == FB_VISUAL_DIRECTCOLOR)
		return ((const u32 *)info->pseudo_palette)[color];
	return color;
}

// The pixel repeated from bit 0 over 64 bits, so that any 32 bits from a pixel boundary
// plus s form the pattern for a word starting s bits into a pixel.
inline bool pixel_pattern(u32 bpp, u32 pixel, u64 *pat)
{
	switch (bpp) {
	case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32:
		break;
	default:
		return false;
	}
	u64 px = bpp == 32 ? pixel : pixel & ((1u << bpp) - 1);
	u64 p = 0;
	for (u32 i = 0; i < 64; i += bpp)
		p |= px << i;
	*pat = p;
	return true;
}

template <typename Mem> void fillrect(fb_info *info, const fb_fillrect *rect)
{
	if (info->state != FBINFO_STATE_RUNNING)
		return;
	if (info->fbops && info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	surface<Mem> fb(info);
	u64 pat;
	if (!pixel_pattern(fb.bpp, pixel_value(info, rect->color), &pat)) {
		printk("pixel_to_pat(): unsupported pixelformat\n");
		return;
	}
	u32 rop = rect->rop;
	if (rop != ROP_COPY && rop != ROP_XOR) {
		printk(KERN_ERR "cfb_fillrect(): unknown rop, defaulting to ROP_COPY\n");
		rop = ROP_COPY;
	}
	u64 nbits = (u64)rect->width * fb.bpp;
	if (!nbits)
		return;
	for (u32 y = 0; y < rect->height; y++) {
		u64 first = fb.pixel_bit(rect->dx, rect->dy + y);
		u64 end = first + nbits;
		for (u64 w = first >> 5; w <= (end - 1) >> 5; w++) {
			u64 word_bit = w << 5;
			u32 lo = word_bit < first ? (u32)(first - word_bit) : 0;
			u32 hi = end - word_bit < 32 ? (u32)(end - word_bit) : 32;
			// Where the word's first bit falls within a pixel of the span.
			u32 phase = word_bit >= first ? (u32)((word_bit - first) % fb.bpp)
						      : (u32)((fb.bpp - (first - word_bit) % fb.bpp) % fb.bpp);
			u32 v = (u32)(pat >> phase);
			u32 mask = bits_mask(lo, hi);
			if (rop == ROP_XOR)
				fb.write(w, fb.read(w) ^ (v & mask));
			else
				fb.merge(w, v, mask);
		}
	}
}

// One line's span of nbits from src to dst, by destination words in either order.
template <typename Mem>
void copy_span(const surface<Mem> &fb, u64 dst, u64 src, u64 nbits, bool backward)
{
	u64 fw = dst >> 5, lw = (dst + nbits - 1) >> 5;
	for (u64 i = 0; i <= lw - fw; i++) {
		u64 w = backward ? lw - i : fw + i;
		u64 word_bit = w << 5;
		u64 lo = word_bit < dst ? dst : word_bit;
		u64 hi = word_bit + 32 < dst + nbits ? word_bit + 32 : dst + nbits;
		u32 n = (u32)(hi - lo);
		u32 v = fb.read_bits(src + (lo - dst), n);
		u32 shift = (u32)(lo - word_bit);
		fb.merge(w, v << shift, bits_mask(shift, shift + n));
	}
}

template <typename Mem> void copyarea(fb_info *info, const fb_copyarea *area)
{
	if (info->state != FBINFO_STATE_RUNNING)
		return;
	if (info->fbops && info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	surface<Mem> fb(info);
	u64 nbits = (u64)area->width * fb.bpp;
	if (!nbits || !area->height)
		return;
	bool backward = area->dy > area->sy || (area->dy == area->sy && area->dx > area->sx);
	for (u32 i = 0; i < area->height; i++) {
		u32 line = backward ? area->height - 1 - i : i;
		copy_span(fb, fb.pixel_bit(area->dx, area->dy + line),
			  fb.pixel_bit(area->sx, area->sy + line), nbits, backward);
	}
}

// Bits pushed in order into words from a start bit, each finished word merged once.
template <typename Mem> struct span_writer {
	const surface<Mem> &fb;
	u64 word;
	u32 bit, first_bit;
	u32 acc = 0;

	span_writer(const surface<Mem> &f, u64 start) : fb(f), word(start >> 5), bit((u32)(start & 31))
	{
		first_bit = bit;
	}
	void push(u32 v, u32 n)
	{
		acc |= v << bit;
		if (bit + n >= 32) {
			fb.merge(word, acc, bits_mask(first_bit, 32));
			word++;
			u32 used = 32 - bit;
			acc = used < 32 && n > used ? v >> used : 0;
			bit = bit + n - 32;
			first_bit = 0;
		} else {
			bit += n;
		}
	}
	void finish()
	{
		if (bit > first_bit)
			fb.merge(word, acc, bits_mask(first_bit, bit));
	}
};

// Glyph bits to words for the fast path at 8, 16 and 32 bpp: the glyph's top bit is the
// leftmost pixel, lane 0.
constexpr u32 cfb_tab8[16] = {0x00000000, 0xff000000, 0x00ff0000, 0xffff0000, 0x0000ff00, 0xff00ff00,
			      0x00ffff00, 0xffffff00, 0x000000ff, 0xff0000ff, 0x00ff00ff, 0xffff00ff,
			      0x0000ffff, 0xff00ffff, 0x00ffffff, 0xffffffff};
constexpr u32 cfb_tab16[4] = {0x00000000, 0xffff0000, 0x0000ffff, 0xffffffff};
constexpr u32 cfb_tab32[2] = {0x00000000, 0xffffffff};

template <typename Mem>
void fast_imageblit(const fb_image *image, const surface<Mem> &fb, u32 fgcolor, u32 bgcolor)
{
	u32 bpp = fb.bpp, ppw = 32 / bpp;
	const u32 *tab = bpp == 8 ? cfb_tab8 : bpp == 16 ? cfb_tab16 : cfb_tab32;
	u32 fgx = fgcolor, bgx = bgcolor;
	for (u32 i = bpp; i < 32; i += bpp) {
		fgx |= fgcolor << i;
		bgx |= bgcolor << i;
	}
	u32 eorx = fgx ^ bgx;
	u32 pitch = (image->width + 7) / 8;
	const u8 *src = (const u8 *)image->data;
	if (bpp == 32 && !(image->width % 8)) {
		// A word a pixel: each byte of a row gives eight words without a table.
		for (u32 y = 0; y < image->height; y++) {
			u64 w = fb.pixel_bit(image->dx, image->dy + y) >> 5;
			const u8 *s = src + y * pitch;
			for (u32 b = 0; b < pitch; b++, w += 8) {
				u32 byte = s[b];
				for (u32 i = 0; i < 8; i++)
					fb.write(w + i, (-((byte >> (7 - i)) & 1) & eorx) ^ bgx);
			}
		}
		return;
	}
	for (u32 y = 0; y < image->height; y++) {
		u64 w = fb.pixel_bit(image->dx, image->dy + y) >> 5;
		const u8 *s = src + y * pitch;
		u32 bit_pos = 0;  // bits of the glyph row used
		for (u32 x = 0; x < image->width; x += ppw) {
			u32 byte = s[bit_pos / 8];
			u32 shift = 8 - (bit_pos % 8) - ppw;
			u32 bits = (byte >> shift) & ((1u << ppw) - 1);
			fb.write(w++, (tab[bits] & eorx) ^ bgx);
			bit_pos += ppw;
		}
	}
}

template <typename Mem> void imageblit(fb_info *info, const fb_image *image)
{
	if (info->state != FBINFO_STATE_RUNNING)
		return;
	if (info->fbops && info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	surface<Mem> fb(info);
	u32 bpp = fb.bpp;
	if (!bpp || bpp > 32)
		return;
	u32 pixel_mask = bpp == 32 ? ~0u : (1u << bpp) - 1;
	if (image->depth == 1) {
		u32 fg = pixel_value(info, image->fg_color) & pixel_mask;
		u32 bg = pixel_value(info, image->bg_color) & pixel_mask;
		u64 start = fb.pixel_bit(image->dx, image->dy);
		if ((bpp == 8 || bpp == 16 || bpp == 32) && !(start & 31) && !(fb.pitch_bits & 31) &&
		    !(image->width % (32 / bpp))) {
			fast_imageblit(image, fb, fg, bg);
			return;
		}
		u32 pitch = (image->width + 7) / 8;
		const u8 *src = (const u8 *)image->data;
		for (u32 y = 0; y < image->height; y++) {
			span_writer<Mem> out(fb, fb.pixel_bit(image->dx, image->dy + y));
			const u8 *s = src + y * pitch;
			for (u32 x = 0; x < image->width; x++)
				out.push((s[x / 8] & (0x80 >> (x % 8))) ? fg : bg, bpp);
			out.finish();
		}
		return;
	}
	const u8 *src = (const u8 *)image->data;
	for (u32 y = 0; y < image->height; y++) {
		span_writer<Mem> out(fb, fb.pixel_bit(image->dx, image->dy + y));
		for (u32 x = 0; x < image->width; x++)
			out.push(pixel_value(info, *src++) & pixel_mask, bpp);
		out.finish();
	}
}

}  // namespace fb_draw
