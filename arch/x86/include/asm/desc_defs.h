// Segment and gate descriptors as the processor reads them, and the table-register operand.
#pragma once

#include <quorv/types.h>
#include <stddef.h>

extern "C" {
// One 8-byte descriptor of the GDT, an LDT or the IDT, as two 32-bit words.
struct desc_struct {
	u32 a, b;
};
static_assert(sizeof(desc_struct) == 8);

typedef desc_struct gate_desc;
typedef desc_struct ldt_desc;
typedef desc_struct tss_desc;

// The operand of lgdt/lidt/sgdt/sidt: limit, then linear base.
struct desc_ptr {
	unsigned short size;
	unsigned long address;
} __attribute__((packed));
static_assert(sizeof(desc_ptr) == 6 && offsetof(desc_ptr, address) == 2);
}

// System descriptor types.
#define DESC_TSS 0x9
#define DESC_LDT 0x2
#define DESCTYPE_S 0x10  // a code or data segment, not a system one

// Builds a byte-granular system descriptor (present, privilege 0) for base and limit.
constexpr desc_struct pack_system_descriptor(unsigned long base, unsigned long limit, unsigned type)
{
	return {
		(u32)((base & 0xffff) << 16) | (u32)(limit & 0xffff),
		(u32)(base & 0xff000000) | (u32)(limit & 0x000f0000) | 0x8000 | ((type & 0xf) << 8) |
			(u32)((base >> 16) & 0xff),
	};
}
