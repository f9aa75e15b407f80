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

#include <quorv/page-flags.h>

inline page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
inline unsigned long page_to_pfn(const page *pg) { return (unsigned long)(pg - mem_map); }

// A tail page of a compound page leads to its head; any other page is its own head.
inline page *compound_head(page *pg)
{
	return PageTail(pg) ? pg->first_page : pg;
}

// The order of a compound page, kept in its second page; 0 for a page that heads none.
inline unsigned int compound_order(const page *pg)
{
	return PageHead(pg) ? (unsigned int)(unsigned long)pg[1].lru.prev : 0;
}

inline page *virt_to_head_page(const void *addr) { return compound_head(virt_to_page(addr)); }

inline int page_count(page *pg) { return __atomic_load_n(&compound_head(pg)->_count.counter, __ATOMIC_RELAXED); }
inline void get_page(page *pg)
{
	__atomic_add_fetch(&compound_head(pg)->_count.counter, 1, __ATOMIC_SEQ_CST);
}

extern "C" {
// Drops a reference to a page (the head of a compound page): the last one frees it.
void put_page(page *pg);
// Whether a kernel address lies in the direct mapping of memory that has descriptors.
bool __virt_addr_valid(unsigned long x);
// The kernel's own address space, whose page directory maps the kernel.
extern mm_struct init_mm;
}
#define virt_addr_valid(kaddr) __virt_addr_valid((unsigned long)(kaddr))
