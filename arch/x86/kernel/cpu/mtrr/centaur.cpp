// The Centaur/IDT WinChip memory configuration registers: eight write-combining ranges.
#include <asm/msr.h>
#include <quorv/errno.h>
#include <quorv/printk.h>

#include "mtrr.h"

namespace {

struct centaur_mcr_value {
	u32 high, low;
};

// The last values written: the registers are not read back.
centaur_mcr_value centaur_mcr[8];

// The register layout: 0 is the WinChip's, the only one any processor here is set to.
constexpr int centaur_mcr_type = 0;
// Registers kept from the range interface, one bit each: none.
constexpr u32 centaur_mcr_reserved = 0;

void centaur_get_mcr(unsigned int reg, unsigned long *base, unsigned long *size, mtrr_type *type)
{
	*base = centaur_mcr[reg].high >> PAGE_SHIFT;
	*size = -(centaur_mcr[reg].low & 0xfffff000u) >> PAGE_SHIFT;
	// Only write-combining ranges are ever written (all five attribute bits set, the value
	// centaur_set_mcr stores): reading that value as write-back would make an identical second
	// request a type mismatch.
	*type = MTRR_TYPE_WRCOMB;
}

void centaur_set_mcr(unsigned int reg, unsigned long base, unsigned long size, mtrr_type)
{
	u32 low = 0, high = 0;

	if (size && centaur_mcr_type == 0) {
		high = (u32)(base << PAGE_SHIFT);
		low = (u32)(-size << PAGE_SHIFT) | 0x1f;
	}
	centaur_mcr[reg].high = high;
	centaur_mcr[reg].low = low;
	wrmsr(MSR_IDT_MCR0 + reg, low, high);
}

int centaur_get_free_region(unsigned long, unsigned long, int replace_reg)
{
	unsigned long lbase, lsize;
	mtrr_type ltype;

	if (replace_reg >= 0 && (unsigned int)replace_reg < num_var_ranges)
		return replace_reg;
	for (unsigned int i = 0; i < num_var_ranges; ++i) {
		if (centaur_mcr_reserved & (1u << i))
			continue;
		centaur_get_mcr(i, &lbase, &lsize, &ltype);
		if (lsize == 0)
			return (int)i;
	}
	return -ENOSPC;
}

int centaur_validate_add_page(unsigned long, unsigned long, unsigned int type)
{
	if (type != MTRR_TYPE_WRCOMB) {
		printk(KERN_WARNING "mtrr: only write-combining%s supported\n", " is");
		return -EINVAL;
	}
	return 0;
}

const struct mtrr_ops centaur_mtrr_ops = {
	.vendor = X86_VENDOR_CENTAUR,
	.use_intel_if = 0,
	.set = centaur_set_mcr,
	.set_all = nullptr,
	.get = centaur_get_mcr,
	.get_free_region = centaur_get_free_region,
	.validate_add_page = centaur_validate_add_page,
	.have_wrcomb = positive_have_wrcomb,
};

}  // namespace

extern "C" void centaur_init_mtrr(void) { set_mtrr_ops(&centaur_mtrr_ops); }
