// Page descriptors and the kernel addresses of the frames they describe.
#pragma once

#include <quorv/mm_types.h>

#ifndef PAGE_SIZE
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#endif
#ifndef PAGE_MASK
#define PAGE_MASK (~(PAGE_SIZE - 1))
#endif

extern "C" {
// One descriptor per frame, indexed by frame number.
extern page *mem_map;

// The descriptor of the frame holding a directly mapped kernel address.
page *virt_to_page(const void *addr);
// The kernel address of a page, or null for a high-memory page that is not mapped.
void *page_address(const page *pg);
}

// Zone and memory-map set-up and the buddy allocator's entries that the boot code hands
// memory through.
extern "C" {
// Frames the page allocator manages: all RAM, the high part, the descriptors' extent.
extern unsigned long totalram_pages;
extern unsigned long totalhigh_pages;
extern unsigned long num_physpages;
extern unsigned long max_mapnr;
// End of the directly mapped low memory (a kernel address).
extern void *high_memory;

void add_active_range(unsigned int nid, unsigned long start_pfn, unsigned long end_pfn);
void free_bootmem_with_active_regions(int nid, unsigned long max_low_pfn);
void sparse_memory_present_with_active_regions(int nid);
void free_area_init_nodes(unsigned long *max_zone_pfn);
void set_highmem_pages_init(void);
void add_highpages_with_active_regions(int nid, unsigned long start_pfn, unsigned long end_pfn);
void __free_pages(page *pg, unsigned int order);
unsigned long nr_free_pages(void);
}

inline page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
inline unsigned long page_to_pfn(const page *pg) { return (unsigned long)(pg - mem_map); }

extern "C" {
void page_address_init(void);
void build_all_zonelists(void);
void page_alloc_init(void);
void mem_init(void);
// The end of start-up: init sections freed, text and read-only data protected.
void free_initmem(void);
void mark_rodata_ro(void);
void anon_vma_init(void);
void page_writeback_init(void);
extern gfp_t gfp_allowed_mask;
}
