// Host versions of what the simulated machine cannot use of the paging set-up: the atomic kmap slots' entries.
#pragma once

#include <asm/pgtable_types.h>

// The page-table entry of atomic slot idx (kind + 19 × CPU).
pte_t *host_kmap_slot_pte(unsigned int idx);
