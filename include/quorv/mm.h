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

extern "C" {
void page_address_init(void);
void build_all_zonelists(void);
void page_alloc_init(void);
void mem_init(void);
void anon_vma_init(void);
void page_writeback_init(void);
extern unsigned long totalram_pages;
extern gfp_t gfp_allowed_mask;
}
