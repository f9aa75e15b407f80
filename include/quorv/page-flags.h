// The page flags: bit numbers in the flags word of a page descriptor and the tests and
// updates their users need.
#pragma once

#include <quorv/bitops.h>
#include <quorv/mm_types.h>

enum pageflags {
	PG_locked,
	PG_error,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_active,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_writeback,
	PG_head,
	PG_tail,
	PG_swapcache,
	PG_mappedtodisk,
	PG_reclaim,
	PG_buddy,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	PG_uncached,
	PG_hwpoison,
	__NR_PAGEFLAGS,

	PG_checked = PG_owner_priv_1,
	PG_pinned = PG_owner_priv_1,
	PG_savepinned = PG_dirty,
	PG_fscache = PG_private_2,
	PG_slob_free = PG_private,
	PG_slub_frozen = PG_active,
	PG_slub_debug = PG_error,
};
static_assert(__NR_PAGEFLAGS == 25);

// Test, atomic set/clear, and the non-atomic forms for pages nobody else can see yet.
#define QUORV_PAGEFLAG(uname, lname)                                                           \
	inline bool Page##uname(const page *pg) { return test_bit(PG_##lname, &pg->flags); }   \
	inline void SetPage##uname(page *pg) { set_bit(PG_##lname, &pg->flags); }              \
	inline void ClearPage##uname(page *pg) { clear_bit(PG_##lname, &pg->flags); }          \
	inline void __SetPage##uname(page *pg) { __set_bit(PG_##lname, &pg->flags); }          \
	inline void __ClearPage##uname(page *pg) { __clear_bit(PG_##lname, &pg->flags); }

QUORV_PAGEFLAG(Locked, locked)
QUORV_PAGEFLAG(Slab, slab)
QUORV_PAGEFLAG(Head, head)
QUORV_PAGEFLAG(Tail, tail)
QUORV_PAGEFLAG(SlubFrozen, slub_frozen)
QUORV_PAGEFLAG(SlubDebug, slub_debug)
QUORV_PAGEFLAG(Reserved, reserved)
#undef QUORV_PAGEFLAG

// Part of a compound page (its head or one of its tails).
inline bool PageCompound(const page *pg) { return pg->flags & ((1UL << PG_head) | (1UL << PG_tail)); }
