// The Xen guest's memory map: the pages the domain was given, capped, with the ISA hole and the
// frame list and start-of-day structures Xen placed in memory kept away from the allocators.
#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/xen/xen_ops.h>
#include <quorv/kernel.h>
#include <quorv/xen/xen.h>

// 32 GiB of pages.
#define XEN_MAX_PAGES 0x800000UL
#define ISA_HOLE_START 0xa0000
#define ISA_HOLE_SIZE 0x60000

extern "C" const char *xen_memory_setup(void)
{
	unsigned long max_pfn = min_t(unsigned long, xen_start_info->nr_pages, XEN_MAX_PAGES);

	e820.nr_map = 0;
	e820_add_region(0, (u64)max_pfn << PAGE_SHIFT, E820_RAM);
	e820_add_region(ISA_HOLE_START, ISA_HOLE_SIZE, E820_RESERVED);
	reserve_early(__pa(xen_start_info->mfn_list), __pa(xen_start_info->pt_base), "XEN START INFO");
	sanitize_e820_map(e820.map, ARRAY_SIZE(e820.map), &e820.nr_map);
	return "Xen";
}
