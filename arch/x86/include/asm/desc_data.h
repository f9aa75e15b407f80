// Data-segment descriptors of the per-CPU and stack-protector segments.
#pragma once

#include <asm/desc_defs.h>
#include <quorv/types.h>

// A data segment (writable, present, privilege 0): 4 KB granular and flat, or byte granular.
constexpr desc_struct data_descriptor(unsigned long base, unsigned long limit, bool page_granular)
{
	u32 flags = page_granular ? 0xc : 0x4;
	return {(u32)((base & 0xffff) << 16) | (u32)(limit & 0xffff),
		(u32)(base & 0xff000000) | (flags << 20) | (u32)(limit & 0xf0000) | 0x9200 |
			(u32)((base >> 16) & 0xff)};
}
static_assert(data_descriptor(0, 0xfffff, true).a == 0x0000ffff && data_descriptor(0, 0xfffff, true).b == 0x00cf9200);
static_assert(data_descriptor(0, 0x18, false).a == 0x18 && data_descriptor(0, 0x18, false).b == 0x00409200);
