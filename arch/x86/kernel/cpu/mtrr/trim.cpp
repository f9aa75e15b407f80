// The trim of RAM that no write-back range covers: taken out of the memory map so that the
// kernel never uses uncached RAM.
#include <asm/e820.h>
#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "mtrr.h"

namespace {

// Trims RAM that the variable ranges leave without write-back cover. The type counts from
// mtrr_read_range_state decide whether the layout is simple enough to judge. If so, trim_ranges
// receives the covered page ranges, and each hole between them goes to real_trim_memory. The
// memory map is rebuilt, and 1 returned, only when some RAM was really taken out.
int disable_mtrr_trim;
res_range trim_ranges[RANGE_NUM];

int __init disable_mtrr_trim_setup(char *)
{
	disable_mtrr_trim = 1;
	return 0;
}
early_param("disable_mtrr_trim", disable_mtrr_trim_setup);

// Takes the pages from start_pfn up to but not including limit_pfn. The casts come before the
// shifts so that addresses above 4 GB survive a 32-bit unsigned long.
u64 real_trim_memory(unsigned long start_pfn, unsigned long limit_pfn)
{
	u64 trim_start = (u64)start_pfn << PAGE_SHIFT;
	u64 trim_size = ((u64)limit_pfn << PAGE_SHIFT) - trim_start;
	return e820_update_range(trim_start, trim_size, E820_RAM, E820_RESERVED);
}

}  // namespace

extern "C" int __init mtrr_trim_uncached_memory(unsigned long end_pfn)
{
	unsigned int num[MTRR_NUM_TYPES + 1];
	unsigned long highest_pfn = 0;

	if (!mtrr_generic_uncached_default() || disable_mtrr_trim)
		return 0;
	mtrr_read_range_state(num, false);
	for (unsigned int i = 0; i < num_var_ranges; i++)
		if (range_state[i].type == MTRR_TYPE_WRBACK && range_state[i].size_pfn &&
		    range_state[i].base_pfn + range_state[i].size_pfn > highest_pfn)
			highest_pfn = range_state[i].base_pfn + range_state[i].size_pfn;
	if (!highest_pfn) {
		printk(KERN_INFO "CPU MTRRs all blank - virtualized system.\n");
		return 0;
	}
	if (!num[MTRR_TYPE_WRBACK])
		return 0;
	// A register of another type, such as write-through, makes the sum fall short, and then
	// nothing is trimmed.
	if (num[MTRR_TYPE_WRBACK] + num[MTRR_TYPE_UNCACHABLE] + num[MTRR_NUM_TYPES] != num_var_ranges)
		return 0;

	memset(trim_ranges, 0, sizeof(trim_ranges));
	int nr = 0;
	if (mtrr_tom2) {
		trim_ranges[0].start = 1UL << (32 - PAGE_SHIFT);  // 4 GB
		trim_ranges[0].end = (unsigned long)(mtrr_tom2 >> PAGE_SHIFT) - 1;
		nr = 1;
	}
	nr = x86_get_mtrr_mem_range(trim_ranges, nr, 0, 0);
	// Uncachable ranges may have taken every write-back page: nothing is known to be kept.
	if (!nr)
		return 0;

	u64 total_trim_size = 0;
	if (trim_ranges[0].start)
		total_trim_size += real_trim_memory(0, trim_ranges[0].start);
	// Range ends are inclusive and the ranges must ascend: 0-0xbffff followed by 0x100000-0x13ffff
	// leaves the hole 0xc0000 up to 0x100000.
	for (int i = 0; i < nr - 1; i++)
		if (trim_ranges[i].end + 1 < trim_ranges[i + 1].start)
			total_trim_size += real_trim_memory(trim_ranges[i].end + 1, trim_ranges[i + 1].start);
	if (trim_ranges[nr - 1].end + 1 < end_pfn)
		total_trim_size += real_trim_memory(trim_ranges[nr - 1].end + 1, end_pfn);

	if (!total_trim_size)
		return 0;
	printk(KERN_WARNING "WARNING: BIOS bug: CPU MTRRs don't cover all of memory, losing %lluMB of RAM.\n",
	       total_trim_size >> 20);
	if (!changed_by_mtrr_cleanup)
		WARN_ON(1);
	printk(KERN_INFO "update e820 for mtrr\n");
	update_e820();
	return 1;
}
