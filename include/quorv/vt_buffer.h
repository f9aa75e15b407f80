// Cell access for the console code: a cell is 16 bits, glyph low and attribute high. The
// screen may be display memory, so everything goes through these.
#pragma once

#include <quorv/types.h>

inline void scr_writew(u16 val, u16 *addr) { *(volatile u16 *)addr = val; }
inline u16 scr_readw(const u16 *addr) { return *(const volatile u16 *)addr; }

inline void scr_memsetw(u16 *s, u16 c, unsigned int count)
{
	for (count /= 2; count--; s++)
		scr_writew(c, s);
}

// Overlapping moves either way, count in bytes.
inline void scr_memmovew(u16 *d, const u16 *s, unsigned int count)
{
	unsigned n = count / 2;
	if (d < s) {
		for (unsigned i = 0; i < n; i++)
			scr_writew(scr_readw(s + i), d + i);
	} else {
		while (n--)
			scr_writew(scr_readw(s + n), d + n);
	}
}
inline void scr_memcpyw(u16 *d, const u16 *s, unsigned int count) { scr_memmovew(d, s, count); }
