// Device numbers: the kernel's 32-bit form (12-bit major, 20-bit minor) and the encodings user
// space and the boot page use.
#pragma once

#include <quorv/types.h>

// Device numbers are plain u32 here: a host translation unit may also see the C library's
// 64-bit dev_t.
#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)

constexpr unsigned int MAJOR(u32 dev) { return (unsigned int)dev >> MINORBITS; }
constexpr unsigned int MINOR(u32 dev) { return (unsigned int)dev & MINORMASK; }
constexpr u32 MKDEV(unsigned int ma, unsigned int mi) { return (u32)((ma << MINORBITS) | mi); }

// The 16-bit form: major * 256 + minor.
constexpr u16 old_encode_dev(u32 dev) { return (u16)((MAJOR(dev) << 8) | MINOR(dev)); }
constexpr u32 old_decode_dev(u16 val) { return MKDEV((val >> 8) & 255, val & 255); }

// The 32-bit user form: minor bits 0-7, major bits 8-19, minor bits 8-19 in bits 20-31.
constexpr u32 new_encode_dev(u32 dev)
{
	return (MINOR(dev) & 0xff) | (MAJOR(dev) << 8) | ((MINOR(dev) & ~0xffU) << 12);
}
constexpr u32 new_decode_dev(u32 dev)
{
	return MKDEV((dev & 0xfff00) >> 8, (dev & 0xff) | ((dev >> 12) & 0xfff00));
}
static_assert(new_decode_dev(new_encode_dev(MKDEV(259, 0x12345))) == MKDEV(259, 0x12345));
static_assert(new_encode_dev(MKDEV(8, 1)) == 0x801);
