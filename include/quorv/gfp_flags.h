// Allocation flags: what an allocation may do to succeed, and where its memory may come from.
// The flags alone, for the many callers that pass them on without allocating pages themselves.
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
