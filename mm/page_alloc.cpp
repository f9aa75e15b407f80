// The buddy page allocator: free blocks per zone, order and migrate type, per-CPU lists of
// single pages, watermarks and the slow path; and the set-up of the zones and the memory map
// from the early node map.
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/thread_info.h>
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/dma.h>
#include <quorv/errno.h>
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

// Allocation flags inside the allocator.
#define ALLOC_WMARK_MIN WMARK_MIN
#define ALLOC_WMARK_LOW WMARK_LOW
#define ALLOC_WMARK_HIGH WMARK_HIGH
#define ALLOC_NO_WATERMARKS 0x04
#define ALLOC_WMARK_MASK (ALLOC_NO_WATERMARKS - 1)
#define ALLOC_HARDER 0x10
#define ALLOC_HIGH 0x20
#define ALLOC_CPUSET 0x40
static_assert(ALLOC_HIGH == GFP_HIGH);

// Orders above this are not retried without being asked to, and never start the OOM killer.
#define PAGE_ALLOC_COSTLY_ORDER 3
#define DEF_PRIORITY 12
#define PAGES_PER_WAITQUEUE 256
#define MMINIT_WARNING 0
#define MMINIT_VERIFY 1
#define MMINIT_TRACE 2

extern "C" {
unsigned long totalram_pages;
unsigned long totalreserve_pages;
gfp_t gfp_allowed_mask = GFP_BOOT_MASK;
int page_group_by_mobility_disabled;
char oom_killer_disabled;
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

#define ZONELIST_ORDER_ZONE 2

namespace {

__printf(3, 4) void mminit_dprintk(int level, const char *prefix, const char *fmt, ...)
{
	if (level >= mminit_loglevel)
		return;
	va_list args;
	va_start(args, fmt);
	printk(level <= MMINIT_VERIFY ? KERN_WARNING : KERN_DEBUG);
	printk(KERN_CONT "mminit::%s ", prefix);
	vprintk(fmt, args);
	va_end(args);
}

// Indexed by the requested type: unmovable, reclaimable, movable.
constexpr int fallbacks[MIGRATE_PCPTYPES][2] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
};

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
	return ((pfn - z->zone_start_pfn) >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

int get_pageblock_migratetype(page *pg)
{
	return (int)get_pageblock_flags_group(pg, 0, NR_PAGEBLOCK_BITS - 1);
}

inline void set_page_order(page *pg, int order)
{
	set_page_private(pg, order);
	__SetPageBuddy(pg);
}

inline void rmv_page_order(page *pg)
{
	__ClearPageBuddy(pg);
	set_page_private(pg, 0);
}

inline unsigned long page_order(page *pg) { return page_private(pg); }

inline void zone_clear_flag(zone *z, zone_flags flag) { clear_bit(flag, &z->flags); }

void bad_page(page *pg)
{
	// Bursts of 60 reports, then at most one summary a minute.
	static unsigned long resume;
	static unsigned long nr_shown;
	static unsigned long nr_unshown;

	if (PageHWPoison(pg)) {
		__ClearPageBuddy(pg);
		return;
	}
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

void free_compound_page(page *pg) { __free_pages_ok(pg, compound_order(pg)); }

}  // namespace

extern "C" {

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

void set_pageblock_migratetype(page *pg, int migratetype)
{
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

void __free_one_page(page *pg, zone *z, unsigned int order, int migratetype)
{
	if (unlikely(PageCompound(pg)) && unlikely(destroy_compound_page(pg, order)))
		return;
	unsigned long page_idx = page_to_pfn(pg) & ((1UL << MAX_ORDER) - 1);
	while (order < MAX_ORDER - 1) {
		unsigned long buddy_idx = page_idx ^ (1UL << order);
		// Signed steps: the buddy and the merged block may lie below this page.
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

// Gives count listed pages back to the buddy lists, taking the lists in turn; interrupts off.
void free_pcppages_bulk(zone *z, int count, per_cpu_pages *pcp)
{
	int migratetype = 0;
	int batch_free = 0;
	// Never more than are listed, so that the walk over the lists always finds a page.
	if (count > pcp->count)
		count = pcp->count;
	spin_lock(&z->lock);
	zone_clear_flag(z, ZONE_ALL_UNRECLAIMABLE);
	z->pages_scanned = 0;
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
			page *pg = list_entry(list->prev, page, lru);
			list_del(&pg->lru);
			__free_one_page(pg, z, 0, (int)page_private(pg));
			trace_mm_page_pcpu_drain(pg, 0, (int)page_private(pg));
		} while (--count && --batch_free && !list_empty(list));
	}
	spin_unlock(&z->lock);
}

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
	__dec_zone_page_state(pg, NR_MLOCK);
	__count_vm_event(UNEVICTABLE_MLOCKFREED);
}

void __free_pages_ok(page *pg, unsigned int order)
{
	int was_mlocked = __TestClearPageMlocked(pg);
	int bad = 0;
	for (unsigned long i = 0; i < (1UL << order); i++)
		bad += free_pages_check(pg + i);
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

	if (PageAnon(pg))
		pg->mapping = nullptr;
	if (free_pages_check(pg))
		return;
	int migratetype = get_pageblock_migratetype(pg);
	set_page_private(pg, migratetype);
	ub_page_uncharge(pg, 0);

	unsigned long flags;
	local_irq_save(flags);
	if (unlikely(was_mlocked))
		free_page_mlock(pg);
	__count_vm_event(PGFREE);

	// Pages of isolated blocks go straight back; reserve pages are listed as movable.
	if (migratetype >= MIGRATE_PCPTYPES) {
		if (unlikely(migratetype == MIGRATE_ISOLATE)) {
			free_one_page(z, pg, 0, migratetype);
			goto out;
		}
		migratetype = MIGRATE_MOVABLE;
	}
	{
		per_cpu_pages *pcp = &z->pageset[smp_processor_id()].pcp;
		if (cold)
			list_add_tail(&pg->lru, &pcp->lists[migratetype]);
		else
			list_add(&pg->lru, &pcp->lists[migratetype]);
		pcp->count++;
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

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0)
		__free_pages(virt_to_page((void *)addr), order);
}

void drain_local_pages(void *) { drain_pages(smp_processor_id()); }

void drain_all_pages(void) { on_each_cpu(drain_local_pages, nullptr, 1); }

void split_page(page *pg, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		init_page_count(pg + i);
}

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

int move_freepages(zone *z, page *start_page, page *end_page, int migratetype)
{
	BUG_ON(page_zone(start_page) != page_zone(end_page));
	int pages_moved = 0;
	for (page *pg = start_page; pg <= end_page;) {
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
	for (int current_order = MAX_ORDER - 1; current_order >= order; --current_order) {
		for (int migratetype : fallbacks[start_migratetype]) {
			free_area *area = &z->free_area[current_order];
			if (list_empty(&area->free_list[migratetype]))
				continue;
			page *pg = list_entry(area->free_list[migratetype].next, page, lru);
			area->nr_free--;
			if (unlikely(current_order >= (pageblock_order >> 1)) ||
			    start_migratetype == MIGRATE_RECLAIMABLE || page_group_by_mobility_disabled) {
				int pages = move_freepages_block(z, pg, start_migratetype);
				if (pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
					set_pageblock_migratetype(pg, start_migratetype);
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
		if (likely(!cold))
			list_add(&pg->lru, list);
		else
			list_add_tail(&pg->lru, list);
		set_page_private(pg, migratetype);
		list = &pg->lru;
	}
	__mod_zone_page_state(z, NR_FREE_PAGES, -(int)(i << order));
	spin_unlock(&z->lock);
	return (int)i;
}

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

int prep_new_page(page *pg, int order, gfp_t gfp_flags)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(pg + i)))
			return 1;
	set_page_private(pg, 0);
	set_page_count(pg, 1);
	if (gfp_flags & GFP_ZERO)
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_highpage(pg + i);
	if (order && (gfp_flags & GFP_COMP))
		prep_compound_page(pg, order);
	return 0;
}

page *buffered_rmqueue(zone *preferred_zone, zone *z, int order, gfp_t gfp_flags, int migratetype)
{
	int cold = !!(gfp_flags & GFP_COLD);
	unsigned long flags;
	page *pg;
again:
	if (likely(order == 0)) {
		local_irq_save(flags);
		per_cpu_pages *pcp = &z->pageset[smp_processor_id()].pcp;
		list_head *list = &pcp->lists[migratetype];
		if (list_empty(list)) {
			pcp->count += rmqueue_bulk(z, 0, pcp->batch, list, migratetype, cold);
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
		spin_lock(&z->lock);
		pg = __rmqueue(z, order, migratetype);
		spin_unlock(&z->lock);
		if (!pg)
			goto failed;
		__mod_zone_page_state(z, NR_FREE_PAGES, -(1 << order));
	}
	__count_zone_vm_events(PGALLOC, z, 1L << order);
	local_irq_restore(flags);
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
	int classzone_idx = zone_idx(preferred_zone);
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)high_zoneidx) {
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

int move_freepages_block(zone *z, page *pg, int migratetype)
{
	unsigned long start_pfn = page_to_pfn(pg) & ~(pageblock_nr_pages - 1);
	page *start_page = pfn_to_page(start_pfn);
	page *end_page = start_page + pageblock_nr_pages - 1;
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;

	if (start_pfn < z->zone_start_pfn)
		start_page = pg;
	if (end_pfn >= z->zone_start_pfn + z->spanned_pages)
		return 0;
	return move_freepages(z, start_page, end_page, migratetype);
}

unsigned long zone_nr_free_pages(zone *z)
{
	unsigned long nr_free_pages = zone_page_state(z, NR_FREE_PAGES);
	if (nr_free_pages < z->percpu_drift_mark &&
	    !waitqueue_active(&z->zone_pgdat->kswapd_wait)) {
		long x = __atomic_load_n(&z->vm_stat[NR_FREE_PAGES].counter, __ATOMIC_RELAXED);
		int cpu;
		for_each_online_cpu(cpu)
			x += z->pageset[cpu].vm_stat_diff[NR_FREE_PAGES];
		return x < 0 ? 0 : x;
	}
	return nr_free_pages;
}

int zone_watermark_ok(zone *z, int order, unsigned long mark, int classzone_idx, int alloc_flags)
{
	long min = mark;
	long free_pages = (long)zone_nr_free_pages(z) - (1L << order) + 1;

	if (alloc_flags & ALLOC_HIGH)
		min -= min / 2;
	if (alloc_flags & ALLOC_HARDER)
		min -= min / 4;
	if (free_pages <= min + (long)z->lowmem_reserve[classzone_idx])
		return 0;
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
	if (!wait) {
		alloc_flags |= ALLOC_HARDER;
		alloc_flags &= ~ALLOC_CPUSET;
	} else if (unlikely(rt_task(current)) && !in_interrupt()) {
		alloc_flags |= ALLOC_HARDER;
	}
	if (likely(!(gfp_mask & GFP_NOMEMALLOC)) && !in_interrupt() &&
	    ((current->flags & PF_MEMALLOC) || unlikely(task_memdie())))
		alloc_flags |= ALLOC_NO_WATERMARKS;
	return alloc_flags;
}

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
	current->flags |= PF_MEMALLOC;
	*did_some_progress = try_to_free_pages(zl, order, gfp_mask, nodemask);
	current->flags &= ~PF_MEMALLOC;
	cond_resched();

	page *pg = nullptr;
	if (likely(*did_some_progress)) {
		pg = get_page_from_freelist(gfp_mask, nodemask, order, zl, high_zoneidx,
					    alloc_flags, preferred_zone, migratetype);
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
	if (!try_set_zone_oom(zl, gfp_mask)) {
		schedule_timeout_uninterruptible(1);
		return nullptr;
	}
	// Another task's kill may just have freed memory.
	page *pg = get_page_from_freelist(gfp_mask | GFP_HARDWALL, nodemask, order, zl,
					  high_zoneidx, ALLOC_WMARK_HIGH | ALLOC_CPUSET,
					  preferred_zone, migratetype);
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

	if (order >= MAX_ORDER) {
		WARN_ON_ONCE(!(gfp_mask & GFP_NOWARN));
		return nullptr;
	}
	wake_all_kswapd(order, zl, high_zoneidx);
	alloc_flags = gfp_to_alloc_flags(gfp_mask);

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
	if (current->flags & PF_MEMALLOC)
		goto nopage;
	if (task_memdie() && !(gfp_mask & GFP_NOFAIL))
		goto nopage;

	pg = __alloc_pages_direct_reclaim(gfp_mask, order, zl, high_zoneidx, nodemask,
					  alloc_flags, preferred_zone, migratetype,
					  &did_some_progress);
	if (pg)
		return pg;

	if (!did_some_progress) {
		if ((gfp_mask & GFP_FS) && !(gfp_mask & GFP_NORETRY)) {
			if (oom_killer_disabled)
				goto nopage;
			pg = __alloc_pages_may_oom(gfp_mask, order, zl, high_zoneidx, nodemask,
						   preferred_zone, migratetype);
			if (pg)
				return pg;
			// Until the OOM killer can free memory, an OOM step without a page ends
			// the request; retrying would only repeat it.
			goto nopage;
		}
	}

	pages_reclaimed += did_some_progress;
	if (should_alloc_retry(gfp_mask, order, pages_reclaimed)) {
		congestion_wait(BLK_RW_ASYNC, HZ / 50);
		goto rebalance;
	}
nopage:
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
	u64 clk = (u64)(jiffies - start) * cycles_per_jiffy;
	int ind;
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

	if (pg && ub_page_charge(pg, order, gfp_mask)) {
		__free_pages(pg, order);
		pg = nullptr;
	}
	trace_mm_page_alloc(pg, order, gfp_mask, migratetype);
	return pg;
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	page *pg = alloc_pages(gfp_mask, order);
	if (!pg)
		return 0;
	return (unsigned long)page_address(pg);
}

unsigned long get_zeroed_page(gfp_t gfp_mask) { return __get_free_pages(gfp_mask | GFP_ZERO, 0); }

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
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

inline unsigned long K(unsigned long pages) { return pages << (PAGE_SHIFT - 10); }

int page_alloc_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(unsigned long)hcpu;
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
	if (get_pageblock_migratetype(pg) == MIGRATE_MOVABLE || zone_idx(z) == ZONE_MOVABLE) {
		set_pageblock_migratetype(pg, MIGRATE_ISOLATE);
		move_freepages_block(z, pg, MIGRATE_ISOLATE);
		ret = 0;
	}
	spin_unlock_irqrestore(&z->lock, flags);
	if (!ret)
		drain_all_pages();
	return ret;
}

void unset_migratetype_isolate(page *pg)
{
	zone *z = page_zone(pg);
	unsigned long flags;
	spin_lock_irqsave(&z->lock, flags);
	if (get_pageblock_migratetype(pg) == MIGRATE_ISOLATE) {
		set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
		move_freepages_block(z, pg, MIGRATE_MOVABLE);
	}
	spin_unlock_irqrestore(&z->lock, flags);
}

int start_isolate_page_range(unsigned long start_pfn, unsigned long end_pfn)
{
	BUG_ON(start_pfn & (pageblock_nr_pages - 1));
	BUG_ON(end_pfn & (pageblock_nr_pages - 1));
	unsigned long pfn;
	for (pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages)
		if (set_migratetype_isolate(pfn_to_page(pfn)))
			goto undo;
	return 0;
undo:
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
	if (start_pfn >= end_pfn || (pg && get_pageblock_migratetype(pg) != MIGRATE_ISOLATE) || !pg)
		return -EBUSY;

	zone *z = page_zone(pg);
	unsigned long flags;
	int ret = 0;
	spin_lock_irqsave(&z->lock, flags);
	for (unsigned long pfn = start_pfn; pfn < end_pfn;) {
		page *p = pfn_to_page(pfn);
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

// The early node map.
namespace {

int first_active_region_index_in_nid(int nid)
{
	for (int i = 0; i < nr_nodemap_entries; i++)
		if (nid == MAX_NUMNODES || early_node_map[i].nid == nid)
			return i;
	return -1;
}

int next_active_region_index_in_nid(int index, int nid)
{
	for (index = index + 1; index < nr_nodemap_entries; index++)
		if (nid == MAX_NUMNODES || early_node_map[index].nid == nid)
			return index;
	return -1;
}

#define for_each_active_range_index_in_nid(i, nid) \
	for (i = first_active_region_index_in_nid(nid); i != -1; i = next_active_region_index_in_nid(i, nid))

// Pages of [range_start, range_end) that no entry of the (sorted) map covers.
unsigned long __absent_pages_in_range(int nid, unsigned long range_start, unsigned long range_end)
{
	if (range_end <= range_start)
		return 0;
	unsigned long covered = 0, cursor = range_start;
	int i;
	for_each_active_range_index_in_nid(i, nid) {
		unsigned long s = max(early_node_map[i].start_pfn, cursor);
		unsigned long e = min(early_node_map[i].end_pfn, range_end);
		if (e > s) {
			covered += e - s;
			cursor = e;
		}
	}
	return (range_end - range_start) - covered;
}

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	*start_pfn = -1UL;
	*end_pfn = 0;
	int i;
	for_each_active_range_index_in_nid(i, (int)nid) {
		*start_pfn = min(*start_pfn, early_node_map[i].start_pfn);
		*end_pfn = max(*end_pfn, early_node_map[i].end_pfn);
	}
	if (*start_pfn == -1UL)
		*start_pfn = 0;
}

unsigned long find_min_pfn_for_node(int nid)
{
	unsigned long min_pfn = -1UL;
	int i;
	for_each_active_range_index_in_nid(i, nid)
		min_pfn = min(min_pfn, early_node_map[i].start_pfn);
	if (min_pfn == -1UL) {
		printk(KERN_WARNING "Could not find start_pfn for node %d\n", nid);
		return 0;
	}
	return min_pfn;
}

void sort_node_map(void)
{
	// Insertion sort: the map is short and start-up only.
	for (int i = 1; i < nr_nodemap_entries; i++) {
		node_active_region r = early_node_map[i];
		int j = i - 1;
		while (j >= 0 && early_node_map[j].start_pfn > r.start_pfn) {
			early_node_map[j + 1] = early_node_map[j];
			j--;
		}
		early_node_map[j + 1] = r;
	}
}

void adjust_zone_range_for_zone_movable(int nid, unsigned long zone_type, unsigned long node_end_pfn,
					unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	if (!zone_movable_pfn[nid])
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zone_movable_pfn[nid];
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (*zone_start_pfn < zone_movable_pfn[nid] && *zone_end_pfn > zone_movable_pfn[nid]) {
		*zone_end_pfn = zone_movable_pfn[nid];
	} else if (*zone_start_pfn >= zone_movable_pfn[nid]) {
		*zone_start_pfn = *zone_end_pfn;
	}
}

unsigned long zone_spanned_pages_in_node(int nid, unsigned long zone_type)
{
	unsigned long node_start_pfn, node_end_pfn;
	get_pfn_range_for_nid(nid, &node_start_pfn, &node_end_pfn);
	unsigned long zone_start_pfn = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_end_pfn = arch_zone_highest_possible_pfn[zone_type];
	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, &zone_start_pfn, &zone_end_pfn);
	if (zone_end_pfn < node_start_pfn || zone_start_pfn > node_end_pfn)
		return 0;
	zone_end_pfn = min(zone_end_pfn, node_end_pfn);
	zone_start_pfn = max(zone_start_pfn, node_start_pfn);
	return zone_end_pfn > zone_start_pfn ? zone_end_pfn - zone_start_pfn : 0;
}

unsigned long zone_absent_pages_in_node(int nid, unsigned long zone_type)
{
	unsigned long node_start_pfn, node_end_pfn;
	get_pfn_range_for_nid(nid, &node_start_pfn, &node_end_pfn);
	unsigned long zone_start_pfn = max(arch_zone_lowest_possible_pfn[zone_type], node_start_pfn);
	unsigned long zone_end_pfn = min(arch_zone_highest_possible_pfn[zone_type], node_end_pfn);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, &zone_start_pfn, &zone_end_pfn);
	return __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);
}

void find_usable_zone_for_movable(void)
{
	int zone_index;
	for (zone_index = MAX_NR_ZONES - 1; zone_index >= 0; zone_index--) {
		if (zone_index == ZONE_MOVABLE)
			continue;
		if (arch_zone_highest_possible_pfn[zone_index] > arch_zone_lowest_possible_pfn[zone_index])
			break;
	}
	BUG_ON(zone_index == -1);
	movable_zone = zone_index;
}

// Where the Movable zone starts, from "kernelcore" and "movablecore".
void find_zone_movable_pfns_for_nodes(unsigned long *movable_pfn)
{
	unsigned long totalpages = 0;
	int usable_nodes = nr_nodemap_entries ? 1 : 0;
	for (int i = 0; i < nr_nodemap_entries; i++)
		totalpages += early_node_map[i].end_pfn - early_node_map[i].start_pfn;

	if (required_movablecore) {
		required_movablecore = roundup(required_movablecore, MAX_ORDER_NR_PAGES);
		unsigned long corepages =
			totalpages > required_movablecore ? totalpages - required_movablecore : 0;
		required_kernelcore = max(required_kernelcore, corepages);
	}
	if (!required_kernelcore || !usable_nodes)
		goto out;

	find_usable_zone_for_movable();
	{
		unsigned long usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];
	restart:
		unsigned long kernelcore_node = required_kernelcore / usable_nodes;
		{
			const int nid = 0;
			if (required_kernelcore < kernelcore_node)
				kernelcore_node = required_kernelcore / usable_nodes;
			unsigned long kernelcore_remaining = kernelcore_node;
			int i;
			for_each_active_range_index_in_nid(i, nid) {
				unsigned long start_pfn = max(early_node_map[i].start_pfn, movable_pfn[nid]);
				unsigned long end_pfn = early_node_map[i].end_pfn;
				if (start_pfn >= end_pfn)
					continue;
				if (start_pfn < usable_startpfn) {
					unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;
					kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
					required_kernelcore -= min(kernel_pages, required_kernelcore);
					if (end_pfn <= usable_startpfn) {
						movable_pfn[nid] = end_pfn;
						continue;
					}
					start_pfn = usable_startpfn;
				}
				unsigned long size_pages = min(end_pfn - start_pfn, kernelcore_remaining);
				movable_pfn[nid] = start_pfn + size_pages;
				required_kernelcore -= min(required_kernelcore, size_pages);
				kernelcore_remaining -= size_pages;
				if (!kernelcore_remaining)
					break;
			}
		}
		usable_nodes--;
		if (usable_nodes && required_kernelcore > (unsigned long)usable_nodes)
			goto restart;
	}
out:
	for (int nid = 0; nid < MAX_NUMNODES; nid++)
		movable_pfn[nid] = roundup(movable_pfn[nid], MAX_ORDER_NR_PAGES);
}

int cmdline_parse_core(char *p, unsigned long *core)
{
	if (!p)
		return -EINVAL;
	unsigned long long coremem = memparse(p, &p) >> PAGE_SHIFT;
	WARN_ON(coremem > 0xffffffffULL);
	*core = (unsigned long)coremem;
	return 0;
}

int cmdline_parse_kernelcore(char *p) { return cmdline_parse_core(p, &required_kernelcore); }
int cmdline_parse_movablecore(char *p) { return cmdline_parse_core(p, &required_movablecore); }
int set_mminit_loglevel(char *str)
{
	get_option(&str, &mminit_loglevel);
	return 0;
}

}  // namespace

early_param("kernelcore", cmdline_parse_kernelcore);
early_param("movablecore", cmdline_parse_movablecore);
early_param("mminit_loglevel", set_mminit_loglevel);

extern "C" {

void add_active_range(unsigned int nid, unsigned long start_pfn, unsigned long end_pfn)
{
	mminit_dprintk(MMINIT_TRACE, "memory_register",
		       "Entering add_active_range(%d, %#lx, %#lx) %d entries of %d used\n", nid,
		       start_pfn, end_pfn, nr_nodemap_entries, MAX_ACTIVE_REGIONS);
	// An empty or inverted range describes no memory.
	if (start_pfn >= end_pfn)
		return;
	int i;
	for (i = 0; i < nr_nodemap_entries; i++) {
		node_active_region *r = &early_node_map[i];
		if (r->nid != (int)nid)
			continue;
		if (start_pfn >= r->start_pfn && end_pfn <= r->end_pfn)
			return;
		if (start_pfn <= r->end_pfn && end_pfn > r->end_pfn) {
			// A range covering the entry on both sides keeps its lower part too.
			if (start_pfn < r->start_pfn)
				r->start_pfn = start_pfn;
			r->end_pfn = end_pfn;
			return;
		}
		if (start_pfn < r->start_pfn && end_pfn >= r->start_pfn) {
			r->start_pfn = start_pfn;
			return;
		}
	}
	if (i >= MAX_ACTIVE_REGIONS) {
		printk(KERN_CRIT "More than %d memory regions, truncating\n", MAX_ACTIVE_REGIONS);
		return;
	}
	early_node_map[i].nid = nid;
	early_node_map[i].start_pfn = start_pfn;
	early_node_map[i].end_pfn = end_pfn;
	nr_nodemap_entries = i + 1;
}

void remove_active_range(unsigned int nid, unsigned long start_pfn, unsigned long end_pfn)
{
	printk(KERN_DEBUG "remove_active_range (%d, %lu, %lu)\n", nid, start_pfn, end_pfn);
	int removed = 0;
	int i;
	for_each_active_range_index_in_nid(i, (int)nid) {
		node_active_region *r = &early_node_map[i];
		if (r->start_pfn >= start_pfn && r->end_pfn <= end_pfn) {
			r->start_pfn = 0;
			r->end_pfn = 0;
			removed = 1;
			continue;
		}
		if (r->start_pfn < start_pfn && r->end_pfn > start_pfn) {
			unsigned long temp_end_pfn = r->end_pfn;
			r->end_pfn = start_pfn;
			if (temp_end_pfn > end_pfn)
				add_active_range(nid, end_pfn, temp_end_pfn);
			continue;
		}
		if (r->start_pfn >= start_pfn && r->end_pfn > end_pfn && r->start_pfn < end_pfn) {
			r->start_pfn = end_pfn;
			continue;
		}
	}
	if (!removed)
		return;
	// Squeeze out the emptied entries, the first one included.
	int j = 0;
	for (i = 0; i < nr_nodemap_entries; i++) {
		if (early_node_map[i].nid == (int)nid && !early_node_map[i].end_pfn)
			continue;
		early_node_map[j++] = early_node_map[i];
	}
	for (i = j; i < nr_nodemap_entries; i++)
		memset(&early_node_map[i], 0, sizeof(early_node_map[i]));
	nr_nodemap_entries = j;
}

void remove_all_active_ranges(void)
{
	memset(early_node_map, 0, sizeof(early_node_map));
	nr_nodemap_entries = 0;
}

void work_with_active_regions(int nid, work_fn_t *work_fn, void *data)
{
	int i;
	for_each_active_range_index_in_nid(i, nid)
		if (work_fn(early_node_map[i].start_pfn, early_node_map[i].end_pfn, data))
			break;
}

void free_bootmem_with_active_regions(int nid, unsigned long max_low_pfn)
{
	int i;
	for_each_active_range_index_in_nid(i, nid) {
		if (early_node_map[i].start_pfn >= max_low_pfn)
			continue;
		unsigned long end_pfn = min(early_node_map[i].end_pfn, max_low_pfn);
		free_bootmem_node(NODE_DATA(early_node_map[i].nid),
				  PFN_PHYS(early_node_map[i].start_pfn),
				  (end_pfn - early_node_map[i].start_pfn) << PAGE_SHIFT);
	}
}

void sparse_memory_present_with_active_regions(int nid)
{
	// Nothing to record in a flat memory model.
	int i;
	for_each_active_range_index_in_nid(i, nid)
		;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}

unsigned long find_min_pfn_with_active_regions(void) { return find_min_pfn_for_node(MAX_NUMNODES); }

int __early_pfn_to_nid(unsigned long pfn)
{
	for (int i = 0; i < nr_nodemap_entries; i++)
		if (early_node_map[i].start_pfn <= pfn && pfn < early_node_map[i].end_pfn)
			return early_node_map[i].nid;
	return -1;
}

int early_pfn_to_nid(unsigned long pfn)
{
	int nid = __early_pfn_to_nid(pfn);
	return nid >= 0 ? nid : 0;
}

void set_dma_reserve(unsigned long new_dma_reserve) { dma_reserve = new_dma_reserve; }

}  // extern "C"

// Zones and the memory map.
namespace {

unsigned long rounddown_pow_of_two(unsigned long n) { return n ? 1UL << (fls((int)n) - 1) : 0; }

int zone_batchsize(zone *z)
{
	unsigned long batch = z->present_pages / 1024;
	if (batch * PAGE_SIZE > 512 * 1024)
		batch = (512 * 1024) / PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;
	return (int)(rounddown_pow_of_two(batch + batch / 2) - 1);
}

void setup_pageset(per_cpu_pageset *p, unsigned long batch)
{
	memset(p, 0, sizeof(*p));
	per_cpu_pages *pcp = &p->pcp;
	pcp->count = 0;
	pcp->high = 6 * batch;
	pcp->batch = max(1UL, batch);
	for (list_head &l : pcp->lists)
		INIT_LIST_HEAD(&l);
}

void setup_pagelist_highmark(per_cpu_pageset *p, unsigned long high)
{
	per_cpu_pages *pcp = &p->pcp;
	pcp->high = high;
	pcp->batch = max(1UL, high / 4);
	if ((high / 4) > (PAGE_SHIFT * 8))
		pcp->batch = PAGE_SHIFT * 8;
}

unsigned long wait_table_hash_nr_entries(unsigned long pages)
{
	unsigned long size = 1;
	pages /= PAGES_PER_WAITQUEUE;
	while (size < pages)
		size <<= 1;
	size = min(size, 4096UL);
	return max(size, 4UL);
}

int zone_wait_table_init(zone *z, unsigned long zone_size_pages)
{
	pglist_data *pgdat = z->zone_pgdat;
	z->wait_table_hash_nr_entries = wait_table_hash_nr_entries(zone_size_pages);
	z->wait_table_bits = fls((int)z->wait_table_hash_nr_entries) - 1;
	size_t alloc_size = z->wait_table_hash_nr_entries * sizeof(wait_queue_head_t);
	if (!slab_is_available())
		z->wait_table = (wait_queue_head_t *)__alloc_bootmem_node_nopanic(
			pgdat, alloc_size, L1_CACHE_BYTES, MAX_DMA_ADDRESS_PHYS);
	else
		z->wait_table = (wait_queue_head_t *)vmalloc(alloc_size);
	if (!z->wait_table)
		return -ENOMEM;
	for (unsigned long i = 0; i < z->wait_table_hash_nr_entries; ++i)
		init_waitqueue_head(z->wait_table + i);
	return 0;
}

void zone_init_free_lists(zone *z)
{
	for (int order = 0; order < MAX_ORDER; order++) {
		for (list_head &l : z->free_area[order].free_list)
			INIT_LIST_HEAD(&l);
		z->free_area[order].nr_free = 0;
	}
}

unsigned long usemap_size(unsigned long zonesize)
{
	unsigned long usemapsize = roundup(zonesize, pageblock_nr_pages);
	usemapsize = usemapsize >> pageblock_order;
	usemapsize *= NR_PAGEBLOCK_BITS;
	usemapsize = roundup(usemapsize, 8 * sizeof(unsigned long));
	return usemapsize / 8;
}

void setup_usemap(pglist_data *pgdat, zone *z, unsigned long zonesize)
{
	unsigned long size = usemap_size(zonesize);
	z->pageblock_flags = nullptr;
	if (size)
		z->pageblock_flags = (unsigned long *)__alloc_bootmem_node(pgdat, size, L1_CACHE_BYTES,
									  MAX_DMA_ADDRESS_PHYS);
}

void alloc_node_mem_map(pglist_data *pgdat)
{
	if (!pgdat->node_spanned_pages)
		return;
	if (!pgdat->node_mem_map) {
		unsigned long start = pgdat->node_start_pfn & ~(MAX_ORDER_NR_PAGES - 1);
		unsigned long end = pgdat->node_start_pfn + pgdat->node_spanned_pages;
		end = ALIGN(end, MAX_ORDER_NR_PAGES);
		unsigned long size = (end - start) * sizeof(page);
		page *map = (page *)__alloc_bootmem_node(pgdat, size, L1_CACHE_BYTES, MAX_DMA_ADDRESS_PHYS);
		pgdat->node_mem_map = map + (pgdat->node_start_pfn - start);
	}
	if (pgdat == NODE_DATA(0))
		mem_map = (page *)((unsigned long)pgdat->node_mem_map - pgdat->node_start_pfn * sizeof(page));
}

void calculate_node_totalpages(pglist_data *pgdat, unsigned long *zones_size, unsigned long *zholes_size)
{
	unsigned long totalpages = 0, realtotalpages;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		totalpages += zones_size ? zones_size[i] : zone_spanned_pages_in_node(pgdat->node_id, i);
	pgdat->node_spanned_pages = totalpages;
	realtotalpages = totalpages;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		realtotalpages -= zones_size ? (zholes_size ? zholes_size[i] : 0)
					     : zone_absent_pages_in_node(pgdat->node_id, i);
	pgdat->node_present_pages = realtotalpages;
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", pgdat->node_id, realtotalpages);
}

void free_area_init_core(pglist_data *pgdat, unsigned long *zones_size, unsigned long *zholes_size)
{
	int nid = pgdat->node_id;
	unsigned long zone_start_pfn = pgdat->node_start_pfn;

	pgdat->nr_zones = 0;
	init_waitqueue_head(&pgdat->kswapd_wait);
	pgdat->kswapd_max_order = 0;

	for (int j = 0; j < MAX_NR_ZONES; j++) {
		zone *z = pgdat->node_zones + j;
		unsigned long size = zones_size ? zones_size[j] : zone_spanned_pages_in_node(nid, j);
		unsigned long holes = zones_size ? (zholes_size ? zholes_size[j] : 0)
						 : zone_absent_pages_in_node(nid, j);
		unsigned long realsize = size - holes;

		unsigned long memmap_pages = PAGE_ALIGN(size * sizeof(page)) >> PAGE_SHIFT;
		if (realsize >= memmap_pages) {
			realsize -= memmap_pages;
			if (memmap_pages)
				printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n", zone_names[j],
				       memmap_pages);
		} else {
			printk(KERN_WARNING "  %s zone: %lu pages exceeds realsize %lu\n", zone_names[j],
			       memmap_pages, realsize);
		}
		if (j == ZONE_DMA && realsize > dma_reserve) {
			realsize -= dma_reserve;
			printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[0], dma_reserve);
		}
		if (!is_highmem_idx(j))
			nr_kernel_pages += realsize;
		nr_all_pages += realsize;

		z->spanned_pages = size;
		z->present_pages = realsize;
		z->name = zone_names[j];
		spin_lock_init(&z->lock);
		spin_lock_init(&z->lru_lock);
		z->zone_pgdat = pgdat;
		z->prev_priority = DEF_PRIORITY;

		int batch = zone_batchsize(z);
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			setup_pageset(&z->pageset[cpu], batch);
		if (z->present_pages)
			printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%u\n", z->name,
			       z->present_pages, batch);

		for (list_head &l : z->lru)
			INIT_LIST_HEAD(&l);
		memset(&z->reclaim_stat, 0, sizeof(z->reclaim_stat));
		memset(z->vm_stat, 0, sizeof(z->vm_stat));
		z->flags = 0;
		z->pages_scanned = 0;
		if (!size)
			continue;

		setup_usemap(pgdat, z, size);
		int ret = init_currently_empty_zone(z, zone_start_pfn, size);
		BUG_ON(ret);
		memmap_init_zone(size, nid, j, zone_start_pfn, 0);
		zone_start_pfn += size;
	}
}

void build_zonelists(pglist_data *pgdat)
{
	zonelist *zl = &pgdat->node_zonelists[0];
	int nr = 0;
	for (int zone_type = MAX_NR_ZONES - 1; zone_type >= 0; zone_type--) {
		zone *z = pgdat->node_zones + zone_type;
		if (populated_zone(z)) {
			zl->_zonerefs[nr].zone = z;
			zl->_zonerefs[nr].zone_idx = zone_type;
			nr++;
		}
	}
	zl->_zonerefs[nr].zone = nullptr;
	zl->_zonerefs[nr].zone_idx = 0;
	zl->zlcache_ptr = nullptr;
}

int __build_all_zonelists(void *)
{
	pglist_data *pgdat;
	for_each_online_pgdat(pgdat)
		build_zonelists(pgdat);
	return 0;
}

void mminit_verify_zonelist(void)
{
	if (mminit_loglevel < MMINIT_VERIFY)
		return;
	zonelist *zl = &NODE_DATA(0)->node_zonelists[0];
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &NODE_DATA(0)->node_zones[i];
		if (!populated_zone(z))
			continue;
		printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ", "general", 0, z->name);
		zoneref *zr;
		zone *zz;
		for_each_zone_zonelist(zz, zr, zl, (enum zone_type)i)
			printk(KERN_CONT "0:%s ", zz->name);
		printk(KERN_CONT "\n");
	}
}

unsigned long nr_free_zone_pages(int offset)
{
	unsigned long sum = 0;
	zonelist *zl = node_zonelist(0, GFP_KERNEL);
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)offset) {
		unsigned long size = z->present_pages;
		unsigned long high = high_wmark_pages(z);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

void setup_zone_migrate_reserve(zone *z)
{
	unsigned long start_pfn = z->zone_start_pfn;
	unsigned long end_pfn = start_pfn + z->spanned_pages;
	unsigned long reserve = roundup(min_wmark_pages(z), pageblock_nr_pages) >> pageblock_order;
	reserve = min(2UL, reserve);

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		if (!pfn_valid(pfn))
			continue;
		page *pg = pfn_to_page(pfn);
		if (PageReserved(pg))
			continue;
		int block_migratetype = get_pageblock_migratetype(pg);
		if (reserve > 0 && block_migratetype == MIGRATE_RESERVE) {
			reserve--;
			continue;
		}
		if (reserve > 0 && block_migratetype == MIGRATE_MOVABLE) {
			set_pageblock_migratetype(pg, MIGRATE_RESERVE);
			move_freepages_block(z, pg, MIGRATE_RESERVE);
			reserve--;
			continue;
		}
		if (block_migratetype == MIGRATE_RESERVE) {
			set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
			move_freepages_block(z, pg, MIGRATE_MOVABLE);
		}
	}
}

void calculate_totalreserve_pages(void)
{
	unsigned long reserve_pages = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = NODE_DATA(0)->node_zones + i;
		unsigned long max = 0;
		for (int j = i; j < MAX_NR_ZONES; j++)
			if (z->lowmem_reserve[j] > max)
				max = z->lowmem_reserve[j];
		max += high_wmark_pages(z);
		if (max > z->present_pages)
			max = z->present_pages;
		reserve_pages += max;
	}
	totalreserve_pages = reserve_pages;
}

}  // namespace

extern "C" {

int init_currently_empty_zone(zone *z, unsigned long zone_start_pfn, unsigned long size)
{
	pglist_data *pgdat = z->zone_pgdat;
	int ret = zone_wait_table_init(z, size);
	if (ret)
		return ret;
	pgdat->nr_zones = zone_idx(z) + 1;
	z->zone_start_pfn = zone_start_pfn;
	mminit_dprintk(MMINIT_TRACE, "memmap_init", "Initialising map node %d zone %lu pfns %lu -> %lu\n",
		       pgdat->node_id, (unsigned long)zone_idx(z), zone_start_pfn, zone_start_pfn + size);
	zone_init_free_lists(z);
	return 0;
}

void memmap_init_zone(unsigned long size, int nid, unsigned long zone_nr, unsigned long start_pfn, int)
{
	unsigned long end_pfn = start_pfn + size;
	zone *z = &NODE_DATA(nid)->node_zones[zone_nr];
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		page *pg = pfn_to_page(pfn);
		set_page_zone(pg, (enum zone_type)zone_nr);
		BUG_ON(page_zonenum(pg) != zone_nr || page_to_pfn(pg) != pfn);
		init_page_count(pg);
		reset_page_mapcount(pg);
		SetPageReserved(pg);
		if (z->zone_start_pfn <= pfn && pfn < z->zone_start_pfn + z->spanned_pages &&
		    !(pfn & (pageblock_nr_pages - 1)))
			set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
		INIT_LIST_HEAD(&pg->lru);
	}
}

void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size)
{
	pglist_data *pgdat = NODE_DATA(nid);
	pgdat->node_id = nid;
	pgdat->node_start_pfn = node_start_pfn;
	calculate_node_totalpages(pgdat, zones_size, zholes_size);
	alloc_node_mem_map(pgdat);
	printk(KERN_DEBUG "free_area_init_node: node %d, pgdat %08lx, node_mem_map %08lx\n", nid,
	       (unsigned long)pgdat, (unsigned long)pgdat->node_mem_map);
	free_area_init_core(pgdat, zones_size, zholes_size);
}

void free_area_init(unsigned long *zones_size)
{
	free_area_init_node(0, zones_size, 0, nullptr);
}

void free_area_init_nodes(unsigned long *max_zone_pfn)
{
	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	sort_node_map();

	arch_zone_lowest_possible_pfn[0] = find_min_pfn_with_active_regions();
	arch_zone_highest_possible_pfn[0] = max_zone_pfn[0];
	for (int i = 1; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		arch_zone_lowest_possible_pfn[i] = arch_zone_highest_possible_pfn[i - 1];
		arch_zone_highest_possible_pfn[i] = max(max_zone_pfn[i], arch_zone_lowest_possible_pfn[i]);
	}
	arch_zone_lowest_possible_pfn[ZONE_MOVABLE] = 0;
	arch_zone_highest_possible_pfn[ZONE_MOVABLE] = 0;

	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	find_zone_movable_pfns_for_nodes(zone_movable_pfn);

	printk("Zone PFN ranges:\n");
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		printk("  %-8s %0#10lx -> %0#10lx\n", zone_names[i], arch_zone_lowest_possible_pfn[i],
		       arch_zone_highest_possible_pfn[i]);
	}
	printk("Movable zone start PFN for each node\n");
	for (int i = 0; i < MAX_NUMNODES; i++)
		if (zone_movable_pfn[i])
			printk("  Node %d: %lu\n", i, zone_movable_pfn[i]);
	printk("early_node_map[%d] active PFN ranges\n", nr_nodemap_entries);
	for (int i = 0; i < nr_nodemap_entries; i++)
		printk("  %3d: %0#10lx -> %0#10lx\n", early_node_map[i].nid, early_node_map[i].start_pfn,
		       early_node_map[i].end_pfn);

	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_widths",
		       "Section %d Node %d Zone %d Flags %d\n", 0, 0, ZONES_SHIFT, (int)__NR_PAGEFLAGS);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_shifts", "Section %d Node %d Zone %d\n", 0, 0,
		       ZONES_PGSHIFT);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_zoneid", "Zone ID: %d -> %d\n", ZONES_PGSHIFT,
		       ZONES_PGSHIFT + ZONES_SHIFT);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_usage", "location: %d -> %d unused %d -> %d flags %d -> 0\n",
		       32, ZONES_PGSHIFT, ZONES_PGSHIFT, (int)__NR_PAGEFLAGS, (int)__NR_PAGEFLAGS);

	free_area_init_node(0, nullptr, find_min_pfn_for_node(0), nullptr);
}

void build_all_zonelists(void)
{
	current_zonelist_order = ZONELIST_ORDER_ZONE;
	if (system_state == SYSTEM_BOOTING) {
		__build_all_zonelists(nullptr);
		mminit_verify_zonelist();
	} else {
		stop_machine(__build_all_zonelists, nullptr, nullptr);
	}
	vm_total_pages = nr_free_pagecache_pages();
	page_group_by_mobility_disabled = vm_total_pages < pageblock_nr_pages * MIGRATE_TYPES;
	printk("Built %i zonelists in %s order, mobility grouping %s.  Total pages: %ld\n", 1,
	       zonelist_order_name[current_zonelist_order],
	       page_group_by_mobility_disabled ? "off" : "on", (long)vm_total_pages);
}

unsigned long nr_free_buffer_pages(void) { return nr_free_zone_pages(ZONE_NORMAL); }
unsigned long nr_free_pagecache_pages(void) { return nr_free_zone_pages(ZONE_MOVABLE); }

void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	zone *z;
	for_each_zone(z)
		if (!is_highmem(z))
			lowmem_pages += z->present_pages;

	for_each_zone(z) {
		u64 tmp = (u64)pages_min * z->present_pages;
		if (lowmem_pages)
			do_div(tmp, lowmem_pages);
		else
			tmp = 0;
		unsigned long flags;
		spin_lock_irqsave(&z->lock, flags);
		if (is_highmem(z)) {
			unsigned long min_pages = z->present_pages / 1024;
			min_pages = clamp_t(unsigned long, min_pages, 32, 128);
			z->watermark[WMARK_MIN] = min_pages;
		} else {
			z->watermark[WMARK_MIN] = (unsigned long)tmp;
		}
		z->watermark[WMARK_LOW] = min_wmark_pages(z) + ((unsigned long)tmp >> 2);
		z->watermark[WMARK_HIGH] = min_wmark_pages(z) + ((unsigned long)tmp >> 1);
		if (z->spanned_pages && z->pageblock_flags)
			setup_zone_migrate_reserve(z);
		spin_unlock_irqrestore(&z->lock, flags);
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_lowmem_reserve(void)
{
	pglist_data *pgdat;
	for_each_online_pgdat(pgdat) {
		for (int j = 0; j < MAX_NR_ZONES; j++) {
			zone *z = pgdat->node_zones + j;
			unsigned long present_pages = z->present_pages;
			z->lowmem_reserve[j] = 0;
			for (int idx = j - 1; idx >= 0; idx--) {
				zone *lower = pgdat->node_zones + idx;
				if (sysctl_lowmem_reserve_ratio[idx] < 1)
					sysctl_lowmem_reserve_ratio[idx] = 1;
				lower->lowmem_reserve[j] = present_pages / sysctl_lowmem_reserve_ratio[idx];
				present_pages += lower->present_pages;
			}
		}
	}
	calculate_totalreserve_pages();
}

void calculate_zone_inactive_ratio(zone *z)
{
	unsigned int gb = z->present_pages >> (30 - PAGE_SHIFT);
	z->inactive_ratio = gb ? int_sqrt(10 * gb) : 1;
}

int init_per_zone_wmark_min(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);
	if (min_free_kbytes < 128)
		min_free_kbytes = 128;
	if (min_free_kbytes > 65536)
		min_free_kbytes = 65536;
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	zone *z;
	for_each_zone(z)
		calculate_zone_inactive_ratio(z);
	return 0;
}

void setup_pagelist_highmark_all(int fraction)
{
	zone *z;
	for_each_populated_zone(z) {
		int cpu;
		for_each_online_cpu(cpu) {
			unsigned long high = z->present_pages / fraction;
			setup_pagelist_highmark(&z->pageset[cpu], high);
		}
	}
}

void zone_pcp_update(zone *z)
{
	int batch = zone_batchsize(z);
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		unsigned long flags;
		local_irq_save(flags);
		per_cpu_pageset *pset = &z->pageset[cpu];
		free_pcppages_bulk(z, pset->pcp.count, &pset->pcp);
		setup_pageset(pset, batch);
		local_irq_restore(flags);
	}
}

void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
			      unsigned long numentries, int scale, int flags,
			      unsigned int *_hash_shift, unsigned int *_hash_mask, unsigned long limit)
{
	unsigned long long max = limit;
	unsigned long log2qty, size;
	void *table = nullptr;

	if (!numentries) {
		numentries = nr_kernel_pages;
		numentries += (1UL << (20 - PAGE_SHIFT)) - 1;
		numentries >>= 20 - PAGE_SHIFT;
		numentries <<= 20 - PAGE_SHIFT;
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		if (unlikely(flags & HASH_SMALL)) {
			WARN_ON(!(flags & HASH_EARLY));
			if (!(numentries >> *_hash_shift)) {
				numentries = 1UL << *_hash_shift;
				BUG_ON(!numentries);
			}
		} else if (unlikely((numentries * bucketsize) < PAGE_SIZE)) {
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	if (numentries > (1UL << 31))
		numentries = 1UL << 31;
	numentries = numentries > 1 ? 1UL << fls((int)(numentries - 1)) : 1;

	if (max == 0) {
		max = ((unsigned long long)nr_all_pages << PAGE_SHIFT) >> 4;
		max = div_u64(max, bucketsize);
	}
	if (numentries > max)
		numentries = (unsigned long)max;
	log2qty = fls((int)numentries) - 1;

	do {
		size = bucketsize << log2qty;
		if (flags & HASH_EARLY)
			table = __alloc_bootmem_nopanic(size, L1_CACHE_BYTES, MAX_DMA_ADDRESS_PHYS);
		else if (get_order(size) < MAX_ORDER)
			table = alloc_pages_exact(size, GFP_ATOMIC);
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	printk(KERN_INFO "%s hash table entries: %d (order: %d, %lu bytes)\n", tablename,
	       1 << log2qty, fls((int)size) - 1 - PAGE_SHIFT, size);
	if (_hash_shift)
		*_hash_shift = log2qty;
	if (_hash_mask)
		*_hash_mask = (1 << log2qty) - 1;
	return table;
}

}  // extern "C"

device_initcall(init_per_zone_wmark_min);

