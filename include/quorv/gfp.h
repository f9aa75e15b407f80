// Allocation flags: what an allocation may do to succeed, and where its memory may come from.
#pragma once

#include <quorv/types.h>

#define GFP_DMA 0x01u
#define GFP_HIGHMEM 0x02u
#define GFP_DMA32 0x04u
#define GFP_MOVABLE 0x08u
#define GFP_WAIT 0x10u
#define GFP_HIGH 0x20u
#define GFP_IO 0x40u
#define GFP_FS 0x80u
#define GFP_COLD 0x100u
#define GFP_NOWARN 0x200u
#define GFP_REPEAT 0x400u
#define GFP_NOFAIL 0x800u
#define GFP_NORETRY 0x1000u
#define GFP_COMP 0x4000u
#define GFP_ZERO 0x8000u
#define GFP_NOMEMALLOC 0x10000u
#define GFP_HARDWALL 0x20000u
#define GFP_THISNODE 0x40000u
#define GFP_RECLAIMABLE 0x80000u
#define GFP_UBC 0x100000u
#define GFP_SOFT_UBC 0x400000u

#define GFP_NOWAIT 0u
#define GFP_ATOMIC GFP_HIGH
#define GFP_NOIO GFP_WAIT
#define GFP_NOFS (GFP_WAIT | GFP_IO)
#define GFP_KERNEL (GFP_WAIT | GFP_IO | GFP_FS)
#define GFP_TEMPORARY (GFP_KERNEL | GFP_RECLAIMABLE)
#define GFP_USER (GFP_KERNEL | GFP_HARDWALL)
#define GFP_HIGHUSER (GFP_USER | GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | GFP_MOVABLE)

// What may be passed on from a request to the allocations made on its behalf: how hard to try,
// and where the memory may come from.
#define GFP_RECLAIM_MASK (GFP_WAIT | GFP_HIGH | GFP_IO | GFP_FS | GFP_NOWARN | GFP_REPEAT | GFP_NOFAIL | \
			  GFP_NORETRY | GFP_NOMEMALLOC)
#define GFP_CONSTRAINT_MASK (GFP_HARDWALL | GFP_THISNODE)

// Every bit the allocation flags may use.
#define __GFP_BITS_SHIFT 23
#define __GFP_BITS_MASK ((gfp_t)((1u << __GFP_BITS_SHIFT) - 1))

extern "C" {
struct page;

// 2^order contiguous pages, or null.
page *alloc_pages(gfp_t gfp, unsigned int order);
// Drops a reference to a block of 2^order pages; the last one frees it.
void __free_pages(page *pg, unsigned int order);
// 2^order contiguous pages: their kernel address, or 0.
unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
}

inline page *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }

// The smallest order whose block of pages holds size bytes.
constexpr unsigned int get_order(unsigned long size)
{
	unsigned int order = 0;
	size = (size - 1) >> 12;
	while (size) {
		order++;
		size >>= 1;
	}
	return order;
}

inline unsigned long __get_free_page(gfp_t gfp) { return __get_free_pages(gfp, 0); }
inline void free_page(unsigned long addr) { free_pages(addr, 0); }
