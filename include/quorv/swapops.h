// Swap entries: an area and a slot in one word, and their form in a non-present page-table
// entry (the high word holds (slot << 5) | area; the low word is 0).
#pragma once

#include <asm/pgtable.h>
#include <quorv/types.h>

#define MAX_SWAPFILES_SHIFT 5
// Area numbers from this one up are not swap areas (poisoned pages use the last).
#define MAX_SWAPFILES 31
#define SWP_HWPOISON_TYPE 31
#define SWP_OFFSET_MASK 0x7FFFFFFUL

extern "C" {
struct swp_entry_t {
	unsigned long val;
};
}

inline swp_entry_t swp_entry(unsigned long type, unsigned long offset)
{
	return swp_entry_t{(type << 27) | (offset & SWP_OFFSET_MASK)};
}
inline unsigned swp_type(swp_entry_t e) { return (unsigned)(e.val >> 27); }
inline unsigned long swp_offset(swp_entry_t e) { return e.val & SWP_OFFSET_MASK; }
inline bool non_swap_entry(swp_entry_t e) { return swp_type(e) >= MAX_SWAPFILES; }

inline bool is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present(pte) && !pte_file(pte); }

inline swp_entry_t pte_to_swp_entry(pte_t pte)
{
	unsigned long high = pte.pte_high;
	return swp_entry(high & 0x1f, high >> 5);
}

inline pte_t swp_entry_to_pte(swp_entry_t e)
{
	pte_t pte;
	pte.pte_low = 0;
	pte.pte_high = (u32)((swp_offset(e) << 5) | swp_type(e));
	return pte;
}

inline bool is_hwpoison_entry(swp_entry_t e) { return swp_type(e) == SWP_HWPOISON_TYPE; }
