// Page flags: the state bits in bits 0-24 of a page descriptor's flags word, and their
// test/set/clear helpers.
#pragma once

#include <quorv/bitops.h>
#include <quorv/mm_types.h>

// Numbers the state bits of a page's flags word and generates the helpers that read and change
// them. The enum fixes each bit's position, the masks combine positions for the checks on freeing
// and handing out a page, and QUORV_PAGEFLAG turns one position into eight inline functions. All
// the flags share a single word, so a change to one must not disturb its neighbours.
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

	// Second names for bits above, placed after __NR_PAGEFLAGS so that the count stays 25. Names
	// on one bit cannot carry separate meanings on the same page: setting PG_pinned also makes
	// PageChecked true, since both are bit 8.
	PG_checked = PG_owner_priv_1,
	PG_pinned = PG_owner_priv_1,
	PG_savepinned = PG_dirty,
	PG_fscache = PG_private_2,
	PG_slob_free = PG_private,
	PG_slub_frozen = PG_active,
	PG_slub_debug = PG_error,
};
static_assert(__NR_PAGEFLAGS == 25 && PG_buddy == 19 && PG_hwpoison == 24);

#define PAGE_FLAGS_MASK ((1UL << __NR_PAGEFLAGS) - 1)
// Flags that must be clear when a page is freed.
#define PAGE_FLAGS_CHECK_AT_FREE                                                              \
	((1UL << PG_locked) | (1UL << PG_lru) | (1UL << PG_active) | (1UL << PG_slab) |       \
	 (1UL << PG_reserved) | (1UL << PG_private) | (1UL << PG_private_2) |                 \
	 (1UL << PG_writeback) | (1UL << PG_swapcache) | (1UL << PG_buddy) |                  \
	 (1UL << PG_unevictable) | (1UL << PG_mlocked) | (1UL << PG_hwpoison))
// Flags that must be clear when a page is handed out: every one.
#define PAGE_FLAGS_CHECK_AT_PREP PAGE_FLAGS_MASK
// Moving or adding a flag has to be matched here. Aliases are covered through their bit:
// PG_slub_frozen is caught at free as PG_active (bit 6, 0x40), while PG_slub_debug is let through
// because PG_error is not in the mask.
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x1693ce1 && PAGE_FLAGS_CHECK_AT_PREP == 0x1ffffff);

// The forms with leading underscores are not atomic: they can overwrite a change another CPU makes
// to any flag in the word, so they need a page nobody else can modify. The test-and-change forms
// return the old value of the bit, which lets one caller among several learn that it made the
// change.
#define QUORV_PAGEFLAG(uname, lname)                                                        \
	inline int Page##uname(const page *p) { return test_bit(PG_##lname, &p->flags); }     \
	inline void SetPage##uname(page *p) { set_bit(PG_##lname, &p->flags); }              \
	inline void ClearPage##uname(page *p) { clear_bit(PG_##lname, &p->flags); }          \
	inline void __SetPage##uname(page *p) { __set_bit(PG_##lname, &p->flags); }          \
	inline void __ClearPage##uname(page *p) { __clear_bit(PG_##lname, &p->flags); }      \
	inline int TestSetPage##uname(page *p) { return test_and_set_bit(PG_##lname, &p->flags); } \
	inline int TestClearPage##uname(page *p) { return test_and_clear_bit(PG_##lname, &p->flags); } \
	inline int __TestClearPage##uname(page *p) { return __test_and_clear_bit(PG_##lname, &p->flags); }

QUORV_PAGEFLAG(Locked, locked)
QUORV_PAGEFLAG(Error, error)
QUORV_PAGEFLAG(Referenced, referenced)
QUORV_PAGEFLAG(Uptodate, uptodate)
QUORV_PAGEFLAG(Dirty, dirty)
QUORV_PAGEFLAG(LRU, lru)
QUORV_PAGEFLAG(Active, active)
QUORV_PAGEFLAG(Slab, slab)
QUORV_PAGEFLAG(Checked, checked)
QUORV_PAGEFLAG(Pinned, pinned)
QUORV_PAGEFLAG(SavePinned, savepinned)
QUORV_PAGEFLAG(Reserved, reserved)
QUORV_PAGEFLAG(Private, private)
QUORV_PAGEFLAG(Private2, private_2)
QUORV_PAGEFLAG(Writeback, writeback)
QUORV_PAGEFLAG(Head, head)
QUORV_PAGEFLAG(Tail, tail)
QUORV_PAGEFLAG(SwapCache, swapcache)
QUORV_PAGEFLAG(MappedToDisk, mappedtodisk)
QUORV_PAGEFLAG(Reclaim, reclaim)
QUORV_PAGEFLAG(Buddy, buddy)
QUORV_PAGEFLAG(SwapBacked, swapbacked)
QUORV_PAGEFLAG(Unevictable, unevictable)
QUORV_PAGEFLAG(Mlocked, mlocked)
QUORV_PAGEFLAG(Uncached, uncached)
QUORV_PAGEFLAG(HWPoison, hwpoison)
QUORV_PAGEFLAG(SlubFrozen, slub_frozen)
QUORV_PAGEFLAG(SlubDebug, slub_debug)
#undef QUORV_PAGEFLAG

// A compound page is a head page or one of its tail pages.
inline int PageCompound(const page *p) { return (p->flags & ((1UL << PG_head) | (1UL << PG_tail))) != 0; }
