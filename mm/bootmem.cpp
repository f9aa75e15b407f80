// The boot-time allocator: one bit per frame of each node's low memory (1 = reserved or
// allocated), zeroed allocations that share the last partly used page, and the hand-over of
// every free frame to the buddy allocator. Start-up only; once the slab allocator is up the
// allocation entries warn once and fall back to it.
#include <asm/page_types.h>
#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>


extern "C" {
bootmem_data bootmem_node_data[1];
int bootmem_debug;
}

namespace {

LIST_HEAD(bdata_list);

#define bdebug(fmt, ...)                                                                   \
	do {                                                                               \
		if (bootmem_debug)                                                         \
			printk(KERN_INFO "bootmem::%s " fmt, __func__, ##__VA_ARGS__);      \
	} while (0)

unsigned long pfn_up(unsigned long x) { return (x >> PAGE_SHIFT) + ((x & (PAGE_SIZE - 1)) != 0); }
unsigned long pfn_down(unsigned long x) { return x >> PAGE_SHIFT; }
unsigned long pfn_phys(unsigned long pfn) { return pfn << PAGE_SHIFT; }

// The node of a page descriptor set: this build has a single node.
bootmem_data *node_bdata(pglist_data *) { return &bootmem_node_data[0]; }
ptrdiff_t node_id(const bootmem_data *bdata) { return bdata - bootmem_node_data; }

unsigned long *node_map(const bootmem_data *bdata) { return (unsigned long *)bdata->node_bootmem_map; }

unsigned long bootmap_bytes(unsigned long pages)
{
	unsigned long bytes = (pages + 7) / 8;
	return ALIGN(bytes, sizeof(long));
}

void link_bootmem(bootmem_data *bdata)
{
	for (bootmem_data *ent : list_entries(&bdata_list, &bootmem_data::list)) {
		if (bdata->node_min_pfn < ent->node_min_pfn) {
			list_add_tail(&bdata->list, &ent->list);
			return;
		}
	}
	list_add_tail(&bdata->list, &bdata_list);
}

unsigned long init_bootmem_core(bootmem_data *bdata, unsigned long mapstart, unsigned long start,
				unsigned long end)
{
	// A node set up again replaces its old map.
	if (bdata->list.next && bdata->list.next != &bdata->list)
		list_del(&bdata->list);
	bdata->node_bootmem_map = __va(pfn_phys(mapstart));
	bdata->node_min_pfn = start;
	bdata->node_low_pfn = end;
	bdata->last_end_off = 0;
	bdata->hint_idx = 0;
	link_bootmem(bdata);

	unsigned long mapsize = bootmap_bytes(end - start);
	memset(bdata->node_bootmem_map, 0xff, mapsize);
	bdebug("nid=%td start=%lx map=%lx end=%lx mapsize=%lx\n", node_id(bdata), start, mapstart,
	       end, mapsize);
	return mapsize;
}


unsigned long free_all_bootmem_core(bootmem_data *bdata)
{
	if (!bdata->node_bootmem_map)
		return 0;
	unsigned long start = bdata->node_min_pfn;
	unsigned long end = bdata->node_low_pfn;
	bool aligned = !(start & (BITS_PER_LONG - 1));
	unsigned long *map = node_map(bdata);
	unsigned long count = 0;

	bdebug("nid=%td start=%lx end=%lx aligned=%d\n", node_id(bdata), start, end, aligned);
	while (start < end) {
		unsigned long idx = start - bdata->node_min_pfn;
		unsigned long vec = ~map[idx / BITS_PER_LONG];
		if (aligned && vec == ~0UL && start + BITS_PER_LONG < end) {
			__free_pages_bootmem(pfn_to_page(start), 5);
			count += BITS_PER_LONG;
		} else {
			for (unsigned long off = 0; vec && off < BITS_PER_LONG; off++, vec >>= 1) {
				if (vec & 1) {
					__free_pages_bootmem(pfn_to_page(start + off), 0);
					count++;
				}
			}
		}
		start += BITS_PER_LONG;
	}

	page *pg = pfn_to_page(__pa(bdata->node_bootmem_map) >> PAGE_SHIFT);
	unsigned long pages = bootmem_bootmap_pages(bdata->node_low_pfn - bdata->node_min_pfn);
	count += pages;
	while (pages--)
		__free_pages_bootmem(pg++, 0);
	bdebug("nid=%td released=%lx\n", node_id(bdata), count);
	return count;
}

void __free(bootmem_data *bdata, unsigned long sidx, unsigned long eidx)
{
	bdebug("nid=%td start=%lx end=%lx\n", node_id(bdata), sidx + bdata->node_min_pfn,
	       eidx + bdata->node_min_pfn);
	if (bdata->hint_idx > sidx)
		bdata->hint_idx = sidx;
	for (unsigned long idx = sidx; idx < eidx; idx++)
		if (!test_and_clear_bit(idx, node_map(bdata)))
			BUG();
}

int __reserve(bootmem_data *bdata, unsigned long sidx, unsigned long eidx, int flags)
{
	bool exclusive = flags & BOOTMEM_EXCLUSIVE;
	bdebug("nid=%td start=%lx end=%lx flags=%x\n", node_id(bdata), sidx + bdata->node_min_pfn,
	       eidx + bdata->node_min_pfn, flags);
	for (unsigned long idx = sidx; idx < eidx; idx++) {
		if (test_and_set_bit(idx, node_map(bdata))) {
			if (exclusive) {
				__free(bdata, sidx, idx);
				return -EBUSY;
			}
			bdebug("silent double reserve of PFN %lx\n", idx + bdata->node_min_pfn);
		}
	}
	return 0;
}

int mark_bootmem_node(bootmem_data *bdata, unsigned long start, unsigned long end, int reserve,
		      int flags)
{
	bdebug("nid=%td start=%lx end=%lx reserve=%d flags=%x\n", node_id(bdata), start, end,
	       reserve, flags);
	BUG_ON(start < bdata->node_min_pfn);
	BUG_ON(end > bdata->node_low_pfn);
	unsigned long sidx = start - bdata->node_min_pfn;
	unsigned long eidx = end - bdata->node_min_pfn;
	if (reserve)
		return __reserve(bdata, sidx, eidx, flags);
	__free(bdata, sidx, eidx);
	return 0;
}

int mark_bootmem(unsigned long start, unsigned long end, int reserve, int flags)
{
	// A range that covers no whole frame changes nothing.
	if (start >= end)
		return 0;
	unsigned long pos = start;
	for (bootmem_data *bdata : list_entries(&bdata_list, &bootmem_data::list)) {
		if (pos < bdata->node_min_pfn || pos >= bdata->node_low_pfn) {
			BUG_ON(pos != start);
			continue;
		}
		unsigned long last = min(bdata->node_low_pfn, end);
		int err = mark_bootmem_node(bdata, pos, last, reserve, flags);
		if (reserve && err) {
			mark_bootmem(start, pos, 0, 0);
			return err;
		}
		if (last == end)
			return 0;
		pos = bdata->node_low_pfn;
	}
	BUG();
}

unsigned long align_idx(const bootmem_data *bdata, unsigned long idx, unsigned long step)
{
	unsigned long base = bdata->node_min_pfn;
	return ALIGN(base + idx, step) - base;
}

unsigned long align_off(const bootmem_data *bdata, unsigned long off, unsigned long align)
{
	unsigned long base = pfn_phys(bdata->node_min_pfn);
	return ALIGN(base + off, align) - base;
}

void *alloc_bootmem_core(bootmem_data *bdata, unsigned long size, unsigned long align,
			 unsigned long goal, unsigned long limit)
{
	bdebug("nid=%td size=%lx [%lu pages] align=%lx goal=%lx limit=%lx\n", node_id(bdata), size,
	       pfn_up(size), align, goal, limit);
	BUG_ON(!size);
	BUG_ON(align & (align - 1));
	BUG_ON(limit && (u64)goal + size > limit);

	if (!bdata->node_bootmem_map)
		return nullptr;
	unsigned long lo = bdata->node_min_pfn;
	unsigned long hi = bdata->node_low_pfn;
	goal >>= PAGE_SHIFT;
	limit >>= PAGE_SHIFT;
	if (limit && hi > limit)
		hi = limit;
	if (hi <= lo)
		return nullptr;
	unsigned long pages = pfn_up(size);
	if (pages > hi - lo)
		return nullptr;

	unsigned long step = max_t(unsigned long, align >> PAGE_SHIFT, 1);
	unsigned long start;
	if (goal && lo < goal && goal < hi)
		start = ALIGN(goal, step);
	else
		start = ALIGN(lo, step);

	unsigned long sidx = start - bdata->node_min_pfn;
	unsigned long midx = hi - bdata->node_min_pfn;
	unsigned long fallback = 0;
	if (bdata->hint_idx > sidx) {
		// The hint only says where to look first: the computed start is tried once more.
		fallback = sidx + 1;
		sidx = align_idx(bdata, bdata->hint_idx, step);
	}

	unsigned long *map = node_map(bdata);
	for (;;) {
		sidx = find_next_zero_bit(map, midx, sidx);
		sidx = align_idx(bdata, sidx, step);
		unsigned long eidx = sidx + pages;
		if (sidx >= midx || eidx > midx) {
			if (!fallback)
				return nullptr;
			sidx = align_idx(bdata, fallback - 1, step);
			fallback = 0;
			continue;
		}
		unsigned long busy = find_next_bit(map, eidx, sidx);
		if (busy < eidx) {
			sidx = align_idx(bdata, busy, step);
			if (sidx == busy)
				sidx += step;
			continue;
		}

		unsigned long start_off;
		if ((bdata->last_end_off & (PAGE_SIZE - 1)) && pfn_down(bdata->last_end_off) + 1 == sidx)
			start_off = align_off(bdata, bdata->last_end_off, align ? align : 1);
		else
			start_off = pfn_phys(sidx);
		int merge = pfn_down(start_off) < sidx;
		unsigned long end_off = start_off + size;

		bdata->last_end_off = end_off;
		bdata->hint_idx = pfn_up(end_off);
		if (__reserve(bdata, pfn_down(start_off) + merge, pfn_up(end_off), BOOTMEM_EXCLUSIVE))
			BUG();
		void *region = __va(pfn_phys(bdata->node_min_pfn) + start_off);
		memset(region, 0, size);
		return region;
	}
}

void *___alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal,
			       unsigned long limit)
{
	if (WARN_ON_ONCE(slab_is_available()))
		return kzalloc(size, GFP_NOWAIT);
restart:
	for (bootmem_data *bdata : list_entries(&bdata_list, &bootmem_data::list)) {
		if (goal && bdata->node_low_pfn <= pfn_down(goal))
			continue;
		if (limit && bdata->node_min_pfn >= pfn_down(limit))
			break;
		void *region = alloc_bootmem_core(bdata, size, align, goal, limit);
		if (region)
			return region;
	}
	if (goal) {
		goal = 0;
		goto restart;
	}
	return nullptr;
}

void *___alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit)
{
	void *mem = ___alloc_bootmem_nopanic(size, align, goal, limit);
	if (mem)
		return mem;
	printk(KERN_ALERT "bootmem alloc of %lu bytes failed!\n", size);
	panic("Out of memory");
}

void *___alloc_bootmem_node(bootmem_data *bdata, unsigned long size, unsigned long align,
			    unsigned long goal, unsigned long limit)
{
	if (WARN_ON_ONCE(slab_is_available()))
		return kzalloc(size, GFP_NOWAIT);
	void *ptr = alloc_bootmem_core(bdata, size, align, goal, limit);
	if (ptr)
		return ptr;
	return ___alloc_bootmem(size, align, goal, limit);
}

int bootmem_debug_setup(char *)
{
	bootmem_debug = 1;
	return 0;
}
early_param("bootmem_debug", bootmem_debug_setup);

}  // namespace

extern "C" {

unsigned long bootmem_bootmap_pages(unsigned long pages)
{
	unsigned long bytes = bootmap_bytes(pages);
	return ALIGN(bytes, PAGE_SIZE) >> PAGE_SHIFT;
}

unsigned long init_bootmem_node(pglist_data *pgdat, unsigned long freepfn, unsigned long startpfn,
				unsigned long endpfn)
{
	return init_bootmem_core(node_bdata(pgdat), freepfn, startpfn, endpfn);
}

unsigned long init_bootmem(unsigned long start, unsigned long pages)
{
	max_low_pfn = pages;
	min_low_pfn = start;
	return init_bootmem_core(&bootmem_node_data[0], start, 0, pages);
}

unsigned long free_all_bootmem_node(pglist_data *pgdat)
{
	return free_all_bootmem_core(node_bdata(pgdat));
}

unsigned long free_all_bootmem(void)
{
	return free_all_bootmem_core(&bootmem_node_data[0]);
}

void free_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size)
{
	bootmem_data *bdata = node_bdata(pgdat);
	unsigned long start = pfn_up(physaddr);
	unsigned long end = pfn_down(physaddr + size);
	if (start < end)
		mark_bootmem_node(bdata, start, end, 0, 0);
}

void free_bootmem(unsigned long addr, unsigned long size)
{
	mark_bootmem(pfn_up(addr), pfn_down(addr + size), 0, 0);
}

int reserve_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size, int flags)
{
	unsigned long start = pfn_down(physaddr);
	unsigned long end = pfn_up(physaddr + size);
	return mark_bootmem_node(node_bdata(pgdat), start, end, 1, flags);
}

int reserve_bootmem(unsigned long addr, unsigned long size, int flags)
{
	return mark_bootmem(pfn_down(addr), pfn_up(addr + size), 1, flags);
}

void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem_nopanic(size, align, goal, 0);
}

void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem(size, align, goal, 0);
}

void *__alloc_bootmem_low(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem(size, align, goal, ARCH_LOW_ADDRESS_LIMIT);
}

void *__alloc_bootmem_node(pglist_data *pgdat, unsigned long size, unsigned long align,
			   unsigned long goal)
{
	if (WARN_ON_ONCE(slab_is_available()))
		return kzalloc(size, GFP_NOWAIT);
	return ___alloc_bootmem_node(node_bdata(pgdat), size, align, goal, 0);
}

void *__alloc_bootmem_node_nopanic(pglist_data *pgdat, unsigned long size, unsigned long align,
				   unsigned long goal)
{
	if (WARN_ON_ONCE(slab_is_available()))
		return kzalloc(size, GFP_NOWAIT);
	void *ptr = alloc_bootmem_core(node_bdata(pgdat), size, align, goal, 0);
	if (ptr)
		return ptr;
	return __alloc_bootmem_nopanic(size, align, goal);
}

void *__alloc_bootmem_low_node(pglist_data *pgdat, unsigned long size, unsigned long align,
			       unsigned long goal)
{
	if (WARN_ON_ONCE(slab_is_available()))
		return kzalloc(size, GFP_NOWAIT);
	return ___alloc_bootmem_node(node_bdata(pgdat), size, align, goal, ARCH_LOW_ADDRESS_LIMIT);
}
}
