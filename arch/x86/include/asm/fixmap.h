// Fixed virtual mappings: slots at the top of the kernel address space whose addresses are
// known at build time, usable before the memory manager is up.
#pragma once

#include <quorv/types.h>

// Slot numbers; slot x lies x pages below the top of the fixed-mapping area.
enum fixed_addresses {
	FIX_EARLYCON_MEM_BASE = 3,  // the early serial console's registers
};

extern "C" {
// Maps the page that holds phys uncached at slot idx. Returns the slot's virtual address,
// or null while fixed mappings cannot be made yet.
void *set_fixmap_nocache(unsigned int idx, phys_addr_t phys);
}
