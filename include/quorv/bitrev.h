// Bit reversal of bytes, half-words and words through a 256-entry table.
#pragma once

#include <quorv/types.h>

extern "C" {
// Entry i: the byte i with its eight bits in reverse order.
extern const u8 byte_rev_table[256];

u16 bitrev16(u16 x);
u32 bitrev32(u32 x);
}

inline u8 bitrev8(u8 byte) { return byte_rev_table[byte]; }
