// CRC-32 (IEEE 802.3 polynomial) in both bit orders. The caller chooses the initial value and
// any final inversion: the routines do neither.
#pragma once

#include <quorv/types.h>

#define CRCPOLY_LE 0xedb88320u
#define CRCPOLY_BE 0x04c11db7u

extern "C" {
// Entry i: the CRC of the byte i. The big-endian entries are stored byte-swapped so that
// both directions run the same right-shifting loop.
extern const u32 crc32table_le[256];
extern const u32 crc32table_be[256];

u32 crc32_le(u32 crc, const unsigned char *p, size_t len);
u32 crc32_be(u32 crc, const unsigned char *p, size_t len);
}
