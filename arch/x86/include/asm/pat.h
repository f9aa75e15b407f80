// Memory types of physical ranges: reservations that keep every mapping of a range at one
// cache type, and the sync of the direct mapping to that type.
#pragma once

#include <asm/e820.h>
#include <asm/pgtable_32_types.h>
#include <asm/pgtable_types.h>
#include <quorv/types.h>

struct vm_area_struct;

// The cache types' names, as the messages and the reservation list show them.
inline const char *cattr_name(unsigned long flags)
{
	switch (flags & _PAGE_CACHE_MASK) {
	case _PAGE_CACHE_UC:
		return "uncached";
	case _PAGE_CACHE_UC_MINUS:
		return "uncached-minus";
	case _PAGE_CACHE_WB:
		return "write-back";
	case _PAGE_CACHE_WC:
		return "write-combining";
	default:
		return "broken";
	}
}

// Wholly inside the legacy ISA range: always write-back, never tracked.
inline bool is_isa_range(u64 start, u64 end) { return start >= BIOS_BEGIN && end <= BIOS_END; }

extern "C" {
// Non-zero when the processor's page attribute table is programmed and used.
extern int pat_enabled;

// Programs this CPU's attribute table (inside the range registers' cache-disabled sequence,
// or once on the boot CPU when no generic range-register interface was chosen).
void pat_init(void);

// Reserves [start, end) at req_type; *new_type is the type granted (it may differ).
int reserve_memtype(u64 start, u64 end, unsigned long req_type, unsigned long *new_type);
int free_memtype(u64 start, u64 end);
int kernel_map_sync_memtype(u64 base, unsigned long size, unsigned long flags);
// The type the page at paddr is mapped with.
unsigned long lookup_memtype(u64 paddr);
// 1: every frame of [start, end) is RAM, 0: none is, -1: mixed.
int pat_pagerange_is_ram(u64 start, u64 end);

// An I/O mapping's reservation: *type in is asked for, out is granted; the direct mapping
// follows it.
int io_reserve_memtype(u64 start, u64 end, unsigned long *type);
void io_free_memtype(u64 start, u64 end);

// A user mapping of raw frames: registered when made (prot may change to the type in force),
// copied at fork, released when unmapped.
int track_pfn_vma_new(vm_area_struct *vma, pgprot_t *prot, unsigned long pfn, unsigned long size);
int track_pfn_vma_copy(vm_area_struct *vma);
void untrack_pfn_vma(vm_area_struct *vma, unsigned long pfn, unsigned long size);

// Write-combining where the attribute table gives it, else uncached-minus.
pgprot_t pgprot_writecombine(pgprot_t prot);
}
