// The lookup2 hash of a byte string: three state words mixed twelve bytes at a time.
#pragma once

#include <quorv/types.h>

#define JHASH_GOLDEN_RATIO 0x9e3779b9

#define __jhash_mix(a, b, c)                    \
	do {                                    \
		a -= b; a -= c; a ^= (c >> 13); \
		b -= c; b -= a; b ^= (a << 8);  \
		c -= a; c -= b; c ^= (b >> 13); \
		a -= b; a -= c; a ^= (c >> 12); \
		b -= c; b -= a; b ^= (a << 16); \
		c -= a; c -= b; c ^= (b >> 5);  \
		a -= b; a -= c; a ^= (c >> 3);  \
		b -= c; b -= a; b ^= (a << 10); \
		c -= a; c -= b; c ^= (b >> 15); \
	} while (0)

inline u32 jhash(const void *key, u32 length, u32 initval)
{
	const u8 *k = static_cast<const u8 *>(key);
	u32 a = JHASH_GOLDEN_RATIO, b = JHASH_GOLDEN_RATIO, c = initval;
	u32 len = length;
	while (len >= 12) {
		a += k[0] + ((u32)k[1] << 8) + ((u32)k[2] << 16) + ((u32)k[3] << 24);
		b += k[4] + ((u32)k[5] << 8) + ((u32)k[6] << 16) + ((u32)k[7] << 24);
		c += k[8] + ((u32)k[9] << 8) + ((u32)k[10] << 16) + ((u32)k[11] << 24);
		__jhash_mix(a, b, c);
		k += 12;
		len -= 12;
	}
	c += length;
	// The last bytes: c's lowest byte holds the length, so the tail goes above it.
	switch (len) {
	case 11: c += (u32)k[10] << 24; [[fallthrough]];
	case 10: c += (u32)k[9] << 16; [[fallthrough]];
	case 9: c += (u32)k[8] << 8; [[fallthrough]];
	case 8: b += (u32)k[7] << 24; [[fallthrough]];
	case 7: b += (u32)k[6] << 16; [[fallthrough]];
	case 6: b += (u32)k[5] << 8; [[fallthrough]];
	case 5: b += k[4]; [[fallthrough]];
	case 4: a += (u32)k[3] << 24; [[fallthrough]];
	case 3: a += (u32)k[2] << 16; [[fallthrough]];
	case 2: a += (u32)k[1] << 8; [[fallthrough]];
	case 1: a += k[0];
	}
	__jhash_mix(a, b, c);
	return c;
}

// An array of 32-bit words: the same mixing, three words at a time, the length counted in bytes.
inline u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a = JHASH_GOLDEN_RATIO, b = JHASH_GOLDEN_RATIO, c = initval;
	u32 len = length;
	while (len >= 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		k += 3;
		len -= 3;
	}
	c += length * 4;
	switch (len) {
	case 2: b += k[1]; [[fallthrough]];
	case 1: a += k[0];
	}
	__jhash_mix(a, b, c);
	return c;
}

// Three words: the golden ratio added to the first two, initval to the third, one mix.
inline u32 jhash_3words(u32 a, u32 b, u32 c, u32 initval)
{
	a += JHASH_GOLDEN_RATIO;
	b += JHASH_GOLDEN_RATIO;
	c += initval;
	__jhash_mix(a, b, c);
	return c;
}

inline u32 jhash_1word(u32 a, u32 initval) { return jhash_3words(a, 0, 0, initval); }
