// The Cyrix address range registers, reached through the configuration registers behind
// ports 0x22/0x23 with the extended set opened (MAPEN).
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <quorv/errno.h>

#include "mtrr.h"

namespace {

// Programs and reads eight address ranges, each made of a three-byte base and size field and a
// separate type byte. Access goes through an index port and a data port, and the range registers
// are reached only between arr_open and arr_close. Reads need just that pair, while writes are
// wrapped in arr_prepare_set and arr_post_set, which also turn the caches off. The saved CR4 and
// CCR3 values are single globals, so these sections must run with interrupts off and must not
// nest.
constexpr u8 arr_ccr3 = 0xc3;
constexpr u8 arr_base = 0xc4;  // three bytes per range
constexpr u8 arr_rcr = 0xdc;   // one region control byte per range

// Values kept from arr_prepare_set or arr_open until the matching restore.
unsigned long arr_cr4;
u8 arr_saved_ccr3;

// The index write and the data access form a pair; an interrupt handler selecting another index in
// between would redirect the access.
u8 arr_config_read(u8 reg)
{
	outb(reg, 0x22);
	return inb(0x23);
}

void arr_config_write(u8 reg, u8 data)
{
	outb(reg, 0x22);
	outb(data, 0x23);
}

void arr_open(void)
{
	// The low half of CCR3 is preserved and only the upper half replaced: 0x05 becomes 0x15 until
	// arr_close puts 0x05 back.
	arr_saved_ccr3 = arr_config_read(arr_ccr3);
	arr_config_write(arr_ccr3, (u8)((arr_saved_ccr3 & 0x0f) | 0x10));
}

void arr_close(void) { arr_config_write(arr_ccr3, arr_saved_ccr3); }

void cyrix_get_arr(unsigned int reg, unsigned long *base, unsigned long *size, mtrr_type *type)
{
	unsigned char arr = (unsigned char)(arr_base + 3 * reg);
	unsigned char rcr, shift;
	unsigned char b[4];
	unsigned long flags;

	local_irq_save(flags);
	arr_open();
	b[3] = arr_config_read(arr);
	b[2] = arr_config_read((u8)(arr + 1));
	b[1] = arr_config_read((u8)(arr + 2));
	rcr = arr_config_read((u8)(arr_rcr + reg));
	arr_close();
	local_irq_restore(flags);

	// The third byte shares base bits 15-12 with a size code. Code 0 is an empty range and code n
	// means 2^(n-1) units: code 5 is 16 pages in ranges 0-6, but 16 * 64 = 1024 pages in range 7.
	shift = b[1] & 0x0f;
	*base = ((unsigned long)b[3] << 24 | (unsigned long)b[2] << 16 | (unsigned long)(b[1] & 0xf0) << 8) >> PAGE_SHIFT;
	if (shift == 0)
		*size = 0;
	else
		*size = (reg < 7 ? 1UL : 64UL) << (shift - 1);

	// Range 7 uses different type codes from the others: 8 and 9 trade places, and uncachable is 0
	// instead of 1. cyrix_set_arr must keep to the same two tables.
	if (reg < 7) {
		switch (rcr) {
		case 1: *type = MTRR_TYPE_UNCACHABLE; break;
		case 8: *type = MTRR_TYPE_WRBACK; break;
		case 9: *type = MTRR_TYPE_WRCOMB; break;
		default: *type = MTRR_TYPE_WRTHROUGH; break;
		}
	} else {
		switch (rcr) {
		case 0: *type = MTRR_TYPE_UNCACHABLE; break;
		case 8: *type = MTRR_TYPE_WRCOMB; break;
		case 9: *type = MTRR_TYPE_WRBACK; break;
		default: *type = MTRR_TYPE_WRTHROUGH; break;
		}
	}
}

// ARR7 counts 256 KB blocks and takes the large ranges; ARR0-6 count pages.
int cyrix_get_free_region(unsigned long, unsigned long size, int replace_reg)
{
	unsigned long lbase, lsize;
	mtrr_type ltype;

	// A range named for replacement is reused, except that range 7 cannot hold less than 0x40
	// pages, its 256 KB unit; such a request goes on to the search.
	switch (replace_reg) {
	case 7:
		if (size < 0x40)
			break;
		[[fallthrough]];
	case 6: case 5: case 4: case 3: case 2: case 1: case 0:
		return replace_reg;
	}
	// Sizes are in pages: 64 MB is 0x4000 and may only go to range 7, while 16 MB is 0x1000 and
	// tries ranges 0-6 first.
	if (size > 0x2000) {
		cyrix_get_arr(7, &lbase, &lsize, &ltype);
		if (lsize == 0)
			return 7;
	} else {
		for (unsigned int i = 0; i < 7; i++) {
			cyrix_get_arr(i, &lbase, &lsize, &ltype);
			if (lsize == 0)
				return (int)i;
		}
		cyrix_get_arr(7, &lbase, &lsize, &ltype);
		if (lsize == 0 && size >= 0x40)
			return 7;
	}
	return -ENOSPC;
}

// Interrupts must already be off. Clearing PGE also flushes global translations, and the caches
// are disabled before wbinvd so that they do not fill again after it.
void arr_prepare_set(void)
{
	if (cpu_has_pge) {
		arr_cr4 = read_cr4();
		write_cr4(arr_cr4 & ~X86_CR4_PGE);
	}
	write_cr0(read_cr0() | X86_CR0_CD);
	wbinvd();
	arr_open();
}

// Undoes arr_prepare_set; the caches come back on only after the range registers are closed.
void arr_post_set(void)
{
	wbinvd();
	arr_close();
	write_cr0(read_cr0() & ~X86_CR0_CD);
	if (cpu_has_pge)
		write_cr4(arr_cr4);
}

void cyrix_set_arr(unsigned int reg, unsigned long base, unsigned long size, mtrr_type type)
{
	unsigned char arr = (unsigned char)(arr_base + 3 * reg), arr_type, arr_size;
	unsigned long flags;

	if (reg >= 7)
		size >>= 6;
	// Fifteen bits give a size code of at most 15, which fits the four bits it shares with the
	// base.
	size &= 0x7fff;
	// The code is the bit length of the size: 16 pages take five shifts, and code 5 reads back as
	// 1 << 4 = 16. Size 0 gives code 0, an empty range.
	for (arr_size = 0; size; arr_size++, size >>= 1)
		;
	if (reg < 7) {
		switch (type) {
		case MTRR_TYPE_UNCACHABLE: arr_type = 1; break;
		case MTRR_TYPE_WRCOMB: arr_type = 9; break;
		case MTRR_TYPE_WRTHROUGH: arr_type = 24; break;
		// Types without a code of their own are stored as write-back.
		default: arr_type = 8; break;
		}
	} else {
		switch (type) {
		case MTRR_TYPE_UNCACHABLE: arr_type = 0; break;
		case MTRR_TYPE_WRCOMB: arr_type = 8; break;
		case MTRR_TYPE_WRTHROUGH: arr_type = 25; break;
		default: arr_type = 9; break;
		}
	}
	local_irq_save(flags);
	arr_prepare_set();
	base <<= PAGE_SHIFT;
	arr_config_write(arr + 0, (u8)(base >> 24));
	arr_config_write((u8)(arr + 1), (u8)(base >> 16));
	arr_config_write((u8)(arr + 2), (u8)(((base >> 8) & 0xf0) | arr_size));
	arr_config_write((u8)(arr_rcr + reg), arr_type);
	arr_post_set();
	local_irq_restore(flags);
}

void cyrix_set_all(void)
{
	unsigned long flags;

	local_irq_save(flags);
	arr_prepare_set();
	for (u8 i = 0; i < 4; i++)
		arr_config_write((u8)(0xc0 + i), 0);
	for (u8 i = 0; i < 3; i++)
		arr_config_write((u8)(0xec + i), 0);
	arr_post_set();
	local_irq_restore(flags);
	// cyrix_set_arr runs its own prepare and post steps, so it is called after the section above
	// has ended; nested, it would save the already altered CR4 and CCR3 as the values to restore.
	for (unsigned int i = 0; i < 8; i++)
		cyrix_set_arr(i, 0, 0, 0);
}

const struct mtrr_ops cyrix_mtrr_ops = {
	.vendor = X86_VENDOR_CYRIX,
	.use_intel_if = 0,
	.set = cyrix_set_arr,
	.set_all = cyrix_set_all,
	.get = cyrix_get_arr,
	.get_free_region = cyrix_get_free_region,
	.validate_add_page = generic_validate_add_page,
	.have_wrcomb = positive_have_wrcomb,
};

}  // namespace

extern "C" void cyrix_init_mtrr(void) { set_mtrr_ops(&cyrix_mtrr_ops); }
