// The buddy page allocator: free blocks per zone, order and migrate type, per-CPU lists of
// single pages, watermarks and the slow path. The zones' set-up is in page_alloc_init.cpp.
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/thread_info.h>
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/delayacct.h>
#include <quorv/dma.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kernel_stat.h>
#include <quorv/math64.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/oom.h>
#include <quorv/pagevec.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/show_mem.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/stop_machine.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/vmalloc.h>
#include <quorv/vmstat.h>
#include <quorv/wait.h>
#include <trace/kmem.h>

#include "page_alloc_internal.h"

// Allocation flags inside the allocator.
#define ALLOC_WMARK_MIN WMARK_MIN
#define ALLOC_WMARK_LOW WMARK_LOW
#define ALLOC_WMARK_HIGH WMARK_HIGH
// A bit of its own above the watermark index, so it can be added to the flags and masked off
// again, as the slow path does for its first attempt.
#define ALLOC_NO_WATERMARKS 0x04
// Evaluates to 3 and cuts the watermark index out of the flags; get_page_from_freelist indexes
// z->watermark with the result.
#define ALLOC_WMARK_MASK (ALLOC_NO_WATERMARKS - 1)
#define ALLOC_HARDER 0x10
#define ALLOC_HIGH 0x20
#define ALLOC_CPUSET 0x40
// gfp_to_alloc_flags copies the GFP_HIGH bit with a plain OR, so both constants have to be the
// same bit.
static_assert(ALLOC_HIGH == GFP_HIGH);

extern "C" {
unsigned long totalram_pages;
unsigned long totalreserve_pages;
// Bits outside this mask are dropped from each request in __alloc_pages_nodemask, after the
// migrate type has been worked out.
gfp_t gfp_allowed_mask = GFP_BOOT_MASK;
// When set, requests and newly tagged page blocks all become unmovable, and a fallback retags the
// block it takes from.
int page_group_by_mobility_disabled;
char oom_killer_disabled;
// Zero keeps the slow path from printing its failure report.
int alloc_fail_warn;

pglist_data contig_page_data;
const char *const zone_names[MAX_NR_ZONES] = {"DMA", "Normal", "HighMem", "Movable"};

int min_free_kbytes = 1024;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES - 1] = {256, 32, 32};
int percpu_pagelist_fraction;
unsigned long vm_total_pages;
int current_zonelist_order;
const char zonelist_order_name[3][8] = {"Default", "Node", "Zone"};
unsigned long highest_memmap_pfn;
int mminit_loglevel;
int hashdist;

node_active_region early_node_map[MAX_ACTIVE_REGIONS];
int nr_nodemap_entries;
unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
unsigned long zone_movable_pfn[MAX_NUMNODES];
unsigned long required_kernelcore;
unsigned long required_movablecore;
int movable_zone;
unsigned long dma_reserve;
unsigned long nr_kernel_pages;
unsigned long nr_all_pages;
}

namespace {

// Indexed by the requested type: unmovable, reclaimable, movable.
constexpr int fallbacks[MIGRATE_PCPTYPES][2] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
};

// Builds the type from two bits: GFP_MOVABLE gives 2, GFP_RECLAIMABLE gives 1 and neither gives 0,
// which is the row order of fallbacks. Both at once would give 3, which has no row there, hence
// the warning.
int allocflags_to_migratetype(gfp_t gfp_flags)
{
	WARN_ON((gfp_flags & GFP_MOVABLE_MASK) == GFP_MOVABLE_MASK);
	if (unlikely(page_group_by_mobility_disabled))
		return MIGRATE_UNMOVABLE;
	return (((gfp_flags & GFP_MOVABLE) != 0) << 1) | ((gfp_flags & GFP_RECLAIMABLE) != 0);
}

// Page blocks: 3 bits of the zone's bitmap per 512 frames counted from the zone's start.
int pfn_to_bitidx(const zone *z, unsigned long pfn)
{
	// A frame 1536 past the zone's start lies in block 3, whose bits begin at 9. A frame below
	// zone_start_pfn would make the unsigned subtraction wrap.
	return ((pfn - z->zone_start_pfn) >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

// Marks the first frame of a free block. The private field is an order just while the buddy flag
// is set; on a per-CPU list the same field holds a migrate type.
inline void set_page_order(page *pg, int order)
{
	set_page_private(pg, order);
	__SetPageBuddy(pg);
}

// Must run whenever a block leaves the buddy lists: with a stale flag, page_is_buddy would merge a
// page that is in use.
inline void rmv_page_order(page *pg)
{
	__ClearPageBuddy(pg);
	set_page_private(pg, 0);
}

inline unsigned long page_order(page *pg) { return page_private(pg); }

inline void zone_clear_flag(zone *z, zone_flags flag) { clear_bit(flag, &z->flags); }

// Reports a page in an inconsistent state without repairing it. The callers keep the page off the
// free lists, and clearing its buddy flag stops a neighbour from merging with it.
void bad_page(page *pg)
{
	// Bursts of 60 reports, then at most one summary a minute.
	static unsigned long resume;
	static unsigned long nr_shown;
	static unsigned long nr_unshown;

	// A poisoned page gets neither a report nor the taint.
	if (PageHWPoison(pg)) {
		__ClearPageBuddy(pg);
		return;
	}
	// If 60 bad pages turn up in the first second and 40 more by second 30, those 40 are counted
	// but not printed. A call at second 61 prints the 40 as suppressed and opens a new burst with
	// its own report.
	if (nr_shown == 60) {
		if (time_before(jiffies, resume)) {
			nr_unshown++;
			goto out;
		}
		if (nr_unshown) {
			printk(KERN_ALERT "BUG: Bad page state: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * HZ;
	printk(KERN_ALERT "BUG: Bad page state in process %s  pfn:%05lx\n", current->comm,
	       page_to_pfn(pg));
	printk(KERN_ALERT "page:%p flags:%p count:%d mapcount:%d mapping:%p index:%lx\n", pg,
	       (void *)pg->flags, page_count(pg), page_mapcount(pg), (void *)pg->mapping, pg->index);
	dump_stack();
out:
	__ClearPageBuddy(pg);
	add_taint(TAINT_BAD_PAGE);
}

void __free_pages_ok(page *pg, unsigned int order);

// Set as the destructor by prep_compound_page. It gets no order and reads it from the head page,
// so that field must stay intact until the block is freed.
void free_compound_page(page *pg) { __free_pages_ok(pg, compound_order(pg)); }

}  // namespace

extern "C" {

// The bit at start_bitidx lands in bit 0 of the result, and both ends are inclusive: reading 0 to
// 2 over the bits 0, 1, 0 gives 2.
unsigned long get_pageblock_flags_group(page *pg, int start_bitidx, int end_bitidx)
{
	zone *z = page_zone(pg);
	int bitidx = pfn_to_bitidx(z, page_to_pfn(pg));
	unsigned long flags = 0, value = 1;
	for (; start_bitidx <= end_bitidx; start_bitidx++, value <<= 1)
		if (test_bit(bitidx + start_bitidx, z->pageblock_flags))
			flags |= value;
	return flags;
}

// The bit operations are not atomic although neighbouring blocks share a word of the bitmap, so
// two writers must not overlap. The fallback and isolation paths hold z->lock here.
void set_pageblock_flags_group(page *pg, unsigned long flags, int start_bitidx, int end_bitidx)
{
	zone *z = page_zone(pg);
	unsigned long pfn = page_to_pfn(pg);
	int bitidx = pfn_to_bitidx(z, pfn);
	BUG_ON(pfn < z->zone_start_pfn || pfn >= z->zone_start_pfn + z->spanned_pages);
	unsigned long value = 1;
	for (; start_bitidx <= end_bitidx; start_bitidx++, value <<= 1) {
		if (flags & value)
			__set_bit(bitidx + start_bitidx, z->pageblock_flags);
		else
			__clear_bit(bitidx + start_bitidx, z->pageblock_flags);
	}
}

int get_pageblock_migratetype(page *pg)
{
	return (int)get_pageblock_flags_group(pg, 0, NR_PAGEBLOCK_BITS - 1);
}

void set_pageblock_migratetype(page *pg, int migratetype)
{
	// With grouping off, requests look in the unmovable lists, so blocks are tagged alike and
	// freed pages return to where they are looked for.
	if (unlikely(page_group_by_mobility_disabled))
		migratetype = MIGRATE_UNMOVABLE;
	set_pageblock_flags_group(pg, (unsigned long)migratetype, 0, NR_PAGEBLOCK_BITS - 1);
}

}  // extern "C"

// Freeing.
namespace {

// A compound block is taken apart before it is freed; false when it was malformed.
int destroy_compound_page(page *pg, unsigned long order)
{
	int bad = 0;
	if (unlikely(compound_order(pg) != (int)order) || unlikely(!PageHead(pg))) {
		bad_page(pg);
		bad++;
	}
	__ClearPageHead(pg);
	// The walk goes on after a mismatch, so that no tail flag is left behind whatever the result.
	for (unsigned long i = 1; i < (1UL << order); i++) {
		page *p = pg + i;
		if (unlikely(!PageTail(p) || p->first_page != pg)) {
			bad_page(pg);
			bad++;
		}
		__ClearPageTail(p);
	}
	return bad;
}

// A free block of the same order right next to this one, in the same zone.
inline bool page_is_buddy(page *pg, page *buddy, unsigned int order)
{
	if (page_zonenum(pg) != page_zonenum(buddy))
		return false;
	return PageBuddy(buddy) && page_order(buddy) == order;
}

// Merges the block with its free buddies as far up as possible and lists the result under the
// given migratetype, whatever list the buddies came from. The caller holds z->lock with interrupts
// off and has already adjusted NR_FREE_PAGES.
void __free_one_page(page *pg, zone *z, unsigned int order, int migratetype)
{
	if (unlikely(PageCompound(pg)) && unlikely(destroy_compound_page(pg, order)))
		return;
	unsigned long page_idx = page_to_pfn(pg) & ((1UL << MAX_ORDER) - 1);
	while (order < MAX_ORDER - 1) {
		// Flipping the order bit finds the buddy, and clearing it finds the start of the pair.
		// With index 12 and order 2 the buddy is 8 and the pair starts at 8; at order 3 the buddy
		// of 8 is 0, and a merge there starts at 0.
		unsigned long buddy_idx = page_idx ^ (1UL << order);
		// The buddy and the merged block may lie below this page: step by a signed
		// distance, never by a wrapped unsigned one.
		page *buddy = pg + ((long)buddy_idx - (long)page_idx);
		if (!page_is_buddy(pg, buddy, order))
			break;
		list_del(&buddy->lru);
		z->free_area[order].nr_free--;
		rmv_page_order(buddy);
		unsigned long combined_idx = page_idx & ~(1UL << order);
		pg = pg + ((long)combined_idx - (long)page_idx);
		page_idx = combined_idx;
		order++;
	}
	set_page_order(pg, order);
	list_add(&pg->lru, &z->free_area[order].free_list[migratetype]);
	z->free_area[order].nr_free++;
}

// Returns 1 for a page that is still mapped, referenced, flagged or tied to a mapping; the caller
// must then not list it. On success it clears the flags check_new_page tests for, which would
// otherwise fail the next allocation.
int free_pages_check(page *pg)
{
	if (unlikely(page_mapcount(pg) | (pg->mapping != nullptr) |
		     (__atomic_load_n(&pg->_count.counter, __ATOMIC_RELAXED) != 0) |
		     (pg->flags & PAGE_FLAGS_CHECK_AT_FREE))) {
		bad_page(pg);
		return 1;
	}
	pg->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	return 0;
}

}  // namespace

extern "C" {

// Gives count listed pages back to the buddy lists, taking the lists in turn; interrupts off.
void free_pcppages_bulk(zone *z, int count, per_cpu_pages *pcp)
{
	// The walk steps before it looks, so it begins with list 1. Each list visited adds one to
	// batch_free, and a filled list gives up to that many pages: if just list 0 has pages, the
	// walk passes 1 and 2 and takes 3 at a time. pcp->count is left for the caller to lower.
	int migratetype = 0;
	int batch_free = 0;
	// Never more than are listed, so that the walk over the lists always finds a page.
	if (count > pcp->count)
		count = pcp->count;
	spin_lock(&z->lock);
	// Fresh free pages give reclaim a new chance, so the mark and the scan count start over.
	zone_clear_flag(z, ZONE_ALL_UNRECLAIMABLE);
	z->pages_scanned = 0;
	// Pages on per-CPU lists are not part of NR_FREE_PAGES; they enter it here in one step.
	__mod_zone_page_state(z, NR_FREE_PAGES, count);
	while (count) {
		list_head *list;
		do {
			batch_free++;
			if (++migratetype == MIGRATE_PCPTYPES)
				migratetype = 0;
			list = &pcp->lists[migratetype];
		} while (list_empty(list));
		do {
			// Taken from the tail, where free_hot_cold_page puts cold pages, so the recently used
			// ones at the head stay longest.
			page *pg = list_entry(list->prev, page, lru);
			list_del(&pg->lru);
			// The private field still holds the type recorded when the page was listed, so a
			// reserve page listed as movable goes back to the reserve list.
			__free_one_page(pg, z, 0, (int)page_private(pg));
			trace_mm_page_pcpu_drain(pg, 0, (int)page_private(pg));
		} while (--count && --batch_free && !list_empty(list));
	}
	spin_unlock(&z->lock);
}

}  // extern "C"

namespace {

void free_one_page(zone *z, page *pg, int order, int migratetype)
{
	spin_lock(&z->lock);
	zone_clear_flag(z, ZONE_ALL_UNRECLAIMABLE);
	z->pages_scanned = 0;
	__mod_zone_page_state(z, NR_FREE_PAGES, 1 << order);
	__free_one_page(pg, z, order, migratetype);
	spin_unlock(&z->lock);
}

void free_page_mlock(page *pg)
{
	// These counter variants expect interrupts to be off already, which both callers see to.
	__dec_zone_page_state(pg, NR_MLOCK);
	__count_vm_event(UNEVICTABLE_MLOCKFREED);
}

void __free_pages_ok(page *pg, unsigned int order)
{
	// Fetched and cleared before the frames are checked; the statistics wait until interrupts are
	// off.
	int was_mlocked = __TestClearPageMlocked(pg);
	int bad = 0;
	for (unsigned long i = 0; i < (1UL << order); i++)
		bad += free_pages_check(pg + i);
	// One bad frame keeps the whole block off the free lists.
	if (bad)
		return;
	ub_page_uncharge(pg, order);
	unsigned long flags;
	local_irq_save(flags);
	if (unlikely(was_mlocked))
		free_page_mlock(pg);
	__count_vm_events(PGFREE, 1L << order);
	free_one_page(page_zone(pg), pg, order, get_pageblock_migratetype(pg));
	local_irq_restore(flags);
}

// Returns every listed page of one CPU to the buddy lists.
void drain_pages(unsigned int cpu)
{
	zone *z;
	for_each_populated_zone(z) {
		unsigned long flags;
		// A per-CPU list has no lock; disabled interrupts on its own CPU protect it. So cpu must
		// be the caller's own CPU or one that no longer runs.
		local_irq_save(flags);
		per_cpu_pages *pcp = &z->pageset[cpu].pcp;
		free_pcppages_bulk(z, pcp->count, pcp);
		pcp->count = 0;
		local_irq_restore(flags);
	}
}

}  // namespace

extern "C" {

void free_hot_cold_page(page *pg, int cold)
{
	zone *z = page_zone(pg);
	int was_mlocked = __TestClearPageMlocked(pg);

	// free_pages_check rejects a page whose mapping is set, so an anonymous page has to lose it
	// first.
	if (PageAnon(pg))
		pg->mapping = nullptr;
	if (free_pages_check(pg))
		return;
	int migratetype = get_pageblock_migratetype(pg);
	// Records the type of the page block, even if the page is listed under another type below;
	// free_pcppages_bulk chooses the buddy list by it.
	set_page_private(pg, migratetype);
	ub_page_uncharge(pg, 0);

	unsigned long flags;
	// Keeps the task on this CPU and keeps an interrupt handler that frees or allocates pages away
	// from a half-changed list.
	local_irq_save(flags);
	int cpu = smp_processor_id();
	if (unlikely(was_mlocked))
		free_page_mlock(pg);
	__count_cpu_vm_events(cpu, PGFREE, 1);

	// Pages of isolated blocks go straight back; reserve pages are listed as movable.
	if (migratetype >= MIGRATE_PCPTYPES) {
		// From a per-CPU list the page could be handed out again, which would defeat the
		// isolation.
		if (unlikely(migratetype == MIGRATE_ISOLATE)) {
			free_one_page(z, pg, 0, migratetype);
			goto out;
		}
		migratetype = MIGRATE_MOVABLE;
	}
	{
		per_cpu_pages *pcp = &z->pageset[cpu].pcp;
		// buffered_rmqueue serves ordinary requests from the head and GFP_COLD ones from the tail.
		if (cold)
			list_add_tail(&pg->lru, &pcp->lists[migratetype]);
		else
			list_add(&pg->lru, &pcp->lists[migratetype]);
		pcp->count++;
		// With high 186 and batch 31, the 186th page sends 31 back and leaves 155. Limiting batch
		// to the count keeps the count from going negative when high is the smaller of the two.
		if (pcp->count >= pcp->high) {
			int batch = pcp->batch;
			if (batch > pcp->count)
				batch = pcp->count;
			free_pcppages_bulk(z, batch, pcp);
			pcp->count -= batch;
		}
	}
out:
	local_irq_restore(flags);
}

void free_hot_page(page *pg) { free_hot_cold_page(pg, 0); }

// The vector's pages have no reference left; the last one goes first.
void __pagevec_free(pagevec *pvec)
{
	for (int i = (int)pagevec_count(pvec); --i >= 0;) {
		trace_mm_pagevec_free(pvec->pages[i], (int)pvec->cold);
		free_hot_cold_page(pvec->pages[i], (int)pvec->cold);
	}
}

// Drops one reference, and the block is freed with the last one. The order must be the one used
// for the allocation, because a block that is not compound does not record it.
void __free_pages(page *pg, unsigned int order)
{
	if (put_page_testzero(pg)) {
		trace_mm_page_free_direct(pg, order);
		if (order == 0)
			free_hot_page(pg);
		else
			__free_pages_ok(pg, order);
	}
}

// Only the first frame of a free block carries the buddy flag, so the possible head is tried for
// each order. For frame 13 in a free order-3 block these are 13, 12, 12 and then 8, whose order 3
// covers the frame. The answer can be outdated once the lock is dropped.
bool is_free_buddy_page(page *pg)
{
	zone *z = page_zone(pg);
	unsigned long pfn = page_to_pfn(pg);
	unsigned long flags;
	spin_lock_irqsave(&z->lock, flags);
	unsigned int order = 0;
	for (; order < MAX_ORDER; order++) {
		page *head = pg - (pfn & ((1UL << order) - 1));
		if (PageBuddy(head) && page_order(head) >= order)
			break;
	}
	spin_unlock_irqrestore(&z->lock, flags);
	return order < MAX_ORDER;
}

void free_pages(unsigned long addr, unsigned int order)
{
	// Address 0 is accepted, so the result of a failed __get_free_pages can be passed in.
	if (addr != 0)
		__free_pages(virt_to_page((void *)addr), order);
}
EXPORT_SYMBOL(free_pages);

void drain_local_pages(void *) { drain_pages(smp_processor_id()); }

// Waits until each CPU has emptied its lists. The drain takes the zone locks, so a caller holding
// one, or running with interrupts off, could deadlock.
void drain_all_pages(void) { on_each_cpu(drain_local_pages, nullptr, 1); }

// Makes each page freeable on its own; the first one has its count from prep_new_page already. The
// block must have been allocated without GFP_COMP, as compound tails stay tied to their head.
void split_page(page *pg, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		init_page_count(pg + i);
}

// Stores in the head what freeing needs later, the destructor and the order, and points each tail
// at the head. destroy_compound_page checks these same links, so the two must change together.
void prep_compound_page(page *pg, unsigned long order)
{
	set_compound_page_dtor(pg, free_compound_page);
	set_compound_order(pg, order);
	__SetPageHead(pg);
	for (unsigned long i = 1; i < (1UL << order); i++) {
		page *p = pg + i;
		__SetPageTail(p);
		p->first_page = pg;
	}
}

}  // extern "C"

// Taking blocks.
namespace {

// Splits a block of order high down to order low, the upper halves going to the lists.
inline void expand(zone *z, page *pg, int low, int high, free_area *area, int migratetype)
{
	// From order 3 down to 0, pg[4] is listed at order 2, pg[2] at order 1 and pg[1] at order 0,
	// which leaves pg[0] to the caller. On entry area must be the entry for high, since it steps
	// down along with the order.
	unsigned long size = 1UL << high;
	while (high > low) {
		area--;
		high--;
		size >>= 1;
		list_add(&pg[size].lru, &area->free_list[migratetype]);
		area->nr_free++;
		set_page_order(&pg[size], high);
	}
}

// Searches upwards from the wanted order, so a large block is split just when the smaller ones of
// this type are gone. Needs z->lock; NR_FREE_PAGES is left to the callers.
page *__rmqueue_smallest(zone *z, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order < MAX_ORDER; ++current_order) {
		free_area *area = &z->free_area[current_order];
		if (list_empty(&area->free_list[migratetype]))
			continue;
		page *pg = list_entry(area->free_list[migratetype].next, page, lru);
		list_del(&pg->lru);
		rmv_page_order(pg);
		area->nr_free--;
		expand(z, pg, order, current_order, area, migratetype);
		return pg;
	}
	return nullptr;
}

// Returns the number of frames moved, not of blocks. nr_free counts per order and not per type, so
// relisting leaves it unchanged.
int move_freepages(zone *z, page *start_page, page *end_page, int migratetype)
{
	BUG_ON(page_zone(start_page) != page_zone(end_page));
	int pages_moved = 0;
	for (page *pg = start_page; pg <= end_page;) {
		// Frames in use or on a per-CPU list carry no buddy flag and are passed one by one.
		if (!PageBuddy(pg)) {
			pg++;
			continue;
		}
		unsigned long order = page_order(pg);
		list_del(&pg->lru);
		list_add(&pg->lru, &z->free_area[order].free_list[migratetype]);
		pg += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

// A free block can span several page blocks, and each has its own tag: one order above
// pageblock_order makes 1 << 1 = 2 of them.
void change_pageblock_range(page *pageblock_page, int start_order, int migratetype)
{
	int nr_pageblocks = 1 << (start_order - pageblock_order);
	while (nr_pageblocks--) {
		set_pageblock_migratetype(pageblock_page, migratetype);
		pageblock_page += pageblock_nr_pages;
	}
}

// Another type's block, the largest first, claimed for the requested type where it can be.
page *__rmqueue_fallback(zone *z, int order, int start_migratetype)
{
	// Taking one large block disturbs fewer page blocks of other types than collecting small
	// pieces from many. start_migratetype must be a row of fallbacks; __rmqueue keeps
	// MIGRATE_RESERVE out.
	for (int current_order = MAX_ORDER - 1; current_order >= order; --current_order) {
		for (int migratetype : fallbacks[start_migratetype]) {
			free_area *area = &z->free_area[current_order];
			if (list_empty(&area->free_list[migratetype]))
				continue;
			page *pg = list_entry(area->free_list[migratetype].next, page, lru);
			// Done once, ahead of the move: move_freepages_block may relist this block but does
			// not change the counts.
			area->nr_free--;
			// A large block, or any block taken for a reclaimable request, brings the other free
			// pages of its page block along. If at least half the frames were free, 256 of 512,
			// the page block is retagged too, so pages freed there later go to the new type.
			if (unlikely(current_order >= (pageblock_order >> 1)) ||
			    start_migratetype == MIGRATE_RECLAIMABLE || page_group_by_mobility_disabled) {
				int pages = move_freepages_block(z, pg, start_migratetype);
				if (pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
					set_pageblock_migratetype(pg, start_migratetype);
				// Makes expand list the unused halves under the requested type; without the move
				// they stay with the old one.
				migratetype = start_migratetype;
			}
			list_del(&pg->lru);
			rmv_page_order(pg);
			if (current_order >= pageblock_order)
				change_pageblock_range(pg, current_order, start_migratetype);
			expand(z, pg, order, current_order, area, migratetype);
			trace_mm_page_alloc_extfrag(pg, order, current_order, start_migratetype,
						    migratetype);
			return pg;
		}
	}
	return nullptr;
}

// Tries the requested type, then the other types, then the reserve. The second pass runs with
// MIGRATE_RESERVE, which the test below excludes, so the loop ends after it and may return null.
// Needs z->lock.
page *__rmqueue(zone *z, unsigned int order, int migratetype)
{
	page *pg;
retry_reserve:
	pg = __rmqueue_smallest(z, order, migratetype);
	if (unlikely(!pg) && migratetype != MIGRATE_RESERVE) {
		pg = __rmqueue_fallback(z, order, migratetype);
		if (!pg) {
			migratetype = MIGRATE_RESERVE;
			goto retry_reserve;
		}
	}
	trace_mm_page_alloc_zone_locked(pg, order, migratetype);
	return pg;
}

// Moves up to count order-0 blocks to a per-CPU list, in the order the splits produce them.
int rmqueue_bulk(zone *z, unsigned int order, unsigned long count, list_head *list,
		 int migratetype, int cold)
{
	unsigned long i;
	spin_lock(&z->lock);
	for (i = 0; i < count; ++i) {
		page *pg = __rmqueue(z, order, migratetype);
		if (unlikely(!pg))
			break;
		// list then moves on to the page just added. Hot pages line up behind each other from the
		// head and cold ones in front of each other from the tail, so in both cases the first
		// block split off is also the first handed out.
		if (likely(!cold))
			list_add(&pg->lru, list);
		else
			list_add_tail(&pg->lru, list);
		// The type asked for, even when the page came from another type's list; a later drain
		// lists the page by it.
		set_page_private(pg, migratetype);
		list = &pg->lru;
	}
	// i is the number really taken, which may be less than count. The caller adds the returned
	// value to pcp->count.
	__mod_zone_page_state(z, NR_FREE_PAGES, -(int)(i << order));
	spin_unlock(&z->lock);
	return (int)i;
}

// Catches a page that shows signs of use although it was on a free list.
int check_new_page(page *pg)
{
	if (unlikely(page_mapcount(pg) | (pg->mapping != nullptr) |
		     (__atomic_load_n(&pg->_count.counter, __ATOMIC_RELAXED) != 0) |
		     (pg->flags & PAGE_FLAGS_CHECK_AT_PREP))) {
		bad_page(pg);
		return 1;
	}
	return 0;
}

// A failing frame makes it return 1 with the block on no list, and buffered_rmqueue then tries
// another block.
int prep_new_page(page *pg, int order, gfp_t gfp_flags)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(pg + i)))
			return 1;
	// Until here the field may hold the migrate type from the per-CPU list.
	set_page_private(pg, 0);
	set_page_count(pg, 1);
	if (gfp_flags & GFP_ZERO)
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_highpage(pg + i);
	// Without GFP_COMP just the first page has a reference count, so the block is freed whole with
	// its order or goes through split_page first.
	if (order && (gfp_flags & GFP_COMP))
		prep_compound_page(pg, order);
	return 0;
}

page *buffered_rmqueue(zone *preferred_zone, zone *z, int order, gfp_t gfp_flags, int migratetype)
{
	int cold = !!(gfp_flags & GFP_COLD);
	unsigned long flags;
	int cpu;
	page *pg;
again:
	if (likely(order == 0)) {
		local_irq_save(flags);
		cpu = smp_processor_id();
		per_cpu_pages *pcp = &z->pageset[cpu].pcp;
		list_head *list = &pcp->lists[migratetype];
		// The refill takes a whole batch under one hold of the zone lock, so most single-page
		// requests need no lock.
		if (list_empty(list)) {
			pcp->count += rmqueue_bulk(z, 0, pcp->batch, list, migratetype, cold);
			// Still empty means that neither the fallback types nor the reserve had a page.
			if (unlikely(list_empty(list)))
				goto failed;
		}
		if (cold)
			pg = list_entry(list->prev, page, lru);
		else
			pg = list_entry(list->next, page, lru);
		list_del(&pg->lru);
		pcp->count--;
	} else {
		if (unlikely(gfp_flags & GFP_NOFAIL))
			WARN_ON_ONCE(order > 1);
		local_irq_save(flags);
		cpu = smp_processor_id();
		spin_lock(&z->lock);
		pg = __rmqueue(z, order, migratetype);
		spin_unlock(&z->lock);
		if (!pg)
			goto failed;
		// Larger blocks are counted out here; single pages were counted out by rmqueue_bulk when
		// they joined the per-CPU list.
		__mod_zone_page_state(z, NR_FREE_PAGES, -(1 << order));
	}
	__count_cpu_zone_vm_events(cpu, PGALLOC, z, 1L << order);
	local_irq_restore(flags);
	// Runs after the interrupt state is restored, so that clearing a large block does not hold
	// interrupts off.
	if (prep_new_page(pg, order, gfp_flags))
		goto again;
	return pg;
failed:
	local_irq_restore(flags);
	return nullptr;
}

page *get_page_from_freelist(gfp_t gfp_mask, void *nodemask, unsigned int order,
			     zonelist *zl, int high_zoneidx, int alloc_flags, zone *preferred_zone,
			     int migratetype)
{
	// Each zone's lowmem_reserve is looked up by the preferred zone, so a lower zone can hold back
	// more from requests that could have been served higher up.
	int classzone_idx = zone_idx(preferred_zone);
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)high_zoneidx) {
		// A zone under its mark is passed over even if it has a fitting block. With
		// ALLOC_NO_WATERMARKS the zones are tried regardless.
		if (!(alloc_flags & ALLOC_NO_WATERMARKS)) {
			unsigned long mark = z->watermark[alloc_flags & ALLOC_WMARK_MASK];
			if (!zone_watermark_ok(z, order, mark, classzone_idx, alloc_flags))
				continue;
		}
		page *pg = buffered_rmqueue(preferred_zone, z, order, gfp_mask, migratetype);
		if (pg)
			return pg;
	}
	return nullptr;
}

}  // namespace

extern "C" {

// Works on the whole page block around pg: with 512 frames to a block, frame 1000 stands for
// frames 512 to 1023. The caller holds z->lock.
int move_freepages_block(zone *z, page *pg, int migratetype)
{
	unsigned long start_pfn = page_to_pfn(pg) & ~(pageblock_nr_pages - 1);
	page *start_page = pfn_to_page(start_pfn);
	page *end_page = start_page + pageblock_nr_pages - 1;
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;

	// A block that begins below the zone is walked from pg onwards, while one that reaches past
	// the zone's end is not moved at all and gives 0.
	if (start_pfn < z->zone_start_pfn)
		start_page = pg;
	if (end_pfn >= z->zone_start_pfn + z->spanned_pages)
		return 0;
	return move_freepages(z, start_page, end_page, migratetype);
}

unsigned long zone_nr_free_pages(zone *z)
{
	unsigned long nr_free_pages = zone_page_state(z, NR_FREE_PAGES);
	// CPUs hold back small counter changes in vm_stat_diff, so the shared figure can be off by
	// their sum. When it is below the drift mark and kswapd is not sleeping, the pending changes
	// are added for a closer value.
	if (nr_free_pages < z->percpu_drift_mark &&
	    !waitqueue_active(&z->zone_pgdat->kswapd_wait)) {
		long x = __atomic_load_n(&z->vm_stat[NR_FREE_PAGES].counter, __ATOMIC_RELAXED);
		int cpu;
		for_each_online_cpu(cpu)
			x += z->pageset[cpu].vm_stat_diff[NR_FREE_PAGES];
		// The parts are read at different moments and may add up to less than zero, which as an
		// unsigned result would look like a huge amount of free memory.
		return x < 0 ? 0 : x;
	}
	return nr_free_pages;
}

int zone_watermark_ok(zone *z, int order, unsigned long mark, int classzone_idx, int alloc_flags)
{
	// Signed, so that a request larger than the free memory gives a negative number that fails the
	// test instead of wrapping.
	long min = mark;
	long free_pages = (long)zone_nr_free_pages(z) - (1L << order) + 1;

	// With both flags a mark of 128 drops to 64 and then to 48.
	if (alloc_flags & ALLOC_HIGH)
		min -= min / 2;
	if (alloc_flags & ALLOC_HARDER)
		min -= min / 4;
	if (free_pages <= min + (long)z->lowmem_reserve[classzone_idx])
		return 0;
	// Blocks below the wanted order cannot serve the request, so they are taken out order by order
	// while the mark is halved. For order 2, mark 128, no reserve and 200 free frames with 100
	// singles and 30 pairs, 197 becomes 97 against 64, then 37 against 32, and passes. With 40
	// pairs the last step has 17 and fails.
	for (int o = 0; o < order; o++) {
		free_pages -= z->free_area[o].nr_free << o;
		min >>= 1;
		if (free_pages <= min)
			return 0;
	}
	return 1;
}

}  // extern "C"

// The allocation entry and its slow path.
namespace {

inline bool task_memdie(void) { return test_bit(THR_MEMDIE, &current_thread_info()->flags); }

void wake_all_kswapd(unsigned int order, zonelist *zl, enum zone_type high_zoneidx)
{
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, high_zoneidx)
		wakeup_kswapd(z, order);
}

int gfp_to_alloc_flags(gfp_t gfp_mask)
{
	const int wait = gfp_mask & GFP_WAIT;
	int alloc_flags = ALLOC_WMARK_MIN | ALLOC_CPUSET;
	alloc_flags |= (gfp_mask & GFP_HIGH);
	// A caller that cannot sleep cannot reclaim either, so it may dig deeper below the mark. A
	// real-time task gets the same, except in interrupt context.
	if (!wait) {
		alloc_flags |= ALLOC_HARDER;
		alloc_flags &= ~ALLOC_CPUSET;
	} else if (unlikely(rt_task(current)) && !in_interrupt()) {
		alloc_flags |= ALLOC_HARDER;
	}
	// In an interrupt, current is just the task that was interrupted, so its flags must not open
	// the reserves to this request.
	if (likely(!(gfp_mask & GFP_NOMEMALLOC)) && !in_interrupt() &&
	    ((current->flags & PF_MEMALLOC) || unlikely(task_memdie())))
		alloc_flags |= ALLOC_NO_WATERMARKS;
	return alloc_flags;
}

// The order of the tests matters: GFP_NORETRY wins over GFP_NOFAIL. For a costly order 5,
// GFP_REPEAT asks for more rounds until 32 pages have been reclaimed in total.
bool should_alloc_retry(gfp_t gfp_mask, unsigned int order, unsigned long pages_reclaimed)
{
	if (gfp_mask & GFP_NORETRY)
		return false;
	if (order <= PAGE_ALLOC_COSTLY_ORDER)
		return true;
	if ((gfp_mask & GFP_REPEAT) && pages_reclaimed < (1UL << order))
		return true;
	if (gfp_mask & GFP_NOFAIL)
		return true;
	return false;
}

page *__alloc_pages_high_priority(gfp_t gfp_mask, unsigned int order, zonelist *zl,
				  enum zone_type high_zoneidx, void *nodemask, zone *preferred_zone,
				  int migratetype)
{
	page *pg;
	// Without GFP_NOFAIL this is a single attempt; with it, the loop ends only with a page.
	do {
		pg = get_page_from_freelist(gfp_mask, nodemask, order, zl, high_zoneidx,
					    ALLOC_NO_WATERMARKS, preferred_zone, migratetype);
		if (!pg && (gfp_mask & GFP_NOFAIL))
			congestion_wait(BLK_RW_ASYNC, HZ / 50);
	} while (!pg && (gfp_mask & GFP_NOFAIL));
	return pg;
}

page *__alloc_pages_direct_reclaim(gfp_t gfp_mask, unsigned int order, zonelist *zl,
				   enum zone_type high_zoneidx, void *nodemask, int alloc_flags,
				   zone *preferred_zone, int migratetype,
				   unsigned long *did_some_progress)
{
	cond_resched();
	// Allocations made by reclaim itself see this flag: the slow path sends them to nopage instead
	// of into reclaim again. It also tests the flag before calling here, so clearing it below
	// destroys no outer setting.
	current->flags |= PF_MEMALLOC;
	reclaim_state rs = {0};
	// Points into this stack frame, so it must be reset before the function returns.
	current->reclaim_state = &rs;
	delayacct_freepages_start();
	*did_some_progress = try_to_free_pages(zl, order, gfp_mask, nodemask);
	delayacct_freepages_end();
	current->reclaim_state = nullptr;
	current->flags &= ~PF_MEMALLOC;
	cond_resched();

	page *pg = nullptr;
	if (likely(*did_some_progress)) {
		pg = get_page_from_freelist(gfp_mask, nodemask, order, zl, high_zoneidx,
					    alloc_flags, preferred_zone, migratetype);
		// Reclaimed pages may sit on other CPUs' lists, where this task cannot take them and they
		// cannot merge into larger blocks. Draining them all makes a second attempt worthwhile.
		if (!pg) {
			drain_all_pages();
			pg = get_page_from_freelist(gfp_mask, nodemask, order, zl, high_zoneidx,
						    alloc_flags, preferred_zone, migratetype);
		}
	}
	return pg;
}

// The OOM step: one more attempt at the high watermark, then the OOM killer.
page *__alloc_pages_may_oom(gfp_t gfp_mask, unsigned int order, zonelist *zl,
			    enum zone_type high_zoneidx, void *nodemask, zone *preferred_zone,
			    int migratetype)
{
	// Another task is already at the OOM step for these zones. The mark is not ours to clear, so
	// sleep for a tick and return null.
	if (!try_set_zone_oom(zl, gfp_mask)) {
		schedule_timeout_uninterruptible(1);
		return nullptr;
	}
	// Another task's kill may just have freed memory.
	page *pg = get_page_from_freelist(gfp_mask | GFP_HARDWALL, nodemask, order, zl,
					  high_zoneidx, ALLOC_WMARK_HIGH | ALLOC_CPUSET,
					  preferred_zone, migratetype);
	// A costly request gets no task killed unless it carries GFP_NOFAIL.
	if (!pg && (order <= PAGE_ALLOC_COSTLY_ORDER || (gfp_mask & GFP_NOFAIL)))
		out_of_memory(zl, gfp_mask, order);
	clear_zonelist_oom(zl, gfp_mask);
	return pg;
}

page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, zonelist *zl,
			     enum zone_type high_zoneidx, void *nodemask, zone *preferred_zone,
			     int migratetype)
{
	const int wait = gfp_mask & GFP_WAIT;
	page *pg = nullptr;
	int alloc_flags;
	unsigned long pages_reclaimed = 0;
	unsigned long did_some_progress;

	// No free_area entry exists for such an order, so retrying could not help, not even with
	// GFP_NOFAIL.
	if (order >= MAX_ORDER) {
		WARN_ON_ONCE(!(gfp_mask & GFP_NOWARN));
		return nullptr;
	}
// Unlike rebalance, a jump to here recomputes alloc_flags, which is how a task picked by the OOM
// killer meanwhile gets at the reserves.
restart:
	wake_all_kswapd(order, zl, high_zoneidx);
	alloc_flags = gfp_to_alloc_flags(gfp_mask);

	// Even a task entitled to the reserves first tries within the watermarks, so it uses them just
	// when nothing else is left.
	pg = get_page_from_freelist(gfp_mask, nodemask, order, zl, high_zoneidx,
				    alloc_flags & ~ALLOC_NO_WATERMARKS, preferred_zone, migratetype);
	if (pg)
		return pg;
rebalance:
	if (alloc_flags & ALLOC_NO_WATERMARKS) {
		pg = __alloc_pages_high_priority(gfp_mask, order, zl, high_zoneidx, nodemask,
						 preferred_zone, migratetype);
		if (pg)
			return pg;
	}
	if (!wait)
		goto nopage;
	// This task is already inside reclaim, and entering it again would recurse.
	if (current->flags & PF_MEMALLOC)
		goto nopage;
	// A task being killed has had its try at the reserves; failing now lets it go on to exit and
	// release its memory.
	if (task_memdie() && !(gfp_mask & GFP_NOFAIL))
		goto nopage;

	pg = __alloc_pages_direct_reclaim(gfp_mask, order, zl, high_zoneidx, nodemask,
					  alloc_flags, preferred_zone, migratetype,
					  &did_some_progress);
	if (pg)
		return pg;

	// Reclaim without GFP_FS is restricted, so its lack of progress does not prove that memory is
	// exhausted, and no task is killed for it.
	if (!did_some_progress) {
		if ((gfp_mask & GFP_FS) && !(gfp_mask & GFP_NORETRY)) {
			if (oom_killer_disabled)
				goto nopage;
			pg = __alloc_pages_may_oom(gfp_mask, order, zl, high_zoneidx, nodemask,
						   preferred_zone, migratetype);
			if (pg)
				return pg;
			// A costly request does not wait for a kill; the others try again with the
			// victim's memory (and, when this task is the victim, its reserves).
			if (order > PAGE_ALLOC_COSTLY_ORDER && !(gfp_mask & GFP_NOFAIL))
				goto nopage;
			goto restart;
		}
	}

	// Sums up all rounds, including those before a restart, for the size test in
	// should_alloc_retry.
	pages_reclaimed += did_some_progress;
	if (should_alloc_retry(gfp_mask, order, pages_reclaimed)) {
		congestion_wait(BLK_RW_ASYNC, HZ / 50);
		goto rebalance;
	}
nopage:
	// The rate limiter is asked last, so failures that stay silent anyway do not use up its
	// allowance.
	if (!(gfp_mask & GFP_NOWARN) && alloc_fail_warn && printk_ratelimit()) {
		printk(KERN_WARNING "%s: page allocation failure. order:%d, mode:0x%x\n",
		       current->comm, order, gfp_mask);
		dump_stack();
		show_mem();
	}
	return nullptr;
}

void alloc_collect_stats(gfp_t gfp_mask, unsigned int order, page *pg, unsigned long start)
{
	// Measured in whole ticks: an allocation that ends in the tick it began in counts as 0, and
	// one spanning 3 ticks as 3 * cycles_per_jiffy.
	u64 clk = (u64)(jiffies - start) * cycles_per_jiffy;
	int ind;
	// Not being able to sleep decides first, then the zone, then the order: a sleeping order-2
	// request without GFP_HIGHMEM counts as LOW_MP.
	if (!(gfp_mask & GFP_WAIT))
		ind = KSTAT_ALLOCSTAT_ATOMIC;
	else if (gfp_mask & GFP_HIGHMEM)
		ind = order > 0 ? KSTAT_ALLOCSTAT_HIGH_MP : KSTAT_ALLOCSTAT_HIGH;
	else
		ind = order > 0 ? KSTAT_ALLOCSTAT_LOW_MP : KSTAT_ALLOCSTAT_LOW;

	unsigned long flags;
	spin_lock_irqsave(&kstat_glb_lock, flags);
	kstat_lat_struct *lat = &kstat_glob.alloc_lat[ind];
	lat->cur.count++;
	if (lat->cur.maxlat < clk)
		lat->cur.maxlat = clk;
	lat->cur.totlat += clk;
	if (!pg)
		kstat_glob.alloc_fails[ind]++;
	spin_unlock_irqrestore(&kstat_glb_lock, flags);
}

}  // namespace

extern "C" {

page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, zonelist *zl, void *nodemask)
{
	enum zone_type high_zoneidx = (enum zone_type)gfp_zone(gfp_mask);
	int migratetype = allocflags_to_migratetype(gfp_mask);
	gfp_mask &= gfp_allowed_mask;

	if (!zl->_zonerefs->zone)
		return nullptr;
	zone *preferred_zone;
	first_zones_zonelist(zl, high_zoneidx, nodemask, &preferred_zone);
	if (!preferred_zone)
		return nullptr;

	unsigned long start = jiffies;
	page *pg = get_page_from_freelist(gfp_mask | GFP_HARDWALL, nodemask, order, zl,
					  high_zoneidx, ALLOC_WMARK_LOW | ALLOC_CPUSET,
					  preferred_zone, migratetype);
	if (unlikely(!pg))
		pg = __alloc_pages_slowpath(gfp_mask, order, zl, high_zoneidx, nodemask,
					    preferred_zone, migratetype);
	alloc_collect_stats(gfp_mask, order, pg, start);

	// A non-zero result means that the charge was refused. The block goes back the normal way and
	// the caller sees a plain failure, although the statistics above have counted a success.
	if (pg && ub_page_charge(pg, order, gfp_mask)) {
		__free_pages(pg, order);
		pg = nullptr;
	}
	trace_mm_page_alloc(pg, order, gfp_mask, migratetype);
	return pg;
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	// page_address covers just the direct mapping, so gfp_mask must not allow high memory.
	page *pg = alloc_pages(gfp_mask, order);
	if (!pg)
		return 0;
	return (unsigned long)page_address(pg);
}
EXPORT_SYMBOL(__get_free_pages);

unsigned long get_zeroed_page(gfp_t gfp_mask) { return __get_free_pages(gfp_mask | GFP_ZERO, 0); }

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	// A size of five pages needs order 3, so eight pages are allocated and split, and the last
	// three are freed again. The split needs a mask without GFP_COMP.
	unsigned int order = get_order(size);
	unsigned long addr = __get_free_pages(gfp_mask, order);
	if (addr) {
		unsigned long alloc_end = addr + (PAGE_SIZE << order);
		unsigned long used = addr + PAGE_ALIGN(size);
		split_page(virt_to_page((void *)addr), order);
		while (used < alloc_end) {
			free_page(used);
			used += PAGE_SIZE;
		}
	}
	return (void *)addr;
}

// size must be the one given to alloc_pages_exact; a smaller one would leave pages at the end
// allocated.
void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt;
	unsigned long end = addr + PAGE_ALIGN(size);
	while (addr < end) {
		free_page(addr);
		addr += PAGE_SIZE;
	}
}

}  // extern "C"

// Reports, isolation and CPU hotplug.
namespace {

// Pages to kilobytes: with PAGE_SHIFT 12 the shift is 2, so 3 pages give 12.
inline unsigned long K(unsigned long pages) { return pages << (PAGE_SHIFT - 10); }

int page_alloc_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(unsigned long)hcpu;
	// A dead CPU no longer touches its lists, so they can be emptied from here; otherwise its
	// pages would stay out of reach.
	if (action == CPU_DEAD || action == CPU_DEAD_FROZEN) {
		drain_pages(cpu);
		vm_events_fold_cpu(cpu);
		refresh_cpu_vm_stats(cpu);
	}
	return NOTIFY_OK;
}

notifier_block page_alloc_cpu_nb = {page_alloc_cpu_notify, nullptr, 0};

}  // namespace

extern "C" {

void show_free_areas(void)
{
	zone *z;
	int cpu;
	for_each_populated_zone(z) {
		printk("%s per-cpu:\n", z->name);
		for_each_online_cpu(cpu) {
			per_cpu_pageset *pageset = &z->pageset[cpu];
			printk("CPU %4d: hi:%5d, btch:%4d usd:%4d\n", cpu, pageset->pcp.high,
			       pageset->pcp.batch, pageset->pcp.count);
		}
	}
	printk("active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu unstable:%lu\n"
	       " free:%lu slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu bounce:%lu\n",
	       global_page_state(NR_ACTIVE_ANON), global_page_state(NR_INACTIVE_ANON),
	       global_page_state(NR_ISOLATED_ANON), global_page_state(NR_ACTIVE_FILE),
	       global_page_state(NR_INACTIVE_FILE), global_page_state(NR_ISOLATED_FILE),
	       global_page_state(NR_UNEVICTABLE), global_page_state(NR_FILE_DIRTY),
	       global_page_state(NR_WRITEBACK), global_page_state(NR_UNSTABLE_NFS),
	       global_page_state(NR_FREE_PAGES), global_page_state(NR_SLAB_RECLAIMABLE),
	       global_page_state(NR_SLAB_UNRECLAIMABLE), global_page_state(NR_FILE_MAPPED),
	       global_page_state(NR_SHMEM), global_page_state(NR_PAGETABLE),
	       global_page_state(NR_BOUNCE));

	for_each_populated_zone(z) {
		printk("%s free:%lukB min:%lukB low:%lukB high:%lukB active_anon:%lukB "
		       "inactive_anon:%lukB active_file:%lukB inactive_file:%lukB unevictable:%lukB "
		       "isolated(anon):%lukB isolated(file):%lukB present:%lukB mlocked:%lukB "
		       "dirty:%lukB writeback:%lukB mapped:%lukB shmem:%lukB slab_reclaimable:%lukB "
		       "slab_unreclaimable:%lukB kernel_stack:%lukB pagetables:%lukB unstable:%lukB "
		       "bounce:%lukB writeback_tmp:%lukB pages_scanned:%lu all_unreclaimable? %s\n",
		       z->name, K(zone_nr_free_pages(z)), K(min_wmark_pages(z)), K(low_wmark_pages(z)),
		       K(high_wmark_pages(z)), K(zone_page_state(z, NR_ACTIVE_ANON)),
		       K(zone_page_state(z, NR_INACTIVE_ANON)), K(zone_page_state(z, NR_ACTIVE_FILE)),
		       K(zone_page_state(z, NR_INACTIVE_FILE)), K(zone_page_state(z, NR_UNEVICTABLE)),
		       K(zone_page_state(z, NR_ISOLATED_ANON)), K(zone_page_state(z, NR_ISOLATED_FILE)),
		       K(z->present_pages), K(zone_page_state(z, NR_MLOCK)),
		       K(zone_page_state(z, NR_FILE_DIRTY)), K(zone_page_state(z, NR_WRITEBACK)),
		       K(zone_page_state(z, NR_FILE_MAPPED)), K(zone_page_state(z, NR_SHMEM)),
		       K(zone_page_state(z, NR_SLAB_RECLAIMABLE)),
		       K(zone_page_state(z, NR_SLAB_UNRECLAIMABLE)),
		       zone_page_state(z, NR_KERNEL_STACK) * THREAD_SIZE / 1024,
		       K(zone_page_state(z, NR_PAGETABLE)), K(zone_page_state(z, NR_UNSTABLE_NFS)),
		       K(zone_page_state(z, NR_BOUNCE)), K(zone_page_state(z, NR_WRITEBACK_TEMP)),
		       z->pages_scanned, zone_is_all_unreclaimable(z) ? "yes" : "no");
		printk("lowmem_reserve[]:");
		for (int i = 0; i < MAX_NR_ZONES; i++)
			printk(KERN_CONT " %lu", z->lowmem_reserve[i]);
		printk(KERN_CONT "\n");
	}

	for_each_populated_zone(z) {
		unsigned long nr[MAX_ORDER], flags, total = 0;
		printk("%s: ", z->name);
		// The counts are copied under the lock and printed after it, so that slow console output
		// does not keep the lock held with interrupts off.
		spin_lock_irqsave(&z->lock, flags);
		for (int order = 0; order < MAX_ORDER; order++) {
			nr[order] = z->free_area[order].nr_free;
			total += nr[order] << order;
		}
		spin_unlock_irqrestore(&z->lock, flags);
		for (int order = 0; order < MAX_ORDER; order++)
			printk(KERN_CONT "%lu*%lukB ", nr[order], K(1UL << order));
		printk(KERN_CONT "= %lukB\n", K(total));
	}
	printk("%ld total pagecache pages\n", (long)global_page_state(NR_FILE_PAGES));
	show_swap_cache_info();
}

int set_migratetype_isolate(page *pg)
{
	zone *z = page_zone(pg);
	unsigned long flags;
	int ret = -EBUSY;
	spin_lock_irqsave(&z->lock, flags);
	// Outside ZONE_MOVABLE, a block of any type but movable is refused with -EBUSY.
	if (get_pageblock_migratetype(pg) == MIGRATE_MOVABLE || zone_idx(z) == ZONE_MOVABLE) {
		set_pageblock_migratetype(pg, MIGRATE_ISOLATE);
		move_freepages_block(z, pg, MIGRATE_ISOLATE);
		ret = 0;
	}
	spin_unlock_irqrestore(&z->lock, flags);
	// Pages listed per CPU before the change could still be handed out. The drain has to wait for
	// the unlock, because it takes the same lock.
	if (!ret)
		drain_all_pages();
	return ret;
}

void unset_migratetype_isolate(page *pg)
{
	zone *z = page_zone(pg);
	unsigned long flags;
	spin_lock_irqsave(&z->lock, flags);
	// Tested under the lock, so a block that is no longer isolated is left alone. The block comes
	// back as movable, whatever it was before.
	if (get_pageblock_migratetype(pg) == MIGRATE_ISOLATE) {
		set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
		move_freepages_block(z, pg, MIGRATE_MOVABLE);
	}
	spin_unlock_irqrestore(&z->lock, flags);
}

int start_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn)
{
	// The range must begin and end on page block boundaries, and end_pfn itself is not part of it.
	BUG_ON(start_pfn & (pageblock_nr_pages - 1));
	BUG_ON(end_pfn & (pageblock_nr_pages - 1));
	unsigned long pfn;
	for (pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages)
		if (set_migratetype_isolate(pfn_to_page(pfn)))
			goto undo;
	return 0;
undo:
	// pfn stands at the block that failed, so just the blocks isolated by this call before it are
	// reverted.
	for (unsigned long undo_pfn = start_pfn; undo_pfn < pfn; undo_pfn += pageblock_nr_pages)
		unset_migratetype_isolate(pfn_to_page(undo_pfn));
	return -EBUSY;
}

int undo_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn)
{
	BUG_ON(start_pfn & (pageblock_nr_pages - 1));
	BUG_ON(end_pfn & (pageblock_nr_pages - 1));
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		page *pg = pfn_to_page(pfn);
		if (get_pageblock_migratetype(pg) == MIGRATE_ISOLATE)
			unset_migratetype_isolate(pg);
	}
	return 0;
}

int test_pages_isolated(unsigned long start_pfn, unsigned long end_pfn)
{
	page *pg = nullptr;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		pg = pfn_to_page(pfn);
		if (get_pageblock_migratetype(pg) != MIGRATE_ISOLATE)
			break;
	}
	// pg is now the first block that is not isolated or, if there is none, the last block. An
	// empty range also counts as busy.
	if (start_pfn >= end_pfn || (pg && get_pageblock_migratetype(pg) != MIGRATE_ISOLATE) || !pg)
		return -EBUSY;

	zone *z = page_zone(pg);
	unsigned long flags;
	int ret = 0;
	spin_lock_irqsave(&z->lock, flags);
	for (unsigned long pfn = start_pfn; pfn < end_pfn;) {
		page *p = pfn_to_page(pfn);
		// A free block is jumped in one step by its order. Any other frame must be unreferenced
		// and still marked as isolated, or the range is reported busy.
		if (PageBuddy(p)) {
			pfn += 1UL << page_order(p);
		} else if (page_count(p) == 0 && page_private(p) == MIGRATE_ISOLATE) {
			pfn += 1;
		} else {
			ret = -EBUSY;
			break;
		}
	}
	spin_unlock_irqrestore(&z->lock, flags);
	return ret;
}

void page_alloc_init(void) { register_cpu_notifier(&page_alloc_cpu_nb); }

}  // extern "C"
