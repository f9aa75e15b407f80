// Frame ranges whose contents no image may save or overwrite, registered by firmware code at
// boot (holes and firmware areas of the memory map).
#include <quorv/bootmem.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include "snapshot.h"

extern "C" {

// Keeps a list of frame ranges and later turns it into bits of a bitmap. Registration appends to
// nosave_regions, or extends the last entry when the new range starts where that one ends.
// mark_nosave_pages walks the list and leaves it intact, so a later bitmap can be marked from it
// too.
struct nosave_region {
	list_head list;
	unsigned long start_pfn;
	unsigned long end_pfn;  // exclusive
};

static LIST_HEAD(nosave_regions);

void __register_nosave_region(unsigned long start_pfn, unsigned long end_pfn, int use_kmalloc)
{
	if (start_pfn >= end_pfn)
		return;
	if (!list_empty(&nosave_regions)) {
		nosave_region *last = list_entry(nosave_regions.prev, nosave_region, list);
		// Only the tail is compared, so touching ranges merge when registered in ascending order:
		// 0x90-0xa0 then 0xa0-0x100 becomes 0x90-0x100.
		if (last->end_pfn == start_pfn) {
			last->end_pfn = end_pfn;
			goto report;
		}
	}
	{
		// Bootmem serves callers that run before the slab allocator is up.
		nosave_region *region = static_cast<nosave_region *>(
			use_kmalloc ? kmalloc(sizeof(nosave_region), GFP_KERNEL)
				    : __alloc_bootmem(sizeof(nosave_region), sizeof(long), 0));
		if (!region)
			return;
		region->start_pfn = start_pfn;
		region->end_pfn = end_pfn;
		list_add_tail(&region->list, &nosave_regions);
	}
report:
	printk(KERN_INFO "PM: Registered nosave memory: %016lx - %016lx\n", start_pfn << PAGE_SHIFT,
	       end_pfn << PAGE_SHIFT);
}

void register_nosave_region(unsigned long start_pfn, unsigned long end_pfn)
{
	__register_nosave_region(start_pfn, end_pfn, 0);
}

void mark_nosave_pages(memory_bitmap *bm)
{
	nosave_region *region;
	list_for_each_entry (region, &nosave_regions, list) {
		printk(KERN_DEBUG "PM: Marking nosave pages: %016lx - %016lx\n", region->start_pfn << PAGE_SHIFT,
		       region->end_pfn << PAGE_SHIFT);
		// A valid frame may still lie outside the bitmap's blocks; the checked setter skips it
		// where memory_bm_set_bit would hit BUG_ON.
		for (unsigned long pfn = region->start_pfn; pfn < region->end_pfn; pfn++)
			if (pfn_valid(pfn))
				mem_bm_set_bit_check(bm, pfn);
	}
}

}  // extern "C"
