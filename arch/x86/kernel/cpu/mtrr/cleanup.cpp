// Boot-time rewrite of a firmware layout into write-back ranges with few uncachable holes, and
// the trim of RAM no write-back range covers. Both only for the generic interface under an
// uncachable default type.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sort.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "mtrr.h"

namespace {

// Builds a smaller set of variable range registers covering the same RAM as the firmware's. The
// current registers are read into range_state and turned into a sorted list of write-back page
// ranges; trial pairs of granularity and chunk size then rebuild range_state, and the coverage
// each gives is compared with that list. The chosen layout is copied into mtrr_state by
// set_var_mtrr_all, and no register is written here. Trials overwrite range_state, so the layout
// to keep must be the last one built before that copy. Page ranges have inclusive ends, with end 0
// marking a free slot, while the layout builder counts in KB.
constexpr int NUM_RESULT = 136;
constexpr unsigned long ONE_MB_PFN = 1UL << (20 - PAGE_SHIFT);
constexpr unsigned long FOUR_GB_PFN = 1UL << (32 - PAGE_SHIFT);

// The range waiting to be emitted, in KB, and the next register to fill. It stays pending until
// the following range is known, because adjacent ranges are joined and a rounded-up range may
// reach into its successor.
struct var_mtrr_state {
	unsigned long range_startk, range_sizek, chunk_sizek, gran_sizek;
	unsigned int reg;
};

// Outcome of one trial, sizes in KB. A loss means the layout covers less RAM than wanted, which is
// tolerable; bad means it covers more, or the same amount in different places.
struct mtrr_cleanup_result {
	unsigned long gran_sizek, chunk_sizek, lose_cover_sizek;
	unsigned int num_reg;
	int bad;
};

// range is the coverage to reproduce and range_new what a trial layout yields. Both are compared
// as whole arrays, so their unused slots must be zero.
res_range range[RANGE_NUM];
int nr_range;
res_range range_new[RANGE_NUM];
mtrr_cleanup_result result[NUM_RESULT];
// Smallest loss in pages seen among usable trials, indexed by the number of registers they took;
// hence the extra element for a layout that uses them all.
unsigned long min_loss_pfn[MAX_VAR_RANGES + 1];
unsigned long range_sums;

// Off until the command line turns it on.
int enable_mtrr_cleanup;
unsigned int nr_mtrr_spare_reg = 1;
u64 mtrr_chunk_size = 256ULL << 20;
// Zero by default, so the search runs unless a granularity is given; the chunk size alone does not
// select a layout.
u64 mtrr_gran_size;
int debug_print;

#define Dprintk(x...) do { if (debug_print) printk(KERN_DEBUG x); } while (0)

// Joins the new range to the first entry it overlaps or touches, otherwise appends it. Returns the
// new count; with the array full the range is dropped and the count stays as it was.
int add_range_with_merge(res_range *r, int nr, unsigned long start, unsigned long end)
{
	for (int i = 0; i < nr; i++) {
		if (!r[i].end)
			continue;
		unsigned long common_start = r[i].start > start ? r[i].start : start;
		unsigned long common_end = r[i].end < end ? r[i].end : end;
		// The + 1 lets neighbours join: for 0-255 and 256-511 the common start is 256 and the
		// common end 255, and 256 > 256 is false, so the entry becomes 0-511.
		if (common_start > common_end + 1)
			continue;
		r[i].start = r[i].start < start ? r[i].start : start;
		r[i].end = r[i].end > end ? r[i].end : end;
		return nr;
	}
	if (nr >= RANGE_NUM)
		return nr;
	r[nr].start = start;
	r[nr].end = end;
	return nr + 1;
}

// Removes the inclusive range from the whole array rather than from a counted part, so the caller
// must have zeroed the unused slots. Emptied entries leave gaps that x86_get_mtrr_mem_range closes
// afterwards.
void subtract_range(res_range *r, unsigned long start, unsigned long end)
{
	for (int j = 0; j < RANGE_NUM; j++) {
		if (!r[j].end)
			continue;
		if (start <= r[j].start && end >= r[j].end) {
			r[j].start = 0;
			r[j].end = 0;
			continue;
		}
		// The last test leaves alone an entry lying wholly above the removed range; the next case
		// has the mirror test for one lying wholly below.
		if (start <= r[j].start && end < r[j].end && r[j].start < end + 1) {
			r[j].start = end + 1;
			continue;
		}
		if (start > r[j].start && end >= r[j].end && r[j].end > start - 1) {
			r[j].end = start - 1;
			continue;
		}
		// A hole in the middle needs a second slot for the upper part: 0-0xfffff without
		// 0x80000-0x8ffff becomes 0-0x7ffff and 0x90000-0xfffff. With no slot free the upper part
		// is lost and only the message tells of it.
		if (start > r[j].start && end < r[j].end) {
			int i;
			for (i = 0; i < RANGE_NUM; i++)
				if (r[i].end == 0)
					break;
			if (i < RANGE_NUM) {
				r[i].end = r[j].end;
				r[i].start = end + 1;
			} else {
				printk(KERN_ERR "run of slot in ranges\n");
			}
			r[j].end = start - 1;
		}
	}
}

int cmp_range(const void *x1, const void *x2)
{
	const res_range *r1 = static_cast<const res_range *>(x1);
	const res_range *r2 = static_cast<const res_range *>(x2);
	return r1->start < r2->start ? -1 : r1->start > r2->start ? 1 : 0;
}

void print_ranges(const char *title, const res_range *r, int nr)
{
	Dprintk("%s\n", title);
	for (int i = 0; i < nr; i++)
		Dprintk("MTRR MAP PFN: %016lx - %016lx\n", r[i].start, r[i].end + 1);
}

// Picks the largest unit that divides the KB count exactly, so nothing is rounded in the output:
// 2048 gives 2M, 1536 stays 1536K, and 0 comes out as 0G.
unsigned long to_size_factor(unsigned long sizek, char *factorp)
{
	if (sizek & ((1UL << 10) - 1)) {
		*factorp = 'K';
		return sizek;
	}
	if (sizek & ((1UL << 20) - 1)) {
		*factorp = 'M';
		return sizek >> 10;
	}
	*factorp = 'G';
	return sizek >> 20;
}

const char *short_type(mtrr_type type)
{
	return type == MTRR_TYPE_UNCACHABLE ? "UC" : type == MTRR_TYPE_WRBACK ? "WB" : "Other";
}

// Takes KB and stores pages, in range_state only.
void save_var_mtrr(unsigned int reg, unsigned long basek, unsigned long sizek, mtrr_type type)
{
	range_state[reg].base_pfn = basek >> (PAGE_SHIFT - 10);
	range_state[reg].size_pfn = sizek >> (PAGE_SHIFT - 10);
	range_state[reg].type = type;
}

// Splits a range into naturally aligned powers of two, one register each, and returns the next
// free register. 3 GB from 0 takes two: 2 GB at 0, then 1 GB at 2 GB. If the registers run out the
// rest is left uncovered, which mtrr_calc_range_state later sees as a loss.
unsigned int range_to_mtrr(unsigned int reg, unsigned long range_startk, unsigned long range_sizek,
			   mtrr_type type)
{
	while (range_sizek && reg < num_var_ranges) {
		// The largest power of two the size holds and the start is aligned to.
		unsigned long align = (unsigned long)fls((int)range_sizek) - 1;
		// Address 0 is aligned to any size, and __ffs is undefined for 0.
		if (range_startk) {
			unsigned long max_align = (unsigned long)__ffs(range_startk);
			if (align > max_align)
				align = max_align;
		}
		unsigned long sizek = 1UL << align;
		if (debug_print) {
			char start_factor, size_factor;
			unsigned long start_base = to_size_factor(range_startk, &start_factor);
			unsigned long size_base = to_size_factor(sizek, &size_factor);
			printk(KERN_DEBUG "Setting variable MTRR %d, base: %ld%cB, range: %ld%cB, type %s\n",
			       (int)reg, start_base, start_factor, size_base, size_factor, short_type(type));
		}
		save_var_mtrr(reg++, range_startk, sizek, type);
		range_startk += sizek;
		range_sizek -= sizek;
	}
	return reg;
}

unsigned long align_up(unsigned long x, unsigned long a) { return (x + a - 1) / a * a; }

// Emits the pending range, possibly rounded up to the chunk size with an uncachable hole
// carved back out; returns how much of the next range the emitted layout already covers.
unsigned long range_to_mtrr_with_hole(var_mtrr_state *state, unsigned long basek, unsigned long sizek)
{
	unsigned long hole_sizek = 0, second_sizek = 0;
	unsigned long chunk_sizek = state->chunk_sizek, gran_sizek = state->gran_sizek;

	// The start is rounded up to the granularity, giving up RAM rather than covering addresses
	// below the range. Nothing is emitted if this passes the next range or uses up the pending
	// one; an empty pending range also ends here, since rounding 0 >= size 0.
	unsigned long range_basek = align_up(state->range_startk, gran_sizek);
	if (range_basek > basek && basek)
		return 0;
	unsigned long rounding = range_basek - state->range_startk;
	if (rounding >= state->range_sizek)
		return 0;
	state->range_sizek -= rounding;
	state->range_startk = range_basek;
	// Rounded up and then stepped back until it fits, so in effect the size is rounded down to the
	// granularity.
	unsigned long range_sizek = align_up(state->range_sizek, gran_sizek);
	while (range_sizek > state->range_sizek) {
		range_sizek -= gran_sizek;
		if (!range_sizek)
			return 0;
	}
	state->range_sizek = range_sizek;

	unsigned long range0_basek = state->range_startk;
	unsigned long range0_sizek = align_up(state->range_sizek, chunk_sizek);
	// Already a multiple of the chunk size: no hole is needed.
	if (range0_sizek == state->range_sizek) {
		Dprintk("rangeX: %016lx - %016lx\n", range0_basek << 10, (range0_basek + state->range_sizek) << 10);
		state->reg = range_to_mtrr(state->reg, range0_basek, state->range_sizek, MTRR_TYPE_WRBACK);
		return 0;
	}
	// Rounding up must not run past the end of the next range.
	if (sizek) {
		// range0_sizek is a multiple of the chunk size, so stepping down by chunks ends at exactly
		// 0 at worst.
		while (range0_basek + range0_sizek > basek + sizek) {
			if (range0_sizek >= chunk_sizek)
				range0_sizek -= chunk_sizek;
			else
				range0_sizek = 0;
			if (!range0_sizek)
				break;
		}
	}
	// second_sizek is the part of the next range that the rounded range reaches, and the hole is
	// the gap between the two. With 0-1536 MB pending, 1792-3072 MB next and a 2 GB chunk, the
	// range ends at 2048 MB: 256 MB belong to the next range and the hole is 2048 - 1536 - 256 =
	// 256 MB.
	for (;;) {
		range_basek = range0_basek + range0_sizek;
		if (range_basek > basek && range_basek <= basek + sizek)
			second_sizek = range_basek - basek;
		if (range0_sizek > state->range_sizek) {
			hole_sizek = range0_sizek - state->range_sizek - second_sizek;
			// A hole of half the range or more is not worth it.
			if (hole_sizek >= (range0_sizek >> 1) && range0_sizek >= chunk_sizek) {
				// Sizes are worked out again for the shorter range. For 1 GB with a 2 GB chunk the
				// hole is half the range, so range0_sizek drops to 0 and the whole 1 GB is emitted
				// below as an ordinary range.
				range0_sizek -= chunk_sizek;
				second_sizek = 0;
				hole_sizek = 0;
				continue;
			}
		}
		break;
	}
	if (range0_sizek) {
		Dprintk("range0: %016lx - %016lx\n", range0_basek << 10, (range0_basek + range0_sizek) << 10);
		state->reg = range_to_mtrr(state->reg, range0_basek, range0_sizek, MTRR_TYPE_WRBACK);
	}
	// After stepping back below the real size, the remainder is covered from where range0 ends.
	if (range0_sizek < state->range_sizek) {
		range_sizek = state->range_sizek - range0_sizek;
		Dprintk("range: %016lx - %016lx\n", range_basek << 10, (range_basek + range_sizek) << 10);
		state->reg = range_to_mtrr(state->reg, range_basek, range_sizek, MTRR_TYPE_WRBACK);
	}
	if (hole_sizek) {
		// The hole ends where the next range begins, so second_sizek is subtracted as well.
		unsigned long hole_basek = range_basek - hole_sizek - second_sizek;
		Dprintk("hole: %016lx - %016lx\n", hole_basek << 10, (hole_basek + hole_sizek) << 10);
		state->reg = range_to_mtrr(state->reg, hole_basek, hole_sizek, MTRR_TYPE_UNCACHABLE);
	}
	return second_sizek;
}

// Feeds one range, in pages and ascending order, to the builder. Emitting happens one call late:
// the pending range goes out when a range that does not continue it arrives.
void set_var_mtrr_range(var_mtrr_state *state, unsigned long base_pfn, unsigned long size_pfn)
{
	if (state->reg >= num_var_ranges)
		return;
	unsigned long basek = base_pfn << (PAGE_SHIFT - 10);
	unsigned long sizek = size_pfn << (PAGE_SHIFT - 10);
	// A range starting within the first megabyte is also joined to the pending one, which at that
	// point starts at 0, so a gap down there costs no register.
	if (basek <= 1024 || state->range_startk + state->range_sizek == basek) {
		state->range_sizek = basek + sizek - state->range_startk;
		return;
	}
	unsigned long second_sizek = range_to_mtrr_with_hole(state, basek, sizek);
	// The part already covered by the previous range's rounding must not be emitted twice.
	state->range_startk = basek + second_sizek;
	state->range_sizek = sizek - second_sizek;
}

// Lays out the list for one pair of sizes in bytes, replacing range_state completely, and returns
// the number of registers used.
unsigned int x86_setup_var_mtrrs(const res_range *r, int nr, u64 chunk_size, u64 gran_size)
{
	var_mtrr_state state = {};

	memset(range_state, 0, sizeof(range_state));
	state.chunk_sizek = (unsigned long)(chunk_size >> 10);
	state.gran_sizek = (unsigned long)(gran_size >> 10);
	for (int i = 0; i < nr; i++)
		set_var_mtrr_range(&state, r[i].start, r[i].end - r[i].start + 1);
	// The last range is still pending after the loop; there is no next range to run into.
	if (state.range_sizek)
		range_to_mtrr_with_hole(&state, 0, 0);
	unsigned int num_reg = state.reg;
	for (unsigned int reg = num_reg; reg < num_var_ranges; reg++)
		save_var_mtrr(reg, 0, 0, 0);
	return num_reg;
}

// Encodes range_state into the in-memory register image. With 36 address bits and a 1 GB range the
// mask is 0xfc0000000, and 0x800 marks it valid, giving 0xfc0000800. Unused registers are stored
// as zero, which leaves them disabled.
void set_var_mtrr_all(unsigned int address_bits)
{
	for (unsigned int reg = 0; reg < num_var_ranges; reg++) {
		u64 sizek = (u64)range_state[reg].size_pfn << (PAGE_SHIFT - 10);
		if (!sizek) {
			fill_mtrr_var_range(reg, 0, 0, 0, 0);
			continue;
		}
		u64 base = ((u64)range_state[reg].base_pfn << PAGE_SHIFT) | range_state[reg].type;
		u64 mask = (((1ULL << address_bits) - 1) & ~((sizek << 10) - 1)) | 0x800;
		fill_mtrr_var_range(reg, (u32)base, (u32)(base >> 32), (u32)mask, (u32)(mask >> 32));
	}
}

// Ends are inclusive, hence the + 1.
unsigned long sum_ranges(const res_range *r, int nr)
{
	unsigned long sum = 0;
	for (int i = 0; i < nr; i++)
		sum += r[i].end + 1 - r[i].start;
	return sum;
}

// Builds a trial layout, reads its coverage back through the same function that produced the
// target list, and files the difference in result[i]. The layout remains in range_state.
void mtrr_calc_range_state(u64 chunk_size, u64 gran_size, unsigned long x_remove_base,
			   unsigned long x_remove_size, int i)
{
	unsigned int num_reg = x86_setup_var_mtrrs(range, nr_range, chunk_size, gran_size);
	memset(range_new, 0, sizeof(range_new));
	int nr_range_new = x86_get_mtrr_mem_range(range_new, 0, x_remove_base, x_remove_size);
	unsigned long range_sums_new = sum_ranges(range_new, nr_range_new);

	result[i] = mtrr_cleanup_result{};
	result[i].chunk_sizek = (unsigned long)(chunk_size >> 10);
	result[i].gran_sizek = (unsigned long)(gran_size >> 10);
	result[i].num_reg = num_reg;
	if (range_sums_new < range_sums)
		result[i].lose_cover_sizek = (range_sums - range_sums_new) << (PAGE_SHIFT - 10);
	else if (range_sums_new > range_sums)
		result[i].bad = 1;
	// Equal totals are not enough: RAM may have been dropped in one place and something else
	// covered in another.
	if (!result[i].lose_cover_sizek && !result[i].bad &&
	    (nr_range_new != nr_range || memcmp(range, range_new, sizeof(range))))
		result[i].bad = 1;
	// Trials that are not bad cover at most range_sums, so the unsigned difference cannot wrap.
	if (!result[i].bad && min_loss_pfn[num_reg] > range_sums - range_sums_new)
		min_loss_pfn[num_reg] = range_sums - range_sums_new;
}

void mtrr_print_out_one_result(int i)
{
	char gran_factor, chunk_factor, lose_factor;
	unsigned long gran_base = to_size_factor(result[i].gran_sizek, &gran_factor);
	unsigned long chunk_base = to_size_factor(result[i].chunk_sizek, &chunk_factor);
	unsigned long lose_base = to_size_factor(result[i].lose_cover_sizek, &lose_factor);

	printk(KERN_INFO "%sgran_size: %ld%c \tchunk_size: %ld%c \t", result[i].bad ? "*BAD*" : " ",
	       gran_base, gran_factor, chunk_base, chunk_factor);
	printk(KERN_CONT "num_reg: %d  \tlose cover RAM: %s%ld%c\n", (int)result[i].num_reg,
	       result[i].bad ? "-" : "", lose_base, lose_factor);
}

void print_out_mtrr_range_state(void)
{
	for (unsigned int i = 0; i < num_var_ranges; i++) {
		unsigned long size_base = range_state[i].size_pfn << (PAGE_SHIFT - 10);
		if (!size_base)
			continue;
		char size_factor, start_factor;
		size_base = to_size_factor(size_base, &size_factor);
		unsigned long start_base = to_size_factor(range_state[i].base_pfn << (PAGE_SHIFT - 10), &start_factor);
		mtrr_type type = range_state[i].type;
		printk(KERN_DEBUG "reg %d, base: %ld%cB, range: %ld%cB, type %s\n", (int)i, start_base,
		       start_factor, size_base, size_factor,
		       type == MTRR_TYPE_UNCACHABLE ? "UC" : type == MTRR_TYPE_WRPROT ? "WP"
						: type == MTRR_TYPE_WRBACK     ? "WB" : "Other");
	}
}

// Whichever of the enable and disable options is parsed last wins.
int __init enable_mtrr_cleanup_setup(char *)
{
	enable_mtrr_cleanup = 1;
	return 0;
}
early_param("enable_mtrr_cleanup", enable_mtrr_cleanup_setup);

int __init disable_mtrr_cleanup_setup(char *)
{
	enable_mtrr_cleanup = 0;
	return 0;
}
early_param("disable_mtrr_cleanup", disable_mtrr_cleanup_setup);

int __init mtrr_cleanup_debug_setup(char *)
{
	debug_print = 1;
	return 0;
}
early_param("mtrr_cleanup_debug", mtrr_cleanup_debug_setup);

// The size may carry a K, M or G suffix, as memparse accepts them.
int __init parse_mtrr_chunk_size_opt(char *p)
{
	if (!p)
		return -EINVAL;
	mtrr_chunk_size = memparse(p, &p);
	return 0;
}
early_param("mtrr_chunk_size", parse_mtrr_chunk_size_opt);

int __init parse_mtrr_gran_size_opt(char *p)
{
	if (!p)
		return -EINVAL;
	mtrr_gran_size = memparse(p, &p);
	return 0;
}
early_param("mtrr_gran_size", parse_mtrr_gran_size_opt);

// A missing value keeps the default of one spare register.
int __init parse_mtrr_spare_reg(char *arg)
{
	if (arg)
		nr_mtrr_spare_reg = (unsigned int)simple_strtoul(arg, nullptr, 0);
	return 0;
}
early_param("mtrr_spare_reg_nr", parse_mtrr_spare_reg);

}  // namespace

extern "C" {

var_mtrr_range_state range_state[MAX_VAR_RANGES];

bool mtrr_generic_uncached_default(void)
{
	return mtrr_if && mtrr_if->use_intel_if && mtrr_state.def_type == MTRR_TYPE_UNCACHABLE;
}

// Computes the effective write-back pages from range_state into r, which must be a zeroed array of
// RANGE_NUM entries. Uncachable and write-protected ranges are subtracted only after all the
// write-back ones are in, because they win where ranges overlap. Returns the number of entries,
// sorted by start.
int x86_get_mtrr_mem_range(res_range *r, int nr, unsigned long extra_remove_base,
			   unsigned long extra_remove_size)
{
	for (unsigned int i = 0; i < num_var_ranges; i++) {
		if (range_state[i].type != MTRR_TYPE_WRBACK)
			continue;
		unsigned long base = range_state[i].base_pfn, size = range_state[i].size_pfn;
		nr = add_range_with_merge(r, nr, base, base + size - 1);
	}
	if (debug_print)
		print_ranges("After WB checking", r, nr);

	for (unsigned int i = 0; i < num_var_ranges; i++) {
		mtrr_type type = range_state[i].type;
		if (type != MTRR_TYPE_UNCACHABLE && type != MTRR_TYPE_WRPROT)
			continue;
		unsigned long size = range_state[i].size_pfn, base = range_state[i].base_pfn;
		// An empty register has type 0, the code for uncachable, and its base + size - 1 would
		// wrap around.
		if (!size)
			continue;
		// While the fixed ranges are enabled they decide the type of the first megabyte, so only
		// the part of the entry above 1 MB takes effect.
		if (base < ONE_MB_PFN && mtrr_state.have_fixed && (mtrr_state.enabled & 1)) {
			printk(KERN_WARNING "WARNING: BIOS bug: VAR MTRR %d contains strange UC entry under 1M, check with your system vendor!\n",
			       (int)i);
			if (base + size <= ONE_MB_PFN)
				continue;
			size -= ONE_MB_PFN - base;
			base = ONE_MB_PFN;
		}
		subtract_range(r, base, base + size - 1);
	}
	if (extra_remove_size)
		subtract_range(r, extra_remove_base, extra_remove_base + extra_remove_size - 1);

	// The entries left, at the front and in order.
	nr = 0;
	for (int i = 0; i < RANGE_NUM; i++) {
		if (!r[i].end)
			continue;
		if (i != nr) {
			r[nr] = r[i];
			r[i].start = r[i].end = 0;
		}
		nr++;
	}
	if (debug_print)
		print_ranges("After UC checking", r, nr);
	sort(r, (size_t)nr, sizeof(res_range), cmp_range, nullptr);
	// The zeroed tail is what allows mtrr_calc_range_state to compare whole arrays.
	for (int i = nr; i < RANGE_NUM; i++)
		r[i].start = r[i].end = 0;
	if (debug_print)
		print_ranges("After sorting", r, nr);
	return nr;
}

// The registers as the interface reads them; num_types[type] counts, num_types[7] the empty.
void mtrr_read_range_state(unsigned int num_types[MTRR_NUM_TYPES + 1], bool wp_as_uc)
{
	memset(num_types, 0, sizeof(unsigned int) * (MTRR_NUM_TYPES + 1));
	for (unsigned int i = 0; i < num_var_ranges; i++) {
		unsigned long base, size;
		mtrr_type type;
		mtrr_if->get(i, &base, &size, &type);
		range_state[i].base_pfn = base;
		range_state[i].size_pfn = size;
		range_state[i].type = type;
		// An unknown type would index past the counters. It stays uncounted, so the totals in
		// mtrr_cleanup do not add up and the layout is left alone.
		if (type >= MTRR_NUM_TYPES)
			continue;
		// From here on type is only the counter index; range_state keeps the type that was read.
		if (!size)
			type = MTRR_NUM_TYPES;
		else if (wp_as_uc && type == MTRR_TYPE_WRPROT)
			type = MTRR_TYPE_UNCACHABLE;
		num_types[type]++;
	}
}

// Returns 1 when mtrr_state holds a new layout and 0 when it is unchanged. After a failed search
// range_state still holds the last trial, not the registers.
int __init mtrr_cleanup(unsigned int address_bits)
{
	unsigned int num[MTRR_NUM_TYPES + 1];

	if (!mtrr_generic_uncached_default() || enable_mtrr_cleanup < 1)
		return 0;
	mtrr_read_range_state(num, true);
	// Only layouts of write-back ranges with uncachable holes are rewritten.
	if (!num[MTRR_TYPE_UNCACHABLE])
		return 0;
	if (num[MTRR_TYPE_WRBACK] + num[MTRR_TYPE_UNCACHABLE] != num_var_ranges - num[MTRR_NUM_TYPES])
		return 0;

	printk(KERN_DEBUG "original variable MTRRs\n");
	print_out_mtrr_range_state();

	// RAM from 4 GB up to TOM2 is write-back without a range register, so it is taken out of the
	// target and of the trials alike.
	unsigned long x_remove_base = FOUR_GB_PFN, x_remove_size = 0;
	if (mtrr_tom2)
		x_remove_size = (unsigned long)(mtrr_tom2 >> PAGE_SHIFT) - x_remove_base;
	memset(range, 0, sizeof(range));
	nr_range = x86_get_mtrr_mem_range(range, 0, x_remove_base, x_remove_size);
	// The first megabyte is always covered (fixed ranges or not).
	nr_range = add_range_with_merge(range, nr_range, 0, ONE_MB_PFN - 1);
	sort(range, (size_t)nr_range, sizeof(res_range), cmp_range, nullptr);
	range_sums = sum_ranges(range, nr_range);
	printk(KERN_INFO "total RAM covered: %ldM\n", range_sums >> (20 - PAGE_SHIFT));

	// An explicit pair is accepted even if it loses some coverage; only a bad result sends it on
	// to the search.
	if (mtrr_chunk_size && mtrr_gran_size) {
		mtrr_calc_range_state(mtrr_chunk_size, mtrr_gran_size, x_remove_base, x_remove_size, 0);
		mtrr_print_out_one_result(0);
		if (!result[0].bad) {
			// range_state still holds the layout just tried, so it can be stored directly.
			set_var_mtrr_all(address_bits);
			printk(KERN_DEBUG "New variable MTRRs\n");
			print_out_mtrr_range_state();
			return 1;
		}
		printk(KERN_INFO "invalid mtrr_gran_size or mtrr_chunk_size, will find optimal one\n");
	}

	// All bits set is the largest value, so the first usable trial for a register count replaces
	// it.
	memset(min_loss_pfn, 0xff, sizeof(min_loss_pfn));
	memset(result, 0, sizeof(result));
	int i = 0;
	// Powers of two from 64 KB to 2 GB are 16 granularities, each with the chunk sizes from itself
	// up: 16 + 15 + ... + 1 = 136 trials, the size of the table.
	for (u64 gran_size = 1ULL << 16; gran_size < 1ULL << 32; gran_size <<= 1)
		for (u64 chunk_size = gran_size; chunk_size < 1ULL << 32; chunk_size <<= 1) {
			if (i >= NUM_RESULT)
				continue;
			mtrr_calc_range_state(chunk_size, gran_size, x_remove_base, x_remove_size, i);
			if (debug_print) {
				mtrr_print_out_one_result(i);
				printk(KERN_INFO "\n");
			}
			i++;
		}

	// At least one register must remain for the layout.
	if (nr_mtrr_spare_reg >= num_var_ranges)
		nr_mtrr_spare_reg = num_var_ranges - 1;
	int num_reg_good = -1;
	// Counting down leaves the smallest register count that loses nothing: with 8 registers and 1
	// spare, n runs from 7 to 1.
	for (int n = (int)(num_var_ranges - nr_mtrr_spare_reg); n > 0; n--)
		if (!min_loss_pfn[n])
			num_reg_good = n;

	int index_good = -1;
	if (num_reg_good != -1)
		for (i = 0; i < NUM_RESULT; i++)
			if (!result[i].bad && (int)result[i].num_reg == num_reg_good && !result[i].lose_cover_sizek) {
				index_good = i;
				break;
			}
	if (index_good != -1) {
		printk(KERN_INFO "Found optimal setting for mtrr clean up\n");
		mtrr_print_out_one_result(index_good);
		// Later trials have overwritten range_state, so the winner is built again before it is
		// stored.
		x86_setup_var_mtrrs(range, nr_range, (u64)result[index_good].chunk_sizek << 10,
				    (u64)result[index_good].gran_sizek << 10);
		set_var_mtrr_all(address_bits);
		printk(KERN_DEBUG "New variable MTRRs\n");
		print_out_mtrr_range_state();
		return 1;
	}
	for (i = 0; i < NUM_RESULT; i++)
		mtrr_print_out_one_result(i);
	printk(KERN_INFO "mtrr_cleanup: can not find optimal value\n");
	printk(KERN_INFO "please specify mtrr_gran_size/mtrr_chunk_size\n");
	return 0;
}

}
