// The set-up of the zones and the memory map from the early node map at boot: zone sizes and
// holes, the Movable zone's start, per-CPU lists, wait tables and page-block bitmaps, the zone
// lists, the watermarks and reserves, and the boot-time hash tables sized from memory.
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

#include "page_alloc_internal.h"

// wait_table_hash_nr_entries aims at one wait queue for this many pages, before its own lower and
// upper limits apply.
#define PAGES_PER_WAITQUEUE 256
#define MMINIT_WARNING 0
#define MMINIT_VERIFY 1
#define MMINIT_TRACE 2
#define ZONELIST_ORDER_ZONE 2

namespace {

// The level must be strictly below mminit_loglevel to be printed, so a loglevel of 0 silences even
// warnings and MMINIT_TRACE messages need at least 3.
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

}  // namespace

// The early node map.
namespace {

// Passing MAX_NUMNODES as nid matches the entries of all nodes, which is how the whole-memory
// callers use it. The result is -1 when nothing matches.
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

// The next index is looked up after the body has run and against the current nr_nodemap_entries. A
// body may therefore append entries, as remove_active_range does through add_active_range, and the
// walk will reach them.
#define for_each_active_range_index_in_nid(i, nid) \
	for (i = first_active_region_index_in_nid(nid); i != -1; i = next_active_region_index_in_nid(i, nid))

// Pages of [range_start, range_end) that no entry of the (sorted) map covers.
unsigned long __absent_pages_in_range(int nid, unsigned long range_start, unsigned long range_end)
{
	// Zone clipping can hand in an inverted range when a zone lies outside the node. Returning 0
	// keeps the unsigned subtraction below from wrapping.
	if (range_end <= range_start)
		return 0;
	// cursor marks how far the range is accounted for, so pages shared by overlapping entries
	// count once. For [0, 100) with entries [10, 40) and [30, 60), the steps add 30 and then 20,
	// leaving 50 absent. In an unsorted map a low entry met late would be cut off by the cursor
	// and reported as a hole.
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

// Widens from the extremes -1UL and 0 over the node's entries, so the map need not be sorted. A
// node without entries comes out as 0 and 0, an empty range.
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
	// A node without entries is logged and reported as 0, which a caller can't tell from memory
	// that really starts at pfn 0.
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
		// The strict comparison keeps entries with equal starts in their existing order. j may run
		// down to -1, which puts r in slot 0.
		while (j >= 0 && early_node_map[j].start_pfn > r.start_pfn) {
			early_node_map[j + 1] = early_node_map[j];
			j--;
		}
		early_node_map[j + 1] = r;
	}
}

// Cuts a zone's range at the node's zone_movable_pfn. If that is 65536, a zone [4096, 262144)
// shrinks to [4096, 65536), a zone starting at or above 65536 collapses to empty, and ZONE_MOVABLE
// runs from 65536 to the node's end or the end of movable_zone, whichever is lower. A value of 0
// means no Movable zone, and the range stays as it is.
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

// Size of the zone within the node, holes included. The Movable cut comes before the clipping to
// the node, and the final comparison turns an inverted range into 0 instead of a huge unsigned
// number.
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

// Holes are counted over the same part of the node that zone_spanned_pages_in_node measures.
// Change the two together: free_area_init_core subtracts this from the spanned size, and a
// mismatch could make that wrap.
unsigned long zone_absent_pages_in_node(int nid, unsigned long zone_type)
{
	unsigned long node_start_pfn, node_end_pfn;
	get_pfn_range_for_nid(nid, &node_start_pfn, &node_end_pfn);
	unsigned long zone_start_pfn = max(arch_zone_lowest_possible_pfn[zone_type], node_start_pfn);
	unsigned long zone_end_pfn = min(arch_zone_highest_possible_pfn[zone_type], node_end_pfn);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, &zone_start_pfn, &zone_end_pfn);
	return __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);
}

// Picks the highest zone, other than ZONE_MOVABLE itself, whose pfn range is not empty; the
// Movable zone is carved from the top of it. The range arrays must be filled first, and if no zone
// has a range the BUG_ON stops the boot.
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

	// A movablecore request is turned into a kernelcore one. With 262144 pages in total and an
	// aligned movablecore of 65536, at least 196608 pages go to the kernel, and a larger explicit
	// kernelcore wins. A request beyond the total gives 0 here instead of wrapping.
	if (required_movablecore) {
		required_movablecore = roundup(required_movablecore, MAX_ORDER_NR_PAGES);
		unsigned long corepages =
			totalpages > required_movablecore ? totalpages - required_movablecore : 0;
		required_kernelcore = max(required_kernelcore, corepages);
	}
	// With no kernelcore demand the caller's zeroed array stays 0, which the zone sizing reads as
	// no Movable zone.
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
				// Memory below movable_zone can't become Movable, so it is credited to kernelcore
				// first. With one entry [0, 262144), usable_startpfn 4096 and kernelcore 65536,
				// 4096 pages are credited here, the other 61440 are taken from pfn 4096 upward,
				// and movable_pfn becomes 65536.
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
				// When lower memory has already met the demand, size_pages is 0 and the Movable
				// zone starts right at start_pfn.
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
	// The boundary goes to a multiple of MAX_ORDER_NR_PAGES so that no buddy block spans two
	// zones. Rounding up favours the kernel's side, and 0 stays 0.
	for (int nid = 0; nid < MAX_NUMNODES; nid++)
		movable_pfn[nid] = roundup(movable_pfn[nid], MAX_ORDER_NR_PAGES);
}

// Stores a size such as 512M as a page count: with a PAGE_SHIFT of 12 that is 131072, and a
// trailing part of a page is dropped. A missing value returns -EINVAL and leaves *core untouched.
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

// Grows the first entry of the same node that the range overlaps or touches, and appends a new
// entry otherwise. With [100, 200) present, adding [200, 300) yields [100, 300), while adding
// [120, 150) changes nothing. New entries go at the end, so the map stays unsorted until
// sort_node_map runs.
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
		// Just the lower edge moves here, because a range that also passes the entry's upper end
		// was taken by the branch above.
		if (start_pfn < r->start_pfn && end_pfn >= r->start_pfn) {
			r->start_pfn = start_pfn;
			return;
		}
	}
	// A full table drops the new range with a log line and no error to the caller, so the zone
	// set-up won't know of that memory. Ranges that merge with an entry still succeed when the
	// table is full.
	if (i >= MAX_ACTIVE_REGIONS) {
		printk(KERN_CRIT "More than %d memory regions, truncating\n", MAX_ACTIVE_REGIONS);
		return;
	}
	early_node_map[i].nid = nid;
	early_node_map[i].start_pfn = start_pfn;
	early_node_map[i].end_pfn = end_pfn;
	nr_nodemap_entries = i + 1;
}

// Entries inside the range are zeroed, entries sticking out on one side are trimmed, and one
// sticking out on both is split: removing [120, 150) from [100, 200) leaves [100, 120) and adds
// [150, 200). A split appends to the map, so it can break the sort order.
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
			// The old end is saved because the upper piece is rebuilt from it. The entry must be
			// shortened before add_active_range runs, or that call would find the piece already
			// contained in it and add nothing.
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
	// Trims and splits leave no gaps, so compaction is needed only when an entry was zeroed.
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

// A non-zero return from work_fn ends the walk early, but the value is not passed on to the
// caller.
void work_with_active_regions(int nid, work_fn_t *work_fn, void *data)
{
	int i;
	for_each_active_range_index_in_nid(i, nid)
		if (work_fn(early_node_map[i].start_pfn, early_node_map[i].end_pfn, data))
			break;
}

// Releases the node's ranges to the boot allocator, cut at max_low_pfn. With a limit of 225280, an
// entry [200000, 262144) frees 25280 pages. An entry starting at or above the limit is skipped,
// which also keeps the length from wrapping.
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

// Falls back to node 0 for a pfn that lies in a hole, so the result can serve as a node index.
// __early_pfn_to_nid keeps the -1 for callers that must tell the difference.
int early_pfn_to_nid(unsigned long pfn)
{
	int nid = __early_pfn_to_nid(pfn);
	return nid >= 0 ? nid : 0;
}

// free_area_init_core reads this value while sizing ZONE_DMA, so a later call no longer affects
// the zone.
void set_dma_reserve(unsigned long new_dma_reserve) { dma_reserve = new_dma_reserve; }

}  // extern "C"

// Zones and the memory map.
namespace {

// fls works on an int, so n must fit in 32 bits. 48 gives 32, and 0 is handled apart to avoid a
// shift by -1.
unsigned long rounddown_pow_of_two(unsigned long n) { return n ? 1UL << (fls((int)n) - 1) : 0; }

// Takes 1/1024 of the zone, caps it at 512 KiB, quarters it and returns a power of two minus one.
// With 4 KiB pages, 262144 pages give 256, capped to 128, then 32; 32 + 16 rounds down to 32 and
// the result is 31. A very small zone ends at 0.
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

// Reinitialising the lists forgets the pages on them, so a set in use must be drained first. A
// batch of 31 gives a high mark of 186; a batch of 0 gives a high mark of 0, while pcp->batch is
// still raised to 1.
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

// Changes the two limits and leaves the listed pages in place. A high of 1000 would give a batch
// of 250, which is cut to 96 when PAGE_SHIFT is 12; a high below 4 still gives 1.
void setup_pagelist_highmark(per_cpu_pageset *p, unsigned long high)
{
	per_cpu_pages *pcp = &p->pcp;
	pcp->high = high;
	pcp->batch = max(1UL, high / 4);
	if ((high / 4) > (PAGE_SHIFT * 8))
		pcp->batch = PAGE_SHIFT * 8;
}

// Gives a power of two from 4 to 4096: 262144 pages make 1024 entries and 300000 make 2048.
// zone_wait_table_init depends on the power of two, since it stores the size's logarithm in
// wait_table_bits.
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
	// Until the slab allocator is up the table has to come from boot memory; a zone set up later
	// uses vmalloc. A null result from either becomes -ENOMEM for the caller to handle.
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

// Converts pages to blocks, blocks to bits, and bits to bytes in whole longs. If a block held 1024
// pages and took 3 bits, with 32-bit longs, 100000 pages would make 98 blocks and 294 bits,
// rounded to 320 bits or 40 bytes.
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
	// The pointer stays null for a size of 0, and setup_per_zone_wmarks tests it before touching
	// page blocks.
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
		// The map covers whole MAX_ORDER blocks even where the node begins or ends inside one. If
		// a block is 1024 pages and the node starts at pfn 1030, start is 1024 and node_mem_map
		// points to index 6 of the allocation.
		unsigned long start = pgdat->node_start_pfn & ~(MAX_ORDER_NR_PAGES - 1);
		unsigned long end = pgdat->node_start_pfn + pgdat->node_spanned_pages;
		end = ALIGN(end, MAX_ORDER_NR_PAGES);
		unsigned long size = (end - start) * sizeof(page);
		page *map = (page *)__alloc_bootmem_node(pgdat, size, L1_CACHE_BYTES, MAX_DMA_ADDRESS_PHYS);
		pgdat->node_mem_map = map + (pgdat->node_start_pfn - start);
	}
	// Biases mem_map so that an absolute pfn indexes it: entry node_start_pfn is the node's first
	// page. The sum is done on integers because the result can point before the allocated array.
	if (pgdat == NODE_DATA(0))
		mem_map = (page *)((unsigned long)pgdat->node_mem_map - pgdat->node_start_pfn * sizeof(page));
}

// A non-null zones_size is taken as given, with no holes if zholes_size is null; otherwise both
// figures come from the node map. free_area_init_core makes the same choice again, and the two
// must agree because the memory map is sized from this total.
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

// Lays the zones end to end from node_start_pfn in index order. The node's memory map must exist
// by now, since memmap_init_zone fills in its page structs.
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

		// The page structs use up memory of the zone they describe, so they are taken off the
		// usable pages. Holes have structs too, hence the spanned size: with 32-byte structs and 4
		// KiB pages, 262144 spanned pages cost 2048. If the cost exceeds the zone, nothing is
		// subtracted, which avoids wrapping.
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
		// alloc_large_system_hash derives its default table size from nr_kernel_pages, which
		// leaves highmem out, and its default upper limit from nr_all_pages.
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

		// zone_batchsize reads present_pages, so that must be set first. The loop covers NR_CPUS,
		// so a CPU that comes online later finds valid empty lists.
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

		// The order matters: memmap_init_zone writes migrate types into the bitmap allocated here,
		// and tests pfns against the zone_start_pfn that init_currently_empty_zone stores.
		setup_usemap(pgdat, z, size);
		int ret = init_currently_empty_zone(z, zone_start_pfn, size);
		BUG_ON(ret);
		memmap_init_zone(size, nid, j, zone_start_pfn, 0);
		zone_start_pfn += size;
	}
}

// Goes from the highest zone index down, so an allocation tries upper zones first and falls back
// toward the scarcer low ones. The null zone ends the list, so the array needs room for
// MAX_NR_ZONES + 1 entries.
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

// Sums the pages above the high watermark in zones up to index offset. A zone at or below its mark
// adds nothing rather than a wrapped difference. The result shifts when the watermarks are
// recalculated.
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

// Keeps up to two page blocks as MIGRATE_RESERVE, based on the min watermark, which must therefore
// be set first. It can run again after the watermark changes: in pfn order, reserved blocks use up
// the quota and surplus ones return to MIGRATE_MOVABLE. The caller holds the zone lock because
// free pages change lists.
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

// Adds the largest lowmem_reserve and the high watermark of a zone, capped at its size: 1008 and
// 30 in a zone of 4000 pages add 1038. Both setup_per_zone functions end with this call, since
// either one changes an input.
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
	// A failed wait table returns before nr_zones and the zone's start pfn are touched.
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
	// size must not be 0, or end_pfn - 1 would fall before the zone; free_area_init_core skips
	// empty zones for its part.
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		page *pg = pfn_to_page(pfn);
		set_page_zone(pg, (enum zone_type)zone_nr);
		BUG_ON(page_zonenum(pg) != zone_nr || page_to_pfn(pg) != pfn);
		init_page_count(pg);
		reset_page_mapcount(pg);
		// Pages start out reserved, so they don't count as free until the boot allocator releases
		// them.
		SetPageReserved(pg);
		// The migrate type is kept per block, so it is written once, at the pfn that begins a
		// block. setup_zone_migrate_reserve later draws its reserve from these movable blocks.
		if (z->zone_start_pfn <= pfn && pfn < z->zone_start_pfn + z->spanned_pages &&
		    !(pfn & (pageblock_nr_pages - 1)))
			set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
		INIT_LIST_HEAD(&pg->lru);
	}
}

// Totals come first because the memory map is sized from node_spanned_pages, and the map comes
// before the zones that fill it.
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
	// A zone begins where its predecessor ends. With memory from pfn 16 and limits 4096, 225280
	// and 262144, the ranges are [16, 4096), [4096, 225280) and [225280, 262144). The max turns a
	// limit below the previous one into an empty zone instead of an inverted one.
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

	// The null arrays make the sizing use the node map and zone_movable_pfn, both of which are
	// final by this point.
	free_area_init_node(0, nullptr, find_min_pfn_for_node(0), nullptr);
}

void build_all_zonelists(void)
{
	current_zonelist_order = ZONELIST_ORDER_ZONE;
	// At boot the lists can be written directly. Later they are rewritten in place under
	// stop_machine, so that no other CPU walks a half-built list.
	if (system_state == SYSTEM_BOOTING) {
		__build_all_zonelists(nullptr);
		mminit_verify_zonelist();
	} else {
		stop_machine(__build_all_zonelists, nullptr, nullptr);
	}
	// The count walks the zonelists, so they must be built first. Mobility grouping goes off when
	// memory can't supply one page block per migrate type: with 1024-page blocks and 5 types,
	// below 5120 pages.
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
		// The zone's share of pages_min in proportion to lowmem, multiplied in 64 bits to avoid
		// overflow. With min_free_kbytes 4096 and 4 KiB pages, pages_min is 1024, and a zone with
		// half of lowmem gets min 512, low 640 and high 768.
		u64 tmp = (u64)pages_min * z->present_pages;
		if (lowmem_pages)
			do_div(tmp, lowmem_pages);
		else
			tmp = 0;
		unsigned long flags;
		spin_lock_irqsave(&z->lock, flags);
		// Highmem gets a small min of 32 to 128 pages, but its low and high marks are still spaced
		// by its proportional share.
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
				// lower keeps back pages from allocations that could have used zones up to j, in
				// proportion to the zones above it. With DMA, Normal and HighMem, Normal at 221184
				// pages, HighMem at 36864 and a DMA ratio of 256, DMA reserves 864 against Normal
				// and 1008 against HighMem. The ratio is raised to at least 1 above, which rules
				// out a division by zero.
				lower->lowmem_reserve[j] = present_pages / sysctl_lowmem_reserve_ratio[idx];
				present_pages += lower->present_pages;
			}
		}
	}
	calculate_totalreserve_pages();
}

// The ratio grows with the square root of the size: 1 GiB gives 3, 10 GiB gives 10, and less than
// 1 GiB gives 1.
void calculate_zone_inactive_ratio(zone *z)
{
	unsigned int gb = z->present_pages >> (30 - PAGE_SHIFT);
	z->inactive_ratio = gb ? int_sqrt(10 * gb) : 1;
}

// The minimum grows with the square root of lowmem, so large machines set aside a smaller
// fraction: 1048576 KiB gives 4096 KiB. The bounds are 128 and 65536 KiB. The zonelists must
// exist, since nr_free_buffer_pages walks them.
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

// fraction is a divisor and must not be 0; 262144 pages with a fraction of 8 give a high mark of
// 32768 for the zone's set on an online CPU.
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
		// The listed pages go back to the zone before setup_pageset clears the lists and count, or
		// they would be lost.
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

	// Without a requested count, lowmem is rounded up to a whole MiB and one entry is allowed per
	// 2^scale bytes. With 4 KiB pages, 225000 pages round to 225024, and a scale of 14 makes 56256
	// entries, later raised to 65536.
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
			// With HASH_SMALL, *_hash_shift is an input as well: it holds the smallest allowed
			// logarithm, so the pointer must not be null.
			if (!(numentries >> *_hash_shift)) {
				numentries = 1UL << *_hash_shift;
				BUG_ON(!numentries);
			}
		} else if (unlikely((numentries * bucketsize) < PAGE_SIZE)) {
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	// The clamp keeps the value within the 32 bits that fls handles in the next step.
	if (numentries > (1UL << 31))
		numentries = 1UL << 31;
	numentries = numentries > 1 ? 1UL << fls((int)(numentries - 1)) : 1;

	// A limit of 0 means the table may take at most 1/16 of the pages counted in nr_all_pages.
	if (max == 0) {
		max = ((unsigned long long)nr_all_pages << PAGE_SHIFT) >> 4;
		max = div_u64(max, bucketsize);
	}
	if (numentries > max)
		numentries = (unsigned long)max;
	// The limit need not be a power of two, so the logarithm rounds down: a cap of 50000 entries
	// leaves 32768.
	log2qty = fls((int)numentries) - 1;

	// A failed allocation is retried at half the size until it is down to one page or one bucket.
	// Outside HASH_EARLY, a size of order MAX_ORDER or more isn't attempted and counts as a
	// failure, so the loop shrinks it too.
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
	// The shift and mask come from the size actually obtained, which may be below the request, so
	// callers must index with these.
	if (_hash_shift)
		*_hash_shift = log2qty;
	if (_hash_mask)
		*_hash_mask = (1 << log2qty) - 1;
	return table;
}

}  // extern "C"

device_initcall(init_per_zone_wmark_min);
