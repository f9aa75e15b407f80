// Hibernation's page-frame bitmaps: one bit per frame of every populated zone, in blocks of one
// page of bits, and the two basic maps that say which frames the image must leave alone
// (forbidden) and which are free or belong to the hibernation code itself (free).
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include "snapshot.h"

extern "C" {

// Builds bitmaps over the frames of all populated zones and hands out the pages they are made of.
// memory_bm_create merges the zones into extents, cuts these into blocks and takes descriptors
// from a chain allocator; lookups and scans then walk the sorted block list from a shared cursor.
// get_image_page records its pages in the two basic maps, where a frame carrying both marks was
// taken for hibernation. Those maps are built through the same functions, which is why marking
// does nothing until create_basic_memory_bitmaps has published them.
unsigned int allocated_unsafe_pages;
static memory_bitmap *forbidden_pages_map;
static memory_bitmap *free_pages_map;

void *get_image_page(gfp_t gfp, int safe_needed)
{
	void *res = (void *)get_zeroed_page(gfp);
	if (safe_needed)
		while (res && swsusp_page_is_free(virt_to_page(res))) {
			// The image will overwrite this frame: keep it out of the way and try another.
			swsusp_set_page_forbidden(virt_to_page(res));
			allocated_unsafe_pages++;
			res = (void *)get_zeroed_page(gfp);
		}
	if (res) {
		swsusp_set_page_forbidden(virt_to_page(res));
		swsusp_set_page_free(virt_to_page(res));
	}
	return res;
}

// Takes a page from get_image_page. The free mark stays set with PG_UNSAFE_KEEP, while the
// forbidden mark goes either way.
void free_image_page(void *addr, int clear_nosave_free)
{
	page *pg = virt_to_page(addr);
	swsusp_unset_page_forbidden(pg);
	if (clear_nosave_free)
		swsusp_unset_page_free(pg);
	free_page((unsigned long)addr);
}

static void free_list_of_pages(linked_page *list, int clear_page_nosave)
{
	while (list) {
		linked_page *next = list->next;
		free_image_page(list, clear_page_nosave);
		list = next;
	}
}

void chain_init(chain_allocator *ca, gfp_t gfp_mask, int safe_needed)
{
	ca->chain = nullptr;
	// Starting as full makes the first chain_alloc fetch a page, so chain may be null until then.
	ca->used_space = LINKED_PAGE_DATA_SIZE;
	ca->gfp_mask = gfp_mask;
	ca->safe_needed = safe_needed;
}

// Carves zeroed objects from linked pages; they are not freed singly but with the whole chain.
// With 4 KiB pages and 8-byte pointers, 4088 bytes hold 102 descriptors of 40 bytes, and the 103rd
// takes a new page. A size above LINKED_PAGE_DATA_SIZE would not fit even there.
void *chain_alloc(chain_allocator *ca, unsigned int size)
{
	if (LINKED_PAGE_DATA_SIZE - ca->used_space < size) {
		linked_page *lp = static_cast<linked_page *>(get_image_page(ca->gfp_mask, ca->safe_needed));
		if (!lp)
			return nullptr;
		lp->next = ca->chain;
		ca->chain = lp;
		ca->used_space = 0;
	}
	void *ret = ca->chain->data + ca->used_space;
	ca->used_space += size;
	return ret;
}

struct mem_extent {
	list_head hook;
	unsigned long start;
	unsigned long end;
};

static void free_mem_extents(list_head *list)
{
	while (!list_empty(list)) {
		mem_extent *ext = list_first_entry(list, mem_extent, hook);
		list_del(&ext->hook);
		kfree(ext);
	}
}

// The frame ranges of the populated zones, merged where they touch or overlap, ascending.
static int create_mem_extents(list_head *list, gfp_t gfp_mask)
{
	INIT_LIST_HEAD(list);
	zone *z;
	for_each_populated_zone(z) {
		unsigned long start = z->zone_start_pfn, end = start + z->spanned_pages;
		mem_extent *ext;
		list_head *pos = list;
		// Finds the first extent that does not end before start. As ends are exclusive, equality
		// means the ranges touch and can merge.
		list_for_each_entry (ext, list, hook) {
			if (start <= ext->end) {
				pos = &ext->hook;
				break;
			}
		}
		// With no such extent, pos is still the list head and the new one is appended. Otherwise
		// it goes before ext, which keeps the list ascending.
		if (pos == list || end < ext->start) {
			mem_extent *fresh = static_cast<mem_extent *>(kzalloc(sizeof(*fresh), gfp_mask));
			if (!fresh) {
				free_mem_extents(list);
				return -ENOMEM;
			}
			fresh->start = start;
			fresh->end = end;
			list_add_tail(&fresh->hook, pos);
			continue;
		}
		// Overlaps ext: widen it and swallow the extents it now reaches.
		if (start < ext->start)
			ext->start = start;
		if (end > ext->end)
			ext->end = end;
		// Given [0,16) and [100,200), a zone [16,120) widens the first to [0,120), which then
		// reaches the second and becomes [0,200).
		while (ext->hook.next != list) {
			mem_extent *next = list_entry(ext->hook.next, mem_extent, hook);
			if (ext->end < next->start)
				break;
			if (next->end > ext->end)
				ext->end = next->end;
			list_del(&next->hook);
			kfree(next);
		}
	}
	return 0;
}

static void memory_bm_position_reset(memory_bitmap *bm)
{
	bm->cur.block = list_empty(&bm->blocks) ? nullptr : list_first_entry(&bm->blocks, bm_block, hook);
	bm->cur.bit = 0;
}

// The data pages go first, because the descriptors that point to them live in the p_list pages. bm
// ends up empty, but the structure itself stays with the caller.
void memory_bm_free(memory_bitmap *bm, int clear_nosave_free)
{
	bm_block *bb;
	list_for_each_entry (bb, &bm->blocks, hook)
		if (bb->data)
			free_image_page(bb->data, clear_nosave_free);
	free_list_of_pages(bm->p_list, clear_nosave_free);
	bm->p_list = nullptr;
	INIT_LIST_HEAD(&bm->blocks);
	bm->cur.block = nullptr;
}

void memory_bm_forget(memory_bitmap *bm)
{
	INIT_LIST_HEAD(&bm->blocks);
	bm->p_list = nullptr;
	bm->cur.block = nullptr;
}

int memory_bm_create(memory_bitmap *bm, gfp_t gfp_mask, int safe_needed)
{
	chain_allocator ca;
	list_head mem_extents;
	chain_init(&ca, gfp_mask, safe_needed);
	INIT_LIST_HEAD(&bm->blocks);
	bm->p_list = nullptr;
	int error = create_mem_extents(&mem_extents, gfp_mask);
	if (error)
		return error;
	mem_extent *ext;
	list_for_each_entry (ext, &mem_extents, hook) {
		// With 4 KiB pages a block covers 32768 frames, so an extent [0,40000) gives [0,32768) and
		// [32768,40000).
		for (unsigned long pfn = ext->start; pfn < ext->end; pfn += BM_BITS_PER_BLOCK) {
			bm_block *bb = static_cast<bm_block *>(chain_alloc(&ca, sizeof(bm_block)));
			if (!bb)
				goto nomem;
			// A new chain page becomes the head, so p_list has to follow it for the descriptors to
			// be freed later.
			bm->p_list = ca.chain;
			list_add_tail(&bb->hook, &bm->blocks);
			bb->start_pfn = pfn;
			bb->end_pfn = ext->end - pfn > BM_BITS_PER_BLOCK ? pfn + BM_BITS_PER_BLOCK : ext->end;
			bb->data = static_cast<unsigned long *>(get_image_page(gfp_mask, safe_needed));
			if (!bb->data)
				goto nomem;
		}
	}
	bm->p_list = ca.chain;
	memory_bm_position_reset(bm);
	free_mem_extents(&mem_extents);
	return 0;
// The last block may be listed with null data, which memory_bm_free skips.
nomem:
	bm->p_list = ca.chain;
	memory_bm_free(bm, PG_UNSAFE_CLEAR);
	free_mem_extents(&mem_extents);
	return -ENOMEM;
}

// The word and bit of pfn, searching from the last position: -EFAULT when no block covers it.
static int memory_bm_find_bit(memory_bitmap *bm, unsigned long pfn, unsigned long **addr, unsigned int *bit)
{
	bm_block *bb = bm->cur.block;
	if (!bb)
		return -EFAULT;
	while (pfn < bb->start_pfn) {
		if (bb->hook.prev == &bm->blocks)
			return -EFAULT;
		bb = list_entry(bb->hook.prev, bm_block, hook);
	}
	while (pfn >= bb->end_pfn) {
		if (bb->hook.next == &bm->blocks)
			return -EFAULT;
		bb = list_entry(bb->hook.next, bm_block, hook);
	}
	// The frame may fall in a hole: with blocks [0,100) and [200,300), frame 150 ends the walk at
	// the second block and fails here, before the cursor moves.
	if (pfn < bb->start_pfn)
		return -EFAULT;
	// Even a plain test moves this cursor, which memory_bm_next_pfn also uses. A lookup during a
	// scan therefore makes the scan continue just after the frame looked up.
	bm->cur.block = bb;
	pfn -= bb->start_pfn;
	bm->cur.bit = (int)pfn + 1;
	*bit = (unsigned int)pfn;
	*addr = bb->data;
	return 0;
}

// The word holding pfn's bit: every caller but the checked set passes a covered frame.
static unsigned long *covered_word(memory_bitmap *bm, unsigned long pfn, unsigned int *bit)
{
	unsigned long *addr = nullptr;
	int error = memory_bm_find_bit(bm, pfn, &addr, bit);
	BUG_ON(error);
	return addr;
}

void memory_bm_set_bit(memory_bitmap *bm, unsigned long pfn)
{
	unsigned int bit;
	unsigned long *addr = covered_word(bm, pfn, &bit);
	set_bit(bit, addr);
}

int mem_bm_set_bit_check(memory_bitmap *bm, unsigned long pfn)
{
	unsigned long *addr;
	unsigned int bit;
	int error = memory_bm_find_bit(bm, pfn, &addr, &bit);
	if (!error)
		set_bit(bit, addr);
	return error;
}

void memory_bm_clear_bit(memory_bitmap *bm, unsigned long pfn)
{
	unsigned int bit;
	unsigned long *addr = covered_word(bm, pfn, &bit);
	clear_bit(bit, addr);
}

int memory_bm_test_bit(memory_bitmap *bm, unsigned long pfn)
{
	unsigned int bit;
	unsigned long *addr = covered_word(bm, pfn, &bit);
	return test_bit(bit, addr);
}

// With frames 5 and 9 set, successive calls from the start return 5, 9, BM_END_OF_MAP and then 5
// again. Call memory_bm_position_restart before a full scan if other lookups have moved the
// cursor.
unsigned long memory_bm_next_pfn(memory_bitmap *bm)
{
	bm_block *bb = bm->cur.block;
	if (bb) {
		int bit = bm->cur.bit;
		do {
			unsigned long bits = bb->end_pfn - bb->start_pfn;
			// When the last hit was the block's final frame, bit equals bits; nothing is found and
			// the scan moves to the next block.
			unsigned long found = find_next_bit(bb->data, bits, bit);
			if (found < bits) {
				bm->cur.block = bb;
				bm->cur.bit = (int)found + 1;
				return bb->start_pfn + found;
			}
			bb = list_entry(bb->hook.next, bm_block, hook);
			bit = 0;
		} while (&bb->hook != &bm->blocks);
	}
	memory_bm_position_reset(bm);
	return BM_END_OF_MAP;
}

void memory_bm_position_restart(memory_bitmap *bm) { memory_bm_position_reset(bm); }

// The basic maps' markers: without the maps nothing is marked and every test is 0.
static void mark(memory_bitmap *bm, page *pg, bool on)
{
	if (!bm)
		return;
	if (on)
		memory_bm_set_bit(bm, page_to_pfn(pg));
	else
		memory_bm_clear_bit(bm, page_to_pfn(pg));
}

void swsusp_set_page_free(page *pg) { mark(free_pages_map, pg, true); }
void swsusp_unset_page_free(page *pg) { mark(free_pages_map, pg, false); }
void swsusp_set_page_forbidden(page *pg) { mark(forbidden_pages_map, pg, true); }
void swsusp_unset_page_forbidden(page *pg) { mark(forbidden_pages_map, pg, false); }
int swsusp_page_is_free(page *pg) { return free_pages_map ? memory_bm_test_bit(free_pages_map, page_to_pfn(pg)) : 0; }

int swsusp_page_is_forbidden(page *pg)
{
	return forbidden_pages_map ? memory_bm_test_bit(forbidden_pages_map, page_to_pfn(pg)) : 0;
}

int create_basic_memory_bitmaps(void)
{
	BUG_ON(forbidden_pages_map || free_pages_map);
	memory_bitmap *bm1 = static_cast<memory_bitmap *>(kzalloc(sizeof(memory_bitmap), GFP_KERNEL));
	memory_bitmap *bm2 = static_cast<memory_bitmap *>(kzalloc(sizeof(memory_bitmap), GFP_KERNEL));
	// A failed memory_bm_create has already released its own pages, so only the structures remain
	// to be freed.
	if (!bm1 || !bm2 || memory_bm_create(bm1, GFP_KERNEL, PG_ANY))
		goto free;
	if (memory_bm_create(bm2, GFP_KERNEL, PG_ANY)) {
		memory_bm_free(bm1, PG_UNSAFE_CLEAR);
		goto free;
	}
	// Published only once both are complete, so the pages of the maps themselves carry no marks.
	forbidden_pages_map = bm1;
	free_pages_map = bm2;
	mark_nosave_pages(forbidden_pages_map);
	printk(KERN_DEBUG "PM: Basic memory bitmaps created\n");
	return 0;
free:
	kfree(bm1);
	kfree(bm2);
	return -ENOMEM;
}

void free_basic_memory_bitmaps(void)
{
	if (WARN_ON(!forbidden_pages_map || !free_pages_map))
		return;
	memory_bitmap *bm1 = forbidden_pages_map, *bm2 = free_pages_map;
	// Both pointers are cleared before any page is freed; otherwise free_image_page would look up
	// and clear bits in the very maps being torn down.
	forbidden_pages_map = nullptr;
	free_pages_map = nullptr;
	memory_bm_free(bm1, PG_UNSAFE_CLEAR);
	kfree(bm1);
	memory_bm_free(bm2, PG_UNSAFE_CLEAR);
	kfree(bm2);
	printk(KERN_DEBUG "PM: Basic memory bitmaps freed\n");
}

}  // extern "C"
