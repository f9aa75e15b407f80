// Memory types of physical ranges: reservations that keep every mapping of a range at one
// cache type, and the sync of the direct mapping to that type.
#pragma once

#include <quorv/types.h>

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
}
