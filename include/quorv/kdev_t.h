// Device numbers: the kernel's 32-bit form (12-bit major, 20-bit minor) and the encodings user
// space and the boot page use.
#pragma once

#include <quorv/types.h>

// Device numbers are plain u32 here: a host translation unit may also see the C library's
// 64-bit dev_t.
#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#ifndef MAJOR
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))
#endif

// The 16-bit form: major * 256 + minor (a minor above 255 spills into the major's bits).
constexpr u16 old_encode_dev(u32 dev) { return (u16)(MAJOR(dev) * 256 + MINOR(dev)); }
constexpr u32 old_decode_dev(u16 val) { return (u32)MKDEV((val >> 8) & 255U, val & 255U); }

// The 32-bit user form: minor bits 0-7, major bits 8-19, minor bits 8-19 in bits 20-31.
constexpr u32 new_encode_dev(u32 dev)
{
	return (MINOR(dev) & 0xff) | (MAJOR(dev) << 8) | ((MINOR(dev) & ~0xffU) << 12);
}
constexpr u32 new_decode_dev(u32 dev)
{
	return (u32)MKDEV((dev & 0xfff00U) >> 8, (dev & 0xffU) | ((dev >> 12) & 0xfff00U));
}
static_assert(new_decode_dev(new_encode_dev(MKDEV(259U, 0x12345U))) == MKDEV(259U, 0x12345U));
static_assert(new_encode_dev(MKDEV(8U, 1U)) == 0x801);
