// The architectural range registers: the boot CPU's complete state kept in memory so every
// other CPU can be made identical, one register programmed at a time, and the effective type
// of a physical range.
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/pat.h>
#include <asm/processor-flags.h>
#include <asm/system.h>
#include <asm/tlbflush.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

#include "mtrr.h"

extern "C" {
// Reads the range registers into mtrr_state, programs them from it, and answers type lookups from
// that copy without touching the hardware. get_mtrr_state fills the copy, generic_set_mtrr changes
// one variable range in copy and register together, and generic_set_all brings the calling CPU
// into line with the copy. Register changes to ranges and default type run between prepare_set and
// post_set, which share the saved default type and CR4 under one lock. Differences found by
// generic_set_all collect in smp_changes_mask for mtrr_state_warn to report.
mtrr_state_type mtrr_state;
// Set once mtrr_state has been filled; until then mtrr_type_lookup answers MTRR_TYPE_INVALID.
int mtrr_state_set;
// End of the RAM above 4 GB that is write-back by default, in bytes, or 0 where that rule does not
// apply.
u64 mtrr_tom2;
// Bit 0 stands for the fixed ranges, bit 1 for the variable ones and bit 2 for the default type.
unsigned long smp_changes_mask;
}

namespace {

struct fixed_range_block {
	int base_msr;
	int ranges;  // MSRs of eight type bytes
};

// The order must match the bytes of mtrr_state.fixed_ranges: 1 + 2 + 8 registers of eight types
// make 88 entries. An entry with no ranges ends the table.
const fixed_range_block fixed_range_blocks[] = {
	{MTRRfix64K_00000_MSR, 1},
	{MTRRfix16K_80000_MSR, 2},
	{MTRRfix4K_C0000_MSR, 8},
	{},
};

constexpr u64 page_bits = ~(u64)(PAGE_SIZE - 1);

DEFINE_SPINLOCK(set_atomicity_lock);
// Written by prepare_set and used by post_set, so they are valid only while the lock is held.
// set_mtrr_state may alter deftype_lo in between.
unsigned long cr4_saved;
u32 deftype_lo, deftype_hi;

// AMD family 15 and up may leave the fixed ranges' DRAM bits writable; they must not be.
void k8_check_syscfg_dram_mod_en(void)
{
	u32 lo, hi;

	if (!(boot_cpu_data.x86_vendor == X86_VENDOR_AMD && boot_cpu_data.x86 >= 0x0f))
		return;
	if (rdmsr_safe(MSR_K8_SYSCFG, &lo, &hi))
		return;
	if (lo & (1u << 19)) {
		printk(KERN_ERR "[Firmware Warn]: MTRR: CPU %u: SYSCFG[MtrrFixDramModEn] not cleared by BIOS, clearing this bit\n",
		       (unsigned int)smp_processor_id());
		lo &= ~(1u << 19);
		mtrr_wrmsr(MSR_K8_SYSCFG, lo, hi);
	}
}

// Views the 88 type bytes as 22 words, two per register: words 0-1 for the 64 KB units, 2-5 for
// the 16 KB units and 6-21 for the 4 KB units. The SYSCFG check comes first so the registers are
// read with that bit already cleared.
void get_fixed_ranges(mtrr_type *frs)
{
	unsigned int *p = (unsigned int *)frs;

	k8_check_syscfg_dram_mod_en();
	rdmsr(MTRRfix64K_00000_MSR, p[0], p[1]);
	for (int i = 0; i < 2; i++)
		rdmsr(MTRRfix16K_80000_MSR + i, p[2 + i * 2], p[3 + i * 2]);
	for (int i = 0; i < 8; i++)
		rdmsr(MTRRfix4K_C0000_MSR + i, p[6 + i * 2], p[7 + i * 2]);
}

void get_mtrr_var_range(unsigned int index, mtrr_var_range *vr)
{
	rdmsr(MTRRphysBase_MSR(index), vr->base_lo, vr->base_hi);
	rdmsr(MTRRphysMask_MSR(index), vr->mask_lo, vr->mask_hi);
}

void print_fixed_last(unsigned int *last_start, unsigned int end, mtrr_type *last_type)
{
	if (!*last_start && *last_type == MTRR_TYPE_INVALID)
		return;
	printk(KERN_DEBUG "  %05X-%05X %s\n", *last_start, end - 1, mtrr_attrib_to_str(*last_type));
}

// Runs of equal type are printed as one line.
void print_fixed(unsigned int base, unsigned int step, const mtrr_type *types,
		 unsigned int *last_start, mtrr_type *last_type)
{
	// The open run is carried from call to call through last_start and last_type, so a run may
	// span several registers. It is printed only when the type changes, and the caller closes the
	// last one at 0x100000.
	for (unsigned int i = 0; i < 8; ++i, base += step) {
		if (*last_type == types[i])
			continue;
		if (*last_type != MTRR_TYPE_INVALID)
			print_fixed_last(last_start, base, last_type);
		*last_start = base;
		*last_type = types[i];
	}
}

void print_mtrr_state(void)
{
	unsigned int high_width;

	printk(KERN_DEBUG "MTRR default type: %s\n", mtrr_attrib_to_str(mtrr_state.def_type));
	if (mtrr_state.have_fixed) {
		unsigned int last_start = 0;
		mtrr_type last_type = MTRR_TYPE_INVALID;
		printk(KERN_DEBUG "MTRR fixed ranges %sabled:\n", mtrr_state.enabled & 1 ? "en" : "dis");
		print_fixed(0x00000, 0x10000, mtrr_state.fixed_ranges + 0, &last_start, &last_type);
		for (unsigned int i = 0; i < 2; ++i)
			print_fixed(0x80000 + i * 0x20000, 0x04000, mtrr_state.fixed_ranges + (i + 1) * 8,
				    &last_start, &last_type);
		for (unsigned int i = 0; i < 8; ++i)
			print_fixed(0xC0000 + i * 0x08000, 0x01000, mtrr_state.fixed_ranges + (i + 3) * 8,
				    &last_start, &last_type);
		print_fixed_last(&last_start, 0x100000, &last_type);
	}
	printk(KERN_DEBUG "MTRR variable ranges %sabled:\n", mtrr_state.enabled & 2 ? "en" : "dis");
	// Hex digits needed for the address bits above 32, taken from the lowest bit set in
	// size_or_mask. With that bit at 24 the width is (24 - 20 + 3) / 4 = 1. If the low word is
	// zero the bit is sought in the high word and 32 is added.
	if ((u32)size_or_mask)
		high_width = ((unsigned int)__ffs((unsigned long)(u32)size_or_mask) - (32 - PAGE_SHIFT) + 3) / 4;
	else
		high_width = ((unsigned int)__ffs((unsigned long)(size_or_mask >> 32)) + 32 - (32 - PAGE_SHIFT) + 3) / 4;
	for (unsigned int i = 0; i < num_var_ranges; ++i) {
		const mtrr_var_range &v = mtrr_state.var_ranges[i];
		if (v.mask_lo & (1 << 11))
			printk(KERN_DEBUG "  %u base %0*X%05X000 mask %0*X%05X000 %s\n", i, (int)high_width,
			       v.base_hi, v.base_lo >> PAGE_SHIFT, (int)high_width, v.mask_hi,
			       v.mask_lo >> PAGE_SHIFT, mtrr_attrib_to_str(v.base_lo & 0xff));
		else
			printk(KERN_DEBUG "  %u disabled\n", i);
	}
	if (mtrr_tom2)
		printk(KERN_DEBUG "TOM2: %016llx aka %lldM\n", mtrr_tom2, mtrr_tom2 >> 20);
}

// Caches off and the registers disabled while they change: no access may see a half-written
// layout. Interrupts are already off; the lock keeps one CPU at a time in here.
void prepare_set(void)
{
	spin_lock(&set_atomicity_lock);
	// Caches are disabled before the write-back, so no new lines come in once wbinvd has emptied
	// them.
	write_cr0(read_cr0() | X86_CR0_CD);
	wbinvd();
	// With PGE set, global translations would survive the flush below, along with the memory types
	// they were loaded with.
	if (cpu_has_pge) {
		cr4_saved = read_cr4();
		write_cr4(cr4_saved & ~X86_CR4_PGE);
	}
	__flush_tlb();
	rdmsr(MTRRdefType_MSR, deftype_lo, deftype_hi);
	// Clears the type byte and both enable bits in the register only; deftype_lo keeps the old
	// value for post_set.
	mtrr_wrmsr(MTRRdefType_MSR, deftype_lo & ~0xcffu, deftype_hi);
}

// Turns the ranges back on before the caches, and flushes translations loaded while the ranges
// were off. The lock is released last because the saved values are shared.
void post_set(void)
{
	__flush_tlb();
	mtrr_wrmsr(MTRRdefType_MSR, deftype_lo, deftype_hi);
	write_cr0(read_cr0() & ~X86_CR0_CD);
	if (cpu_has_pge)
		write_cr4(cr4_saved);
	spin_unlock(&set_atomicity_lock);
}

// Rewrites only the registers whose value differs; true when one did.
bool set_fixed_range(int msr, const u32 *msrwords)
{
	u32 lo, hi;

	rdmsr(msr, lo, hi);
	if (lo != msrwords[0] || hi != msrwords[1]) {
		mtrr_wrmsr(msr, msrwords[0], msrwords[1]);
		return true;
	}
	return false;
}

bool set_fixed_ranges(const mtrr_type *frs)
{
	const u32 *saved = (const u32 *)frs;
	bool changed = false;
	int block = -1, range;

	k8_check_syscfg_dram_mod_en();
	while (fixed_range_blocks[++block].ranges)
		for (range = 0; range < fixed_range_blocks[block].ranges; range++) {
			if (set_fixed_range(fixed_range_blocks[block].base_msr + range, saved))
				changed = true;
			// Advances two words for each register whether or not it was rewritten, to stay in
			// step with the table.
			saved += 2;
		}
	return changed;
}

// Must run between prepare_set and post_set. Returns whether this CPU's register pair differed
// from the copy.
bool set_mtrr_var_ranges(unsigned int index, const mtrr_var_range *vr)
{
	u32 lo, hi;
	// The upper word is compared only in the bits size_and_mask covers.
	u32 high_bits = (u32)(size_and_mask >> (32 - PAGE_SHIFT));
	bool changed = false;

	rdmsr(MTRRphysBase_MSR(index), lo, hi);
	// Bits 8-11 of the base, and bits 0-10 of the mask below, are left out of the comparison, so a
	// difference there does not count as a mismatch.
	if ((vr->base_lo & 0xfffff0ffu) != (lo & 0xfffff0ffu) || (vr->base_hi & high_bits) != (hi & high_bits)) {
		mtrr_wrmsr(MTRRphysBase_MSR(index), vr->base_lo, vr->base_hi);
		changed = true;
	}
	rdmsr(MTRRphysMask_MSR(index), lo, hi);
	if ((vr->mask_lo & 0xfffff800u) != (lo & 0xfffff800u) || (vr->mask_hi & high_bits) != (hi & high_bits)) {
		mtrr_wrmsr(MTRRphysMask_MSR(index), vr->mask_lo, vr->mask_hi);
		changed = true;
	}
	return changed;
}

// Returns the kinds of settings that differed, with the bits used in smp_changes_mask. It relies
// on the deftype_lo that prepare_set has just read from this CPU.
unsigned long set_mtrr_state(void)
{
	unsigned long change_mask = 0;

	for (unsigned int i = 0; i < num_var_ranges; i++)
		if (set_mtrr_var_ranges(i, &mtrr_state.var_ranges[i]))
			change_mask |= 2;
	if (mtrr_state.have_fixed && set_fixed_ranges(mtrr_state.fixed_ranges))
		change_mask |= 1;
	// The default type is written back by post_set.
	if ((deftype_lo & 0xff) != mtrr_state.def_type || ((deftype_lo & 0xc00) >> 10) != mtrr_state.enabled) {
		// The enable bits go back to positions 10 and 11: write-back (6) with both enabled gives
		// 0xc06.
		deftype_lo = (deftype_lo & ~0xcffu) | mtrr_state.def_type | ((u32)mtrr_state.enabled << 10);
		change_mask |= 4;
	}
	return change_mask;
}

void generic_set_all(void)
{
	unsigned long flags;

	local_irq_save(flags);
	prepare_set();
	unsigned long mask = set_mtrr_state();
	pat_init();
	post_set();
	local_irq_restore(flags);
	// Other CPUs may be recording their differences at the same time, hence the atomic set_bit.
	for (int count = 0; count < 3; count++)
		if (mask & (1ul << count))
			set_bit(count, &smp_changes_mask);
}

// Takes base and size in pages. The copy is updated under the lock taken by prepare_set, so
// generic_set_all, which holds the same lock, cannot see it half changed.
void generic_set_mtrr(unsigned int reg, unsigned long base, unsigned long size, mtrr_type type)
{
	unsigned long flags;
	mtrr_var_range *vr = &mtrr_state.var_ranges[reg];

	local_irq_save(flags);
	prepare_set();
	if (size == 0) {
		// Clearing the valid bit of the mask is enough to disable it.
		mtrr_wrmsr(MTRRphysMask_MSR(reg), 0, 0);
		*vr = mtrr_var_range{};
	} else {
		// The page number is split at bit 20: base 0x140000 (5 GB) gives base_hi 1 and base_lo
		// 0x40000000 plus the type. The mask is the negated size, so 0x40000 pages (1 GB) give
		// mask_lo 0xc0000800, with 0x800 marking the range valid.
		vr->base_lo = (u32)(base << PAGE_SHIFT) | type;
		vr->base_hi = (u32)((base & size_and_mask) >> (32 - PAGE_SHIFT));
		vr->mask_lo = (u32)(-size << PAGE_SHIFT) | 0x800;
		vr->mask_hi = (u32)((-(u64)size & size_and_mask) >> (32 - PAGE_SHIFT));
		mtrr_wrmsr(MTRRphysBase_MSR(reg), vr->base_lo, vr->base_hi);
		mtrr_wrmsr(MTRRphysMask_MSR(reg), vr->mask_lo, vr->mask_hi);
	}
	post_set();
	local_irq_restore(flags);
}

void generic_get_mtrr(unsigned int reg, unsigned long *base, unsigned long *size, mtrr_type *type)
{
	u32 mask_lo, mask_hi, base_lo, base_hi;

	rdmsr(MTRRphysMask_MSR(reg), mask_lo, mask_hi);
	// A disabled register reports size 0, the sign of a free one that generic_get_free_region
	// looks for.
	if (!(mask_lo & 0x800)) {
		*base = 0;
		*size = 0;
		*type = 0;
		return;
	}
	rdmsr(MTRRphysBase_MSR(reg), base_lo, base_hi);

	// The mask in pages, with the bits above the address width set.
	u32 tmp = mask_hi << (32 - PAGE_SHIFT) | mask_lo >> PAGE_SHIFT;
	// With the upper bits filled in, negating the mask gives the size: 0xfffc0000 becomes 0x40000
	// pages, or 1 GB.
	u32 mask = tmp | (u32)size_or_mask;
	// Firmware that forgot the upper mask bits: extend the highest bit set upwards.
	u32 hi = (u32)fls((int)tmp);
	if (hi > 0) {
		// Suppose the high mask word was left 0 for a 1 GB range: tmp is 0xc0000, its highest bit
		// is the 20th, and filling upwards gives 0xfffc0000, again 1 GB. A tmp with bit 31 set
		// needs no filling, and shifting by 32 would be undefined.
		u32 forced = hi >= 32 ? tmp : tmp | ~((1u << hi) - 1);
		if (forced != mask) {
			static bool warned;
			if (!warned) {
				warned = true;
				printk(KERN_INFO "mtrr: your BIOS has set up an incorrect mask, fixing it up.\n");
			}
			mask = forced;
		}
	}
	*size = -mask;
	*base = base_hi << (32 - PAGE_SHIFT) | base_lo >> PAGE_SHIFT;
	*type = (mtrr_type)(base_lo & 0xff);
}

int generic_have_wrcomb(void)
{
	u64 config;
	rdmsrl(MTRRcap_MSR, config);
	return (config & (1 << 10)) != 0;
}

}  // namespace

extern "C" {

const struct mtrr_ops generic_mtrr_ops = {
	.vendor = 0,
	.use_intel_if = 1,
	.set = generic_set_mtrr,
	.set_all = generic_set_all,
	.get = generic_get_mtrr,
	.get_free_region = generic_get_free_region,
	.validate_add_page = generic_validate_add_page,
	.have_wrcomb = generic_have_wrcomb,
};

// A rejected write is logged and execution goes on; callers are not told.
void mtrr_wrmsr(unsigned int msr, unsigned int a, unsigned int b)
{
	if (wrmsr_safe(msr, a, b) < 0)
		printk(KERN_ERR "MTRR: CPU %u: Writing MSR %x to %x:%x failed\n",
		       (unsigned int)smp_processor_id(), msr, a, b);
}

// Changes only the copy in memory. The registers follow when generic_set_all runs on a CPU.
void fill_mtrr_var_range(unsigned int index, u32 base_lo, u32 base_hi, u32 mask_lo, u32 mask_hi)
{
	mtrr_var_range *vr = mtrr_state.var_ranges;
	vr[index].base_lo = base_lo;
	vr[index].base_hi = base_hi;
	vr[index].mask_lo = mask_lo;
	vr[index].mask_hi = mask_hi;
}

int amd_special_default_mtrr(void)
{
	u32 lo, hi;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_AMD || boot_cpu_data.x86 < 0xf)
		return 0;
	if (rdmsr_safe(MSR_K8_SYSCFG, &lo, &hi) < 0)
		return 0;
	// Default memory is write-back when both TOM2 bits are set.
	return (lo & (3u << 21)) == (3u << 21);
}

// Fills the copy from the CPU it runs on. num_var_ranges must be known by then, since it bounds
// the variable registers read.
void __init get_mtrr_state(void)
{
	u64 cap, deftype;
	unsigned long flags;

	rdmsrl(MTRRcap_MSR, cap);
	u32 lo = (u32)cap;
	mtrr_state.have_fixed = (lo >> 8) & 1;
	for (unsigned int i = 0; i < num_var_ranges; i++)
		get_mtrr_var_range(i, &mtrr_state.var_ranges[i]);
	if (mtrr_state.have_fixed)
		get_fixed_ranges(mtrr_state.fixed_ranges);

	rdmsrl(MTRRdefType_MSR, deftype);
	lo = (u32)deftype;
	mtrr_state.def_type = (mtrr_type)(lo & 0xff);
	mtrr_state.enabled = (u8)((lo & 0xc00) >> 10);

	mtrr_tom2 = 0;
	if (amd_special_default_mtrr()) {
		u32 low, high;
		rdmsr(MSR_K8_TOP_MEM2, low, high);
		// Keeps bits 23 to 47, so the limit is a multiple of 8 MB.
		mtrr_tom2 = ((u64)high << 32 | low) & 0xffffff800000ULL;
	}
	print_mtrr_state();
	mtrr_state_set = 1;

	// The attribute table is programmed inside the same cache-disabled sequence.
	local_irq_save(flags);
	// Nothing alters deftype_lo in between, so post_set restores the default type register as it
	// was.
	prepare_set();
	pat_init();
	post_set();
	local_irq_restore(flags);
}

// Rereads the fixed types from the calling CPU. The variable entries need no such refresh after
// generic_set_mtrr, which updates the copy itself.
void mtrr_save_fixed_ranges(void *)
{
	if (cpu_has_mtrr)
		get_fixed_ranges(mtrr_state.fixed_ranges);
}

void mtrr_state_warn(void)
{
	unsigned long mask = smp_changes_mask;

	if (!mask)
		return;
	if (mask & 1)
		printk(KERN_WARNING "mtrr: your CPUs had inconsistent fixed MTRR settings\n");
	if (mask & 2)
		printk(KERN_WARNING "mtrr: your CPUs had inconsistent variable MTRR settings\n");
	if (mask & 4)
		printk(KERN_WARNING "mtrr: your CPUs had inconsistent MTRRdefType settings\n");
	printk(KERN_INFO "mtrr: probably your BIOS does not setup all CPUs.\n");
	printk(KERN_INFO "mtrr: corrected configuration.\n");
}

// Reuses the register named for replacement if it exists, otherwise returns the first empty one or
// -ENOSPC. Reading through mtrr_if lets other register interfaces share this search.
int generic_get_free_region(unsigned long, unsigned long, int replace_reg)
{
	unsigned long lbase, lsize;
	mtrr_type ltype;

	if (replace_reg >= 0 && (unsigned int)replace_reg < num_var_ranges)
		return replace_reg;
	for (unsigned int i = 0; i < num_var_ranges; ++i) {
		mtrr_if->get(i, &lbase, &lsize, &ltype);
		if (lsize == 0)
			return (int)i;
	}
	return -ENOSPC;
}

int generic_validate_add_page(unsigned long base, unsigned long size, unsigned int type)
{
	// Early Pentium Pro: ranges on 4 MiB boundaries, and no writable type at 0x70000000.
	if (mtrr_if == &generic_mtrr_ops && boot_cpu_data.x86_vendor == X86_VENDOR_INTEL &&
	    boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model == 1 && boot_cpu_data.x86_mask <= 7) {
		if (base & ((1 << (22 - PAGE_SHIFT)) - 1)) {
			printk(KERN_WARNING "mtrr: base(0x%lx000) is not 4 MiB aligned\n", base);
			return -EINVAL;
		}
		// Page numbers: any overlap with 0x70000-0x7003f counts, and so does a range ending right
		// at 0x70000, since the test is strict.
		if (!(base + size < 0x70000 || base > 0x7003F) &&
		    (type == MTRR_TYPE_WRCOMB || type == MTRR_TYPE_WRBACK)) {
			printk(KERN_WARNING "mtrr: writable mtrr between 0x70000000 and 0x7003FFFF may hang the CPU.\n");
			return -EINVAL;
		}
	}
	// A power of two in size, aligned to its size.
	unsigned long b = base, last = base + size - 1;
	// Strips low bits while the first page has 0 and the last page has 1; a valid range ends with
	// both equal. Base 0x100 with size 0x100 has last page 0x1ff, and both reach 1 after eight
	// steps. With size 0x180 the last page is 0x27f, the loop stops at 2 and 4, and the range is
	// refused.
	while (!(b & 1) && (last & 1)) {
		b >>= 1;
		last >>= 1;
	}
	if (b != last) {
		printk(KERN_WARNING "mtrr: base(0x%lx000) is not aligned on a size(0x%lx000) boundary\n",
		       base, size);
		return -EINVAL;
	}
	return 0;
}

int positive_have_wrcomb(void) { return 1; }

// Takes byte addresses with end exclusive. Returns MTRR_TYPE_INVALID when no state is available
// and MTRR_TYPE_STRADDLE when only one end lies in some variable range.
u8 mtrr_type_lookup(u64 start, u64 end)
{
	int prev_match = 0xff;

	if (!mtrr_state_set || !mtrr_state.enabled)
		return MTRR_TYPE_INVALID;
	// From here on end is the last byte, so a range ending on a boundary does not seem to enter
	// the next one.
	end--;

	// Below 1 MB the type at start alone is returned. Address 0xa0000 falls in the 16 KB units: 8
	// + (0x20000 >> 14) = entry 16. Address 0xc8000 falls in the 4 KB units: 24 + 8 = entry 32.
	if (start < 0x100000 && mtrr_state.have_fixed) {
		unsigned int idx;
		if (start < 0x80000) {
			idx = (unsigned int)(start >> 16);
			return mtrr_state.fixed_ranges[idx];
		} else if (start < 0xC0000) {
			idx = 1 * 8 + (unsigned int)((start - 0x80000) >> 14);
			return mtrr_state.fixed_ranges[idx];
		} else {
			idx = 3 * 8 + (unsigned int)((start - 0xC0000) >> 12);
			return mtrr_state.fixed_ranges[idx];
		}
	}
	if (!(mtrr_state.enabled & 2))
		return mtrr_state.def_type;

	for (unsigned int i = 0; i < num_var_ranges; ++i) {
		const mtrr_var_range &v = mtrr_state.var_ranges[i];
		if (!(v.mask_lo & (1 << 11)))
			continue;
		u64 base = ((u64)v.base_hi << 32 | v.base_lo) & page_bits;
		u64 mask = ((u64)v.mask_hi << 32 | v.mask_lo) & page_bits;
		u64 start_state = ((start & mask) == (base & mask));
		u64 end_state = ((end & mask) == (base & mask));
		if (start_state != end_state)
			return MTRR_TYPE_STRADDLE;
		if ((start & mask) != (base & mask))
			continue;
		int curr_match = v.base_lo & 0xff;
		// The first match is only remembered, since a later overlapping range can still change the
		// answer.
		if (prev_match == 0xff) {
			prev_match = curr_match;
			continue;
		}
		// For overlapping ranges uncachable wins, write-back with write-through gives
		// write-through, equal types stay as they are, and other mixtures are reported as
		// uncachable.
		if (prev_match == MTRR_TYPE_UNCACHABLE || curr_match == MTRR_TYPE_UNCACHABLE)
			return MTRR_TYPE_UNCACHABLE;
		if ((prev_match == MTRR_TYPE_WRBACK && curr_match == MTRR_TYPE_WRTHROUGH) ||
		    (prev_match == MTRR_TYPE_WRTHROUGH && curr_match == MTRR_TYPE_WRBACK)) {
			prev_match = MTRR_TYPE_WRTHROUGH;
			curr_match = MTRR_TYPE_WRTHROUGH;
		}
		if (prev_match != curr_match)
			return MTRR_TYPE_UNCACHABLE;
	}
	// As end is inclusive by now, a range finishing exactly at TOM2 still qualifies.
	if (mtrr_tom2 && start >= (1ULL << 32) && end < mtrr_tom2)
		return MTRR_TYPE_WRBACK;
	if (prev_match != 0xff)
		return (u8)prev_match;
	return mtrr_state.def_type;
}
}
