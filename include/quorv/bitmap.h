// Bitmaps: arrays of 32-bit words used as bit sets, with whole-map logic, region
// allocation, remapping and the hexadecimal and list text forms.
#pragma once

#include <quorv/bitops.h>
#include <quorv/compiler.h>
#include <quorv/types.h>

#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]
// The meaningful bits of the last word of an nbits-long map.
#define BITMAP_LAST_WORD_MASK(nbits) \
	(((nbits) % BITS_PER_LONG) ? (1UL << ((nbits) % BITS_PER_LONG)) - 1 : ~0UL)

extern "C" {
int __bitmap_empty(const unsigned long *bitmap, int bits);
int __bitmap_full(const unsigned long *bitmap, int bits);
int __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
void __bitmap_complement(unsigned long *dst, const unsigned long *src, int bits);
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, int shift, int bits);
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, int shift, int bits);
int __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 int bits);
void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 int bits);
void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  int bits);
int __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1,
		    const unsigned long *bitmap2, int bits);
int __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
int __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
int __bitmap_weight(const unsigned long *bitmap, int bits);

int bitmap_find_free_region(unsigned long *bitmap, int bits, int order);
int bitmap_allocate_region(unsigned long *bitmap, int pos, int order);
void bitmap_release_region(unsigned long *bitmap, int pos, int order);

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_map, int bits);
int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_map, int bits);
void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap,
		 int bits);
void bitmap_fold(unsigned long *dst, const unsigned long *orig, int sz, int bits);

int bitmap_scnprintf(char *buf, unsigned int buflen, const unsigned long *maskp, int nmaskbits);
int __bitmap_parse(const char *buf, unsigned int buflen, int is_user, unsigned long *maskp,
		   int nmaskbits);
int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp,
		      int nmaskbits);
int bitmap_scnlistprintf(char *buf, unsigned int buflen, const unsigned long *maskp,
			 int nmaskbits);
int bitmap_parselist(const char *bp, unsigned long *maskp, int nmaskbits);
void bitmap_copy_le(void *dst, const unsigned long *src, int nbits);

inline int bitmap_weight(const unsigned long *src, int nbits) { return __bitmap_weight(src, nbits); }

inline void bitmap_zero(unsigned long *dst, int nbits)
{
	for (int k = 0, lim = BITS_TO_LONGS(nbits); k < lim; k++)
		dst[k] = 0;
}
}

inline void bitmap_fill(unsigned long *dst, int nbits)
{
	int lim = BITS_TO_LONGS(nbits);
	for (int k = 0; k < lim; k++)
		dst[k] = ~0UL;
	if (lim)
		dst[lim - 1] = BITMAP_LAST_WORD_MASK(nbits);
}

inline void bitmap_copy(unsigned long *dst, const unsigned long *src, int nbits)
{
	for (int k = 0, lim = BITS_TO_LONGS(nbits); k < lim; k++)
		dst[k] = src[k];
}

inline int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	return __bitmap_parse(buf, buflen, 0, maskp, nmaskbits);
}

inline int bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_and(dst, a, b, nbits);
}
inline void bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	__bitmap_or(dst, a, b, nbits);
}
inline void bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	__bitmap_xor(dst, a, b, nbits);
}
inline int bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b,
			 int nbits)
{
	return __bitmap_andnot(dst, a, b, nbits);
}
inline void bitmap_complement(unsigned long *dst, const unsigned long *src, int nbits)
{
	__bitmap_complement(dst, src, nbits);
}
inline int bitmap_equal(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_equal(a, b, nbits);
}
inline int bitmap_intersects(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_intersects(a, b, nbits);
}
inline int bitmap_subset(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_subset(a, b, nbits);
}
inline int bitmap_empty(const unsigned long *src, int nbits) { return __bitmap_empty(src, nbits); }
inline int bitmap_full(const unsigned long *src, int nbits) { return __bitmap_full(src, nbits); }
inline void bitmap_shift_right(unsigned long *dst, const unsigned long *src, int n, int nbits)
{
	__bitmap_shift_right(dst, src, n, nbits);
}
inline void bitmap_shift_left(unsigned long *dst, const unsigned long *src, int n, int nbits)
{
	__bitmap_shift_left(dst, src, n, nbits);
}
