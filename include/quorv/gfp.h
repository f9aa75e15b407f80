// Allocation flags: what an allocation may do to succeed, and where its memory may come from.
#pragma once

#include <quorv/mmzone.h>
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

#define GFP_ZONEMASK (GFP_DMA | GFP_HIGHMEM | GFP_DMA32 | GFP_MOVABLE)
#define GFP_MOVABLE_MASK (GFP_RECLAIMABLE | GFP_MOVABLE)
#define GFP_BITS_SHIFT 23
#define GFP_BITS_MASK ((1u << GFP_BITS_SHIFT) - 1)
// What the boot-time mask leaves out: nothing may sleep or start I/O before interrupts are on.
#define GFP_BOOT_MASK (GFP_BITS_MASK & ~(GFP_WAIT | GFP_IO | GFP_FS))
static_assert(GFP_BITS_MASK == 0x7fffff && GFP_BOOT_MASK == 0x7fff2f);
// What may be passed on from a request to the allocations made on its behalf: how hard to try,
// and where the memory may come from.
#define GFP_RECLAIM_MASK (GFP_WAIT | GFP_HIGH | GFP_IO | GFP_FS | GFP_NOWARN | GFP_REPEAT | GFP_NOFAIL | \
			  GFP_NORETRY | GFP_NOMEMALLOC)
#define GFP_CONSTRAINT_MASK (GFP_HARDWALL | GFP_THISNODE)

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
