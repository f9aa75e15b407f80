// Page allocation: the entry points, and the zone and zone list a request's flags choose.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/mmzone.h>
#include <quorv/types.h>

extern "C" {
struct page;
struct zonelist;

// Every request is and-ed with this; start_kernel widens it once interrupts are on.
extern gfp_t gfp_allowed_mask;

// The entry of every page allocation; the one node's zonelist and a null node mask.
page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, zonelist *zonelist, void *nodemask);
// 2^order contiguous pages: their kernel address, or 0.
unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp);
void *alloc_pages_exact(size_t size, gfp_t gfp);
void free_pages_exact(void *virt, size_t size);
void __free_pages(page *pg, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
void free_hot_page(page *pg);
void free_hot_cold_page(page *pg, int cold);
void split_page(page *pg, unsigned int order);
void drain_local_pages(void *unused);
void drain_all_pages(void);
}

// The highest zone a request may use, from its low four bits.
inline int gfp_zone(gfp_t flags)
{
	// Two bits per combination of DMA, HIGHMEM, DMA32 and MOVABLE: 0 DMA, 1 Normal,
	// 2 HighMem, 3 Movable.
	constexpr unsigned long table = (1UL << (0 * 2)) |  // none: Normal
					 (0UL << (1 * 2)) |  // DMA
					 (2UL << (2 * 2)) |  // HIGHMEM
					 (1UL << (4 * 2)) |  // DMA32
					 (1UL << (8 * 2)) |  // MOVABLE
					 (3UL << (10 * 2)) | // MOVABLE | HIGHMEM
					 (1UL << (12 * 2));  // MOVABLE | DMA32
	unsigned bits = flags & GFP_ZONEMASK;
	return (table >> (bits * 2)) & 3;
}

// Page allocations of the one node.
inline page *alloc_pages(gfp_t gfp, unsigned int order)
{
	return __alloc_pages_nodemask(gfp, order, node_zonelist(0, gfp), nullptr);
}
#define alloc_page(gfp) alloc_pages(gfp, 0)
#define __free_page(pg) __free_pages((pg), 0)

inline unsigned long __get_free_page(gfp_t gfp) { return __get_free_pages(gfp, 0); }
inline void free_page(unsigned long addr) { free_pages(addr, 0); }
