// The AMD K6 write-combining registers: two ranges in one MSR, one per half.
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <quorv/errno.h>

#include "mtrr.h"

namespace {

void amd_get_mtrr(unsigned int reg, unsigned long *base, unsigned long *size, mtrr_type *type)
{
	u32 low, high;

	rdmsr(MSR_K6_UWCCR, low, high);
	u32 half = reg == 1 ? high : low;
	*base = (half & 0xfffe0000u) >> PAGE_SHIFT;
	*type = (half & 2) ? MTRR_TYPE_WRCOMB : MTRR_TYPE_UNCACHABLE;
	if (!(half & 3)) {
		*size = 0;
		return;
	}
	// The mask field counts 128 KB blocks, inverted.
	*size = (((~half) & 0x0001fffcu) + 4) << 3;
}

void amd_set_mtrr(unsigned int reg, unsigned long base, unsigned long size, mtrr_type type)
{
	u32 regs[2];

	rdmsr(MSR_K6_UWCCR, regs[0], regs[1]);
	if (size == 0)
		regs[reg] = 0;
	else
		regs[reg] = ((-size >> 3) & 0x0001fffcu) | (u32)(base << PAGE_SHIFT) | (type + 1u);
	// The write-back of dirty lines must come before the ranges change.
	wbinvd();
	wrmsr(MSR_K6_UWCCR, regs[0], regs[1]);
}

int amd_validate_add_page(unsigned long base, unsigned long size, unsigned int type)
{
	// At least 128 KB, a power of two, aligned to its size.
	if (type > MTRR_TYPE_WRCOMB || size < (1 << (17 - PAGE_SHIFT)) || (size & (size - 1)) ||
	    (base & (size - 1)))
		return -EINVAL;
	return 0;
}

const struct mtrr_ops amd_mtrr_ops = {
	.vendor = X86_VENDOR_AMD,
	.use_intel_if = 0,
	.set = amd_set_mtrr,
	.set_all = nullptr,
	.get = amd_get_mtrr,
	.get_free_region = generic_get_free_region,
	.validate_add_page = amd_validate_add_page,
	.have_wrcomb = positive_have_wrcomb,
};

}  // namespace

extern "C" void amd_init_mtrr(void) { set_mtrr_ops(&amd_mtrr_ops); }
