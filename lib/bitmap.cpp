// Whole-bitmap operations, power-of-two regions, bit remapping and the two text forms
// (hexadecimal words and ranged lists) that /proc, sysfs and boot options use.
#include <quorv/bitmap.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/uaccess.h>

namespace {

// The hexadecimal text form is split into comma-separated groups of this many bits, whatever the
// size of a long.
constexpr int CHUNKSZ = 32;

inline int bitmap_words(int bits) { return BITS_TO_LONGS(bits); }

// The last word of a map, with the bits past the end removed.
inline unsigned long last_word(const unsigned long *map, int bits)
{
	return map[bitmap_words(bits) - 1] & BITMAP_LAST_WORD_MASK(bits);
}

// Bounded text output with the semantics of chained scnprintf calls: `len` counts only
// what was stored, and the buffer stays terminated.
struct text_out {
	char *buf;
	unsigned int size;
	unsigned int len;

	void put(char c)
	{
		// Keeps one byte for the terminator: a size of 8 stores at most 7 characters, and a size
		// of 0 stores none.
		if (len + 1 < size)
			buf[len++] = c;
	}
	void finish()
	{
		if (size)
			buf[len] = 0;
	}
	void put_decimal(unsigned int v)
	{
		// Ten digits hold the largest 32-bit value, 4294967295. They are produced lowest first and
		// therefore written out in reverse.
		char digits[10];
		int n = 0;
		do {
			digits[n++] = (char)('0' + v % 10);
			v /= 10;
		} while (v);
		while (n)
			put(digits[--n]);
	}
	void put_hex(unsigned long v, int width)
	{
		// Writes exactly width digits, leading zeros included; bits of v above them are ignored.
		for (int i = width - 1; i >= 0; i--)
			put("0123456789abcdef"[(v >> (4 * i)) & 0xf]);
	}
};

inline int bitmap_hexval(int c)
{
	if (isdigit(c))
		return c - '0';
	// Folds 'A' to 'F' onto the lower-case letters, so one range test covers both.
	c |= 0x20;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// Ordinal of `pos` among the set bits of `map`, or -1 when `pos` is not set.
int bitmap_pos_to_ord(const unsigned long *map, int pos, int bits)
{
	if (pos < 0 || pos >= bits || !test_bit(pos, map))
		return -1;
	int ord = 0;
	// Counts the set bits below pos. With bits 2, 5 and 9 set, pos 9 gives 2 and pos 2 gives 0.
	for (unsigned long i = find_first_bit(map, bits); i < (unsigned long)pos;
	     i = find_next_bit(map, bits, i + 1))
		ord++;
	return ord;
}

// Position of the `ord`-th set bit of `map` (counting from 0); `bits` when there are fewer.
int bitmap_ord_to_pos(const unsigned long *map, int ord, int bits)
{
	unsigned long pos = find_first_bit(map, bits);
	// With bits 2, 5 and 9 set, ord 1 gives 5, while ord 3 runs off the end and gives bits.
	while (ord-- > 0 && pos < (unsigned long)bits)
		pos = find_next_bit(map, bits, pos + 1);
	return (int)pos;
}

enum class region_op { is_free, alloc, release };

// Tests, sets or clears the aligned region of 2^order bits at `pos`.
bool bitmap_region_op(unsigned long *bitmap, int pos, int order, region_op op)
{
	int nbits_reg = 1 << order;
	int index = pos / BITS_PER_LONG;
	int offset = pos - index * BITS_PER_LONG;
	int nlongs_reg = BITS_TO_LONGS(nbits_reg);
	int nbitsinlong = min(nbits_reg, BITS_PER_LONG);
	// With 32-bit longs, order 3 at pos 40 gives index 1, offset 8 and mask 0xff00. A full-word
	// region is a separate case because shifting by the word width is undefined. Regions of
	// several words reuse the same mask for each word, which relies on pos being aligned so that
	// offset is 0.
	unsigned long mask = (nbitsinlong == BITS_PER_LONG ? ~0UL : (1UL << nbitsinlong) - 1) << offset;

	for (int i = 0; i < nlongs_reg; i++) {
		switch (op) {
		case region_op::is_free:
			if (bitmap[index + i] & mask)
				return false;
			break;
		case region_op::alloc:
			bitmap[index + i] |= mask;
			break;
		case region_op::release:
			bitmap[index + i] &= ~mask;
			break;
		}
	}
	return true;
}

// Reads the next byte of parse input, from user memory when asked.
int bitmap_next_char(const char *&p, int is_user, int *c)
{
	if (is_user) {
		char v;
		if (copy_from_user(&v, (const char __user *)p, 1))
			return -EFAULT;
		*c = v;
	} else {
		*c = *p;
	}
	p++;
	return 0;
}

// A decimal number at *bp; values too large for an int saturate to INT_MAX.
int bitmap_parse_decimal(const char *&bp)
{
	int v = 0;
	while (isdigit(*bp)) {
		int digit = *bp++ - '0';
		// The limit is tested before multiplying, so v cannot overflow. Once at INT_MAX it stays
		// there for further digits, and bitmap_parselist then rejects it as out of range.
		v = v > (INT_MAX - digit) / 10 ? INT_MAX : v * 10 + digit;
	}
	return v;
}

} // namespace

extern "C" {

int __bitmap_empty(const unsigned long *bitmap, int bits)
{
	int lim = bits / BITS_PER_LONG;
	for (int k = 0; k < lim; k++)
		if (bitmap[k])
			return 0;
	// Bits past the end of the map may hold anything, so the partial word is masked. Testing the
	// remainder first also keeps last_word from reading before the array when bits is 0.
	if (bits % BITS_PER_LONG && last_word(bitmap, bits))
		return 0;
	return 1;
}

int __bitmap_full(const unsigned long *bitmap, int bits)
{
	int lim = bits / BITS_PER_LONG;
	for (int k = 0; k < lim; k++)
		if (~bitmap[k])
			return 0;
	// The masked tail has to equal the mask itself, not all ones, since the bits past the end were
	// removed.
	if (bits % BITS_PER_LONG && last_word(bitmap, bits) != BITMAP_LAST_WORD_MASK(bits))
		return 0;
	return 1;
}

int __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	int lim = bits / BITS_PER_LONG;
	for (int k = 0; k < lim; k++)
		if (bitmap1[k] != bitmap2[k])
			return 0;
	if (bits % BITS_PER_LONG && last_word(bitmap1, bits) != last_word(bitmap2, bits))
		return 0;
	return 1;
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, int bits)
{
	int lim = bits / BITS_PER_LONG;
	for (int k = 0; k < lim; k++)
		dst[k] = ~src[k];
	// Clears the bits past the end, which the inversion would otherwise turn on.
	if (bits % BITS_PER_LONG)
		dst[lim] = ~src[lim] & BITMAP_LAST_WORD_MASK(bits);
}

// Shifts towards bit 0; source words are read at or above the word being written,
// so dst may equal src.
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, int shift, int bits)
{
	int lim = bitmap_words(bits);
	int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	if (shift >= bits)
		off = lim;
	// Masks the top source word, so that stray bits past the end are not shifted down into the
	// valid range.
	auto word = [&](int k) { return k == lim - 1 ? last_word(src, bits) : src[k]; };

	for (int k = 0; off + k < lim; k++) {
		unsigned long lower = word(off + k) >> rem;
		unsigned long upper = 0;
		// Skipped when rem is 0, since shifting by a whole word is undefined. With 32-bit longs, a
		// shift of 36 gives off 1 and rem 4: each word takes its upper 4 bits from the next one.
		if (rem && off + k + 1 < lim)
			upper = word(off + k + 1) << (BITS_PER_LONG - rem);
		dst[k] = lower | upper;
	}
	for (int k = lim - off; k < lim; k++)
		dst[k] = 0;
}

// Shifts away from bit 0, writing from the top down so that dst may equal src.
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, int shift, int bits)
{
	int lim = bitmap_words(bits);
	int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	if (shift >= bits)
		off = lim;

	for (int k = lim - off - 1; k >= 0; k--) {
		unsigned long upper = src[k] << rem;
		unsigned long lower = 0;
		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		dst[k + off] = upper | lower;
	}
	// Fills the vacated low words. If shift is at least bits, off equals lim, the loop above does
	// not run and this clears the whole map.
	for (int k = 0; k < off; k++)
		dst[k] = 0;
	if (lim)
		dst[lim - 1] &= BITMAP_LAST_WORD_MASK(bits);
}

int __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 int bits)
{
	int lim = bitmap_words(bits);
	unsigned long result = 0;
	for (int k = 0; k < lim; k++) {
		dst[k] = bitmap1[k] & bitmap2[k];
		// The return value says whether any valid bit is set, so the last word is masked for it;
		// the stored word keeps its bits past the end.
		result |= k == lim - 1 ? last_word(dst, bits) : dst[k];
	}
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 int bits)
{
	// Works on whole words, so bits past the end of the sources carry over into dst.
	for (int k = 0, lim = bitmap_words(bits); k < lim; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  int bits)
{
	for (int k = 0, lim = bitmap_words(bits); k < lim; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

int __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1,
		    const unsigned long *bitmap2, int bits)
{
	int lim = bitmap_words(bits);
	unsigned long result = 0;
	for (int k = 0; k < lim; k++) {
		dst[k] = bitmap1[k] & ~bitmap2[k];
		result |= k == lim - 1 ? last_word(dst, bits) : dst[k];
	}
	return result != 0;
}

int __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	int lim = bits / BITS_PER_LONG;
	for (int k = 0; k < lim; k++)
		if (bitmap1[k] & bitmap2[k])
			return 1;
	// Masking one operand is enough, because the AND removes the same bits from the other.
	if (bits % BITS_PER_LONG && (last_word(bitmap1, bits) & bitmap2[lim]))
		return 1;
	return 0;
}

int __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	int lim = bits / BITS_PER_LONG;
	for (int k = 0; k < lim; k++)
		if (bitmap1[k] & ~bitmap2[k])
			return 0;
	// True when no valid bit of bitmap1 is missing from bitmap2, so an empty bitmap1 is a subset
	// of any map.
	if (bits % BITS_PER_LONG && (last_word(bitmap1, bits) & ~bitmap2[lim]))
		return 0;
	return 1;
}

int __bitmap_weight(const unsigned long *bitmap, int bits)
{
	int lim = bits / BITS_PER_LONG;
	int w = 0;
	for (int k = 0; k < lim; k++)
		w += hweight_long(bitmap[k]);
	if (bits % BITS_PER_LONG)
		w += hweight_long(last_word(bitmap, bits));
	return w;
}

void bitmap_copy_le(void *dst, const unsigned long *src, int nbits)
{
	// The machine is little-endian: the words copy as they are.
	u32 *d = (u32 *)dst;
	for (int k = 0, lim = bitmap_words(nbits); k < lim; k++)
		d[k] = (u32)src[k];
}

// Tries just positions that are multiples of the region size and takes the first free one: for
// order 2 these are 0, 4, 8 and so on. The test and the allocation are separate steps without a
// lock, so callers must serialise.
int bitmap_find_free_region(unsigned long *bitmap, int bits, int order)
{
	int step = 1 << order;
	for (int pos = 0; pos <= bits - step; pos += step) {
		if (!bitmap_region_op(bitmap, pos, order, region_op::is_free))
			continue;
		bitmap_region_op(bitmap, pos, order, region_op::alloc);
		return pos;
	}
	return -ENOMEM;
}

// pos must be a multiple of 2^order. If any bit of the region is taken, the map is left unchanged.
int bitmap_allocate_region(unsigned long *bitmap, int pos, int order)
{
	if (!bitmap_region_op(bitmap, pos, order, region_op::is_free))
		return -EBUSY;
	bitmap_region_op(bitmap, pos, order, region_op::alloc);
	return 0;
}

void bitmap_release_region(unsigned long *bitmap, int pos, int order)
{
	bitmap_region_op(bitmap, pos, order, region_op::release);
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_map, int bits)
{
	int w = bitmap_weight(new_map, bits);
	int n = bitmap_pos_to_ord(old, oldbit, bits);
	if (n < 0 || w == 0)
		return oldbit;
	// The modulo wraps when new_map has fewer bits than old. With old {1,3,6} and new_map {2,9},
	// bit 6 has ordinal 2, and 2 % 2 = 0 maps it to 2. A bit not in old, or an empty new_map, maps
	// to itself.
	return bitmap_ord_to_pos(new_map, n % w, bits);
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_map, int bits)
{
	// dst is cleared before src is read, so the two must not be the same map; such a call leaves
	// it untouched.
	if (dst == src)
		return;
	bitmap_zero(dst, bits);
	int w = bitmap_weight(new_map, bits);
	unsigned long oldbit;
	for_each_bit(oldbit, src, (unsigned long)bits) {
		int n = bitmap_pos_to_ord(old, (int)oldbit, bits);
		if (n < 0 || w == 0)
			__set_bit((long)oldbit, dst);
		else
			__set_bit(bitmap_ord_to_pos(new_map, n % w, bits), dst);
	}
}

void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap,
		 int bits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, bits);
	long m = 0;
	unsigned long n;
	// m is the ordinal of bit n within relmap. With relmap {3,5,8} and orig {0,2}, bits 3 and 8
	// are set; bits of orig beyond the number set in relmap have no effect.
	for_each_bit(n, relmap, (unsigned long)bits) {
		if (test_bit(m, orig))
			__set_bit((long)n, dst);
		m++;
	}
}

void bitmap_fold(unsigned long *dst, const unsigned long *orig, int sz, int bits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, bits);
	unsigned long oldbit;
	for_each_bit(oldbit, orig, (unsigned long)bits)
		__set_bit((long)(oldbit % (unsigned long)sz), dst);
}

int bitmap_scnprintf(char *buf, unsigned int buflen, const unsigned long *maskp, int nmaskbits)
{
	text_out out{buf, buflen, 0};
	// The top group may be shorter and comes first. For 40 bits it covers 8 bits as 2 digits,
	// followed by a comma and 8 digits for the low 32 bits.
	int chunksz = nmaskbits % CHUNKSZ;
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	for (int i = ALIGN(nmaskbits, CHUNKSZ) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		unsigned long chunkmask = chunksz == CHUNKSZ ? ~0UL : (1UL << chunksz) - 1;
		unsigned long val = (maskp[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & chunkmask;
		if (i + CHUNKSZ < ALIGN(nmaskbits, CHUNKSZ))
			out.put(',');
		out.put_hex(val, (chunksz + 3) / 4);
		chunksz = CHUNKSZ;
	}
	out.finish();
	return (int)out.len;
}

int __bitmap_parse(const char *buf, unsigned int buflen, int is_user, unsigned long *maskp,
		   int nmaskbits)
{
	int c = 0, old_c, totaldigits = 0, nchunks = 0, nbits = 0;
	int err;

	bitmap_zero(maskp, nmaskbits);
	do {
		u32 chunk = 0;
		int ndigits = 0;
		while (buflen) {
			old_c = c;
			// Reading through bitmap_next_char lets one parser serve kernel and user buffers; a
			// failing user copy ends the parse with -EFAULT.
			if ((err = bitmap_next_char(buf, is_user, &c)))
				return err;
			buflen--;
			if (isspace(c))
				continue;
			// White space inside the number, not just at its end.
			if (totaldigits && c && isspace(old_c))
				return -EINVAL;
			if (c == '\0' || c == ',')
				break;
			int digit = bitmap_hexval(c);
			if (digit < 0)
				return -EINVAL;
			// A fifth nibble would push bits out of the 32-bit chunk.
			if (chunk & 0xf0000000u)
				return -EOVERFLOW;
			chunk = (chunk << 4) | (u32)digit;
			ndigits++;
			totaldigits++;
		}
		// Rejects empty input and empty groups, such as the one in "1,,2".
		if (ndigits == 0)
			return -EINVAL;
		// Leading zero groups do not count towards the size, so "0,ff" fits into an 8-bit map.
		if (nchunks == 0 && chunk == 0)
			continue;

		nchunks++;
		// The first non-zero group counts up to its highest set bit, later ones in full:
		// "1,00000000" needs 1 + 32 = 33 bits.
		nbits += nchunks == 1 ? fls((int)chunk) : CHUNKSZ;
		if (nbits > nmaskbits)
			return -EOVERFLOW;
		// Moves the earlier groups up to make room for this one, as the text has the highest group
		// first.
		__bitmap_shift_left(maskp, maskp, CHUNKSZ, nmaskbits);
		*maskp |= chunk;
	} while (buflen && c == ',');
	return 0;
}

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp,
		      int nmaskbits)
{
	if (!access_ok(VERIFY_READ, ubuf, ulen))
		return -EFAULT;
	return __bitmap_parse((const char *)ubuf, ulen, 1, maskp, nmaskbits);
}

int bitmap_scnlistprintf(char *buf, unsigned int buflen, const unsigned long *maskp,
			 int nmaskbits)
{
	if (buflen == 0)
		return 0;
	text_out out{buf, buflen, 0};
	unsigned long bits = (unsigned long)nmaskbits;
	unsigned long cur = find_first_bit(maskp, bits);
	unsigned long rbot = cur;

	while (cur < bits) {
		unsigned long rtop = cur;
		cur = find_next_bit(maskp, bits, cur + 1);
		// Still inside a run of adjacent bits, so nothing is written yet. Bits 0, 1, 2 and 5 come
		// out as "0-2,5".
		if (cur < bits && cur == rtop + 1)
			continue;
		if (out.len)
			out.put(',');
		out.put_decimal((unsigned)rbot);
		if (rbot != rtop) {
			out.put('-');
			out.put_decimal((unsigned)rtop);
		}
		rbot = cur;
	}
	out.finish();
	return (int)out.len;
}

// Accepts text such as "0-2,5", ended by a null byte or newline. Empty text is an error, a
// trailing comma is not. Bits of ranges parsed before an error stay set in maskp.
int bitmap_parselist(const char *bp, unsigned long *maskp, int nmaskbits)
{
	bitmap_zero(maskp, nmaskbits);
	do {
		if (!isdigit(*bp))
			return -EINVAL;
		int a = bitmap_parse_decimal(bp);
		int b = a;
		if (*bp == '-') {
			bp++;
			if (!isdigit(*bp))
				return -EINVAL;
			b = bitmap_parse_decimal(bp);
		}
		if (a > b)
			return -EINVAL;
		// Checked before any bit of the range is set, so nothing is written past the map.
		if (b >= nmaskbits)
			return -ERANGE;
		for (int i = a; i <= b; i++)
			__set_bit(i, maskp);
		if (*bp == ',')
			bp++;
	} while (*bp != '\0' && *bp != '\n');
	return 0;
}

}
