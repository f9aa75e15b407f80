// The hibernation image in memory: the copy pages reserved before devices stop, the copy of
// every saveable frame made with interrupts off, and the release of every page the hibernation
// code holds.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/suspend.h>
#include <quorv/swap.h>
#include <quorv/timekeeping.h>
#include <quorv/vermagic.h>
#include <quorv/vmstat.h>

#include "snapshot.h"

// Pages kept free for the I/O that writes the image, and the spare pages on either side.
#define PAGES_FOR_IO 1024UL
#define SPARE_PAGES 256L

#define GFP_IMAGE (GFP_KERNEL | GFP_NOWARN)

extern "C" {

memory_bitmap orig_bm, copy_bm;
unsigned int nr_copy_pages, nr_meta_pages;
unsigned long alloc_normal, alloc_highmem;
void *buffer;

// The frame when it belongs to zone z and exists.
static page *zone_frame(zone *z, unsigned long pfn)
{
	if (!pfn_valid(pfn))
		return nullptr;
	page *pg = pfn_to_page(pfn);
	if (page_zone(pg) != z || swsusp_page_is_forbidden(pg) || swsusp_page_is_free(pg))
		return nullptr;
	return pg;
}

page *saveable_highmem_page(zone *z, unsigned long pfn)
{
	page *pg = zone_frame(z, pfn);
	return pg && !PageReserved(pg) ? pg : nullptr;
}

// Reserved low frames hold the kernel itself: saved, except its no-save data.
page *saveable_page(zone *z, unsigned long pfn)
{
	page *pg = zone_frame(z, pfn);
	if (!pg || (PageReserved(pg) && pfn_is_nosave(pfn)))
		return nullptr;
	return pg;
}

static page *saveable_frame(zone *z, unsigned long pfn)
{
	return is_highmem(z) ? saveable_highmem_page(z, pfn) : saveable_page(z, pfn);
}

static unsigned int count_saveable(bool high)
{
	unsigned int n = 0;
	zone *z;
	for_each_populated_zone(z) {
		if (is_highmem(z) != high)
			continue;
		mark_free_pages(z);
		unsigned long end = z->zone_start_pfn + z->spanned_pages;
		for (unsigned long pfn = z->zone_start_pfn; pfn < end; pfn++)
			if (saveable_frame(z, pfn))
				n++;
	}
	return n;
}

unsigned int count_data_pages(void) { return count_saveable(false); }
unsigned int count_highmem_pages(void) { return count_saveable(true); }

static unsigned long count_free_pages(bool high)
{
	unsigned long n = 0;
	zone *z;
	for_each_populated_zone(z)
		if (is_highmem(z) == high)
			n += zone_page_state(z, NR_FREE_PAGES);
	return n;
}

unsigned int snapshot_additional_pages(zone *z)
{
	unsigned int blocks = DIV_ROUND_UP(z->spanned_pages, BM_BITS_PER_BLOCK);
	unsigned int descriptors = DIV_ROUND_UP(blocks * sizeof(bm_block), LINKED_PAGE_DATA_SIZE);
	return 2 * (blocks + descriptors);
}

void *get_safe_page(gfp_t gfp) { return get_image_page(gfp, PG_SAFE); }

// A page the hibernation code owns: both marks set.
static page *alloc_image_page(gfp_t gfp)
{
	page *pg = alloc_page(gfp);
	if (pg) {
		swsusp_set_page_forbidden(pg);
		swsusp_set_page_free(pg);
	}
	return pg;
}

static void take_copy_page(page *pg)
{
	memory_bm_set_bit(&copy_bm, page_to_pfn(pg));
	if (PageHighMem(pg))
		alloc_highmem++;
	else
		alloc_normal++;
}

static unsigned long preallocate_image_pages(unsigned long nr_pages, gfp_t gfp)
{
	unsigned long taken = 0;
	for (; taken < nr_pages; taken++) {
		page *pg = alloc_image_page(gfp);
		if (!pg)
			break;
		take_copy_page(pg);
	}
	return taken;
}

static unsigned long preallocate_image_memory(unsigned long nr_pages)
{
	return preallocate_image_pages(nr_pages, GFP_IMAGE);
}

static unsigned long preallocate_image_highmem(unsigned long nr_pages)
{
	return nr_pages ? preallocate_image_pages(nr_pages, GFP_IMAGE | GFP_HIGHMEM) : 0;
}

// High memory's share of nr_pages.
static unsigned long preallocate_highmem_fraction(unsigned long nr_pages, unsigned long highmem,
						  unsigned long total)
{
	if (!total)
		return 0;
	return preallocate_image_highmem((unsigned long)div_u64((u64)nr_pages * highmem, (u32)total));
}

// Gives back the copy pages beyond what the saveable pages need.
static void free_unnecessary_pages(void)
{
	unsigned long save = count_data_pages();
	unsigned long to_free_normal = alloc_normal > save ? alloc_normal - save : 0;
	unsigned long to_free_highmem = 0;
	save = count_highmem_pages();
	if (alloc_highmem > save) {
		to_free_highmem = alloc_highmem - save;
	} else {
		save -= alloc_highmem;
		to_free_normal = to_free_normal > save ? to_free_normal - save : 0;
	}
	memory_bm_position_restart(&copy_bm);
	while (to_free_normal || to_free_highmem) {
		unsigned long pfn = memory_bm_next_pfn(&copy_bm);
		if (pfn == BM_END_OF_MAP)
			break;
		page *pg = pfn_to_page(pfn);
		unsigned long *left = PageHighMem(pg) ? &to_free_highmem : &to_free_normal;
		if (!*left)
			continue;
		--*left;
		if (PageHighMem(pg))
			alloc_highmem--;
		else
			alloc_normal--;
		memory_bm_clear_bit(&copy_bm, pfn);
		swsusp_unset_page_forbidden(pg);
		swsusp_unset_page_free(pg);
		__free_page(pg);
	}
}

// What reclaim cannot take: saveable pages less the reclaimable ones.
static unsigned long minimum_image_size(unsigned long saveable)
{
	unsigned long size = global_page_state(NR_SLAB_RECLAIMABLE) + global_page_state(NR_ACTIVE_ANON) +
			     global_page_state(NR_INACTIVE_ANON) + global_page_state(NR_ACTIVE_FILE) +
			     global_page_state(NR_INACTIVE_FILE);
	unsigned long mapped = global_page_state(NR_FILE_MAPPED);
	size = size > mapped ? size - mapped : 0;
	return saveable <= size ? 0 : saveable - size;
}

int hibernate_preallocate_memory(void)
{
	printk(KERN_INFO "PM: Preallocating image memory... ");
	u64 start = (u64)ktime_get();
	unsigned long pages = 0;
	if (memory_bm_create(&orig_bm, GFP_IMAGE, PG_ANY))
		goto err_out;
	if (memory_bm_create(&copy_bm, GFP_IMAGE, PG_ANY))
		goto err_out;
	alloc_normal = 0;
	alloc_highmem = 0;
	{
		unsigned long save_highmem = count_highmem_pages();
		unsigned long saveable = count_data_pages();
		unsigned long highmem = save_highmem + count_free_pages(true);
		long count = (long)(saveable + count_free_pages(false) + highmem) - (long)totalreserve_pages;
		saveable += save_highmem;
		unsigned long extra = 0;
		zone *z;
		for_each_populated_zone(z)
			extra += snapshot_additional_pages(z);
		long max_size = (count - (long)(extra + PAGES_FOR_IO)) / 2 - 2 * SPARE_PAGES;
		if (max_size <= 0)
			goto err_out;
		unsigned long size = DIV_ROUND_UP(image_size, PAGE_SIZE);
		if (size > (unsigned long)max_size)
			size = max_size;
		if (size >= saveable) {
			pages = preallocate_image_highmem(save_highmem);
			pages += preallocate_image_memory(saveable - pages);
			goto out;
		}
		unsigned long minimum = minimum_image_size(saveable);
		if (size < minimum)
			size = minimum < (unsigned long)max_size ? minimum : max_size;
		shrink_all_memory(saveable - size);
		// Everything but max_size pages at once, so reclaim sees the whole shortfall.
		unsigned long pages_highmem = preallocate_image_highmem(highmem / 2);
		unsigned long alloc = (unsigned long)(count - max_size) - pages_highmem;
		pages = preallocate_image_memory(alloc);
		if (pages < alloc)
			goto err_out;
		alloc = max_size - size;
		unsigned long high = preallocate_highmem_fraction(alloc, highmem, (unsigned long)count);
		pages_highmem += high;
		pages += preallocate_image_memory(alloc - high);
		pages += pages_highmem;
		free_unnecessary_pages();
	}
out:
	printk(KERN_CONT "done (allocated %lu pages)\n", pages);
	swsusp_show_speed(start, (u64)ktime_get(), pages, "Allocated");
	return 0;
err_out:
	printk(KERN_CONT "\n");
	swsusp_free();
	return -ENOMEM;
}

// Low memory must hold the low pages' copies and the high ones that do not fit in high memory.
static bool enough_free_mem(unsigned int nr_pages, unsigned int nr_highmem)
{
	unsigned long free = alloc_normal + count_free_pages(false);
	unsigned long high_room = count_free_pages(true) + alloc_highmem;
	unsigned int needed = nr_pages + (nr_highmem > high_room ? nr_highmem - high_room : 0);
	printk(KERN_DEBUG "PM: Normal pages needed: %u + %u, available pages: %u\n", needed, (unsigned int)PAGES_FOR_IO,
	       (unsigned int)free);
	return free > needed + PAGES_FOR_IO;
}

// Copy pages for what preallocation did not cover, taken with interrupts off.
static int swsusp_alloc(unsigned int nr_pages, unsigned int nr_highmem)
{
	if (nr_highmem) {
		buffer = get_image_page(GFP_ATOMIC | GFP_COLD, PG_ANY);
		if (!buffer)
			goto err_out;
		if (nr_highmem > alloc_highmem) {
			unsigned long want = nr_highmem - alloc_highmem;
			unsigned long room = count_free_pages(true);
			unsigned long take = want < room ? want : room;
			nr_pages += want - take;
			for (; take; take--) {
				page *pg = alloc_image_page(GFP_ATOMIC | GFP_HIGHMEM);
				if (!pg)
					goto err_out;
				take_copy_page(pg);
			}
		}
	}
	while (nr_pages > alloc_normal) {
		page *pg = alloc_image_page(GFP_ATOMIC | GFP_COLD);
		if (!pg)
			goto err_out;
		take_copy_page(pg);
	}
	return 0;
err_out:
	swsusp_free();
	return -ENOMEM;
}

static void copy_data_page(unsigned long dst_pfn, unsigned long src_pfn)
{
	page *src = pfn_to_page(src_pfn), *dst = pfn_to_page(dst_pfn);
	void *from = PageHighMem(src) ? kmap_atomic(src, KM_USER0) : lowmem_page_address(src);
	void *to = PageHighMem(dst) ? kmap_atomic(dst, KM_USER1) : lowmem_page_address(dst);
	memcpy(to, from, PAGE_SIZE);
	if (PageHighMem(dst))
		kunmap_atomic(to, KM_USER1);
	if (PageHighMem(src))
		kunmap_atomic(from, KM_USER0);
}

static void copy_data_pages(void)
{
	zone *z;
	for_each_populated_zone(z) {
		mark_free_pages(z);
		unsigned long end = z->zone_start_pfn + z->spanned_pages;
		for (unsigned long pfn = z->zone_start_pfn; pfn < end; pfn++)
			if (saveable_frame(z, pfn))
				memory_bm_set_bit(&orig_bm, pfn);
	}
	memory_bm_position_restart(&orig_bm);
	memory_bm_position_restart(&copy_bm);
	for (;;) {
		unsigned long pfn = memory_bm_next_pfn(&orig_bm);
		if (pfn == BM_END_OF_MAP)
			break;
		copy_data_page(memory_bm_next_pfn(&copy_bm), pfn);
	}
}

int swsusp_save(void)
{
	printk(KERN_INFO "PM: Creating hibernation image: \n");
	drain_local_pages(nullptr);
	unsigned int nr_pages = count_data_pages();
	unsigned int nr_highmem = count_highmem_pages();
	printk(KERN_INFO "PM: Need to copy %u pages\n", nr_pages + nr_highmem);
	if (!enough_free_mem(nr_pages, nr_highmem)) {
		printk(KERN_ERR "PM: Not enough free memory\n");
		return -ENOMEM;
	}
	if (swsusp_alloc(nr_pages, nr_highmem)) {
		printk(KERN_ERR "PM: Memory allocation failed\n");
		return -ENOMEM;
	}
	// The allocations above may have left pages on this CPU's lists: they must read as free.
	drain_local_pages(nullptr);
	copy_data_pages();
	nr_copy_pages = nr_pages + nr_highmem;
	nr_meta_pages = DIV_ROUND_UP(nr_copy_pages * sizeof(u32), PAGE_SIZE);
	printk(KERN_INFO "PM: Hibernation image created (%d pages copied)\n", nr_copy_pages);
	return 0;
}

void swsusp_free(void)
{
	zone *z;
	for_each_populated_zone(z) {
		unsigned long end = z->zone_start_pfn + z->spanned_pages;
		for (unsigned long pfn = z->zone_start_pfn; pfn < end; pfn++) {
			if (!pfn_valid(pfn))
				continue;
			page *pg = pfn_to_page(pfn);
			if (swsusp_page_is_forbidden(pg) && swsusp_page_is_free(pg)) {
				swsusp_unset_page_forbidden(pg);
				swsusp_unset_page_free(pg);
				__free_page(pg);
			}
		}
	}
	// The maps' pages went with the rest: nothing may walk them any more.
	memory_bm_forget(&orig_bm);
	memory_bm_forget(&copy_bm);
	nr_copy_pages = 0;
	nr_meta_pages = 0;
	buffer = nullptr;
	alloc_normal = 0;
	alloc_highmem = 0;
	restore_lists_forget();
}

u32 snapshot_version_code(void) { return QUORV_VERSION_CODE; }

}  // extern "C"
