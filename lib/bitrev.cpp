// Bit reversal, for hardware that shifts bits out in the other order (CRC units, hash filters).
#include <quorv/bitrev.h>
#include <quorv/export.h>

namespace {

constexpr u8 reverse_byte(unsigned b)
{
	unsigned r = 0;
	for (int i = 0; i < 8; i++)
		r |= ((b >> i) & 1) << (7 - i);
	return (u8)r;
}

} // namespace

#define REV_T4(n) reverse_byte(n), reverse_byte(n + 1), reverse_byte(n + 2), reverse_byte(n + 3)
#define REV_T16(n) REV_T4(n), REV_T4(n + 4), REV_T4(n + 8), REV_T4(n + 12)
#define REV_T64(n) REV_T16(n), REV_T16(n + 16), REV_T16(n + 32), REV_T16(n + 48)

extern "C" {

constinit const u8 byte_rev_table[256] = {REV_T64(0), REV_T64(64), REV_T64(128), REV_T64(192)};

u16 bitrev16(u16 x)
{
	return (u16)((bitrev8(x & 0xff) << 8) | bitrev8(x >> 8));
}

u32 bitrev32(u32 x)
{
	return ((u32)bitrev16(x & 0xffff) << 16) | bitrev16(x >> 16);
}
EXPORT_SYMBOL(bitrev32);
}
