// Host versions of the page allocator's missing services: the atomic kmap slots' entries.
#pragma once

#include <asm/pgtable_types.h>

// The page-table entry of atomic slot idx (kind + 19 × CPU).
pte_t *host_kmap_slot_pte(unsigned int idx);
