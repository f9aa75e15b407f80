// The swap cache: anonymous pages on their way to or from a swap slot, in the page cache of
// one address space indexed by swap entry; and swap-in with readahead around the slot.
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/radix-tree.h>
#include <quorv/rmap.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

namespace {

const address_space_operations swap_aops = [] {
	address_space_operations ops = {};
	ops.writepage = swap_writepage;
	ops.sync_page = block_sync_page;
	ops.set_page_dirty = __set_page_dirty_nobuffers;
	return ops;
}();

struct swap_cache_stats {
	unsigned long add_total;
	unsigned long del_total;
	unsigned long find_success;
	unsigned long find_total;
} swap_cache_info;

}  // namespace

extern "C" {

backing_dev_info swap_backing_dev_info;

address_space swapper_space;

void show_swap_cache_info(void)
{
	printk("%lu pages in swap cache\n", swapper_space.nrpages);
	printk("Swap cache stats: add %lu, delete %lu, find %lu/%lu\n", swap_cache_info.add_total,
	       swap_cache_info.del_total, swap_cache_info.find_success, swap_cache_info.find_total);
	printk("Free swap  = %ldkB\n", nr_swap_pages << (PAGE_SHIFT - 10));
	printk("Total swap = %lukB\n", (unsigned long)total_swap_pages << (PAGE_SHIFT - 10));
}

int __add_to_swap_cache(page *pg, swp_entry_t entry)
{
	BUG_ON(!PageLocked(pg));
	BUG_ON(PageSwapCache(pg));
	BUG_ON(!PageSwapBacked(pg));
	get_page(pg);
	SetPageSwapCache(pg);
	pg->private_ = entry.val;
	spin_lock_irq(&swapper_space.tree_lock);
	int error = radix_tree_insert(&swapper_space.page_tree, entry.val, pg);
	if (likely(!error)) {
		swapper_space.nrpages++;
		__inc_zone_page_state(pg, NR_FILE_PAGES);
		swap_cache_info.add_total++;
	}
	spin_unlock_irq(&swapper_space.tree_lock);
	if (unlikely(error)) {
		pg->private_ = 0;
		ClearPageSwapCache(pg);
		put_page(pg);
	}
	return error;
}

int add_to_swap_cache(page *pg, swp_entry_t entry, gfp_t gfp)
{
	int error = radix_tree_preload(gfp);
	if (!error) {
		error = __add_to_swap_cache(pg, entry);
		radix_tree_preload_end();
	}
	return error;
}

void __delete_from_swap_cache(page *pg)
{
	radix_tree_delete(&swapper_space.page_tree, pg->private_);
	pg->private_ = 0;
	ClearPageSwapCache(pg);
	swapper_space.nrpages--;
	__dec_zone_page_state(pg, NR_FILE_PAGES);
	swap_cache_info.del_total++;
}

int add_to_swap(page *pg)
{
	BUG_ON(!PageLocked(pg));
	BUG_ON(!PageUptodate(pg));
	user_beancounter *ub = pb_grab_page_ub(pg);
	if (IS_ERR(ub))
		return 0;
	swp_entry_t entry = get_swap_page(ub);
	put_beancounter(ub);
	if (!entry.val)
		return 0;
	int err = add_to_swap_cache(pg, entry, GFP_HIGH | GFP_NOMEMALLOC | GFP_NOWARN);
	if (!err) {
		SetPageDirty(pg);
		return 1;
	}
	swapcache_free(entry, nullptr);
	return 0;
}

void delete_from_swap_cache(page *pg)
{
	swp_entry_t entry = {pg->private_};
	spin_lock_irq(&swapper_space.tree_lock);
	__delete_from_swap_cache(pg);
	spin_unlock_irq(&swapper_space.tree_lock);
	swapcache_free(entry, pg);
	put_page(pg);
}

void free_swap_cache(page *pg)
{
	if (PageSwapCache(pg) && !page_mapped(pg) && trylock_page(pg)) {
		try_to_free_swap(pg);
		unlock_page(pg);
	}
}

page *lookup_swap_cache(swp_entry_t entry)
{
	page *pg = find_get_page(&swapper_space, entry.val);
	if (pg)
		swap_cache_info.find_success++;
	swap_cache_info.find_total++;
	return pg;
}

page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp, vm_area_struct *, unsigned long)
{
	page *found, *new_page = nullptr;
	int err;
	do {
		found = find_get_page(&swapper_space, entry.val);
		if (found)
			break;
		if (!new_page) {
			new_page = alloc_page(gfp);
			if (!new_page)
				break;
		}
		err = radix_tree_preload(gfp & GFP_KERNEL);
		if (err)
			break;
		// Only one task may bring the entry in; the others look again.
		err = swapcache_prepare(entry);
		if (err == -EEXIST) {
			radix_tree_preload_end();
			continue;
		}
		if (err) {
			radix_tree_preload_end();
			break;
		}
		__SetPageLocked(new_page);
		__SetPageSwapBacked(new_page);
		err = __add_to_swap_cache(new_page, entry);
		if (likely(!err)) {
			radix_tree_preload_end();
			lru_cache_add_anon(new_page);
			swap_readpage(new_page);
			return new_page;
		}
		radix_tree_preload_end();
		ClearPageSwapBacked(new_page);
		__ClearPageLocked(new_page);
		swapcache_free(entry, nullptr);
	} while (err != -ENOMEM);
	if (new_page)
		put_page(new_page);
	return found;
}

page *swapin_readahead(swp_entry_t entry, gfp_t gfp, vm_area_struct *vma, unsigned long addr)
{
	unsigned long offset;
	int n = valid_swaphandles(entry, &offset);
	for (int i = 0; i < n; i++, offset++) {
		page *pg = read_swap_cache_async(swp_entry(swp_type(entry), offset), gfp, vma, addr);
		if (!pg)
			break;
		put_page(pg);
	}
	lru_add_drain();
	return read_swap_cache_async(entry, gfp, vma, addr);
}

int __init swap_cache_init(void);
int __init swap_cache_init(void)
{
	swap_backing_dev_info.name = "swap";
	swap_backing_dev_info.ra_pages = 0;
	swap_backing_dev_info.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_SWAP_BACKED;
	swap_backing_dev_info.unplug_io_fn = swap_unplug_io_fn;
	BUG_ON(bdi_init(&swap_backing_dev_info));
	INIT_RADIX_TREE(&swapper_space.page_tree, GFP_ATOMIC | GFP_NOWARN);
	spin_lock_init(&swapper_space.tree_lock);
	INIT_LIST_HEAD(&swapper_space.i_mmap_nonlinear);
	INIT_LIST_HEAD(&swapper_space.private_list);
	spin_lock_init(&swapper_space.i_mmap_lock);
	spin_lock_init(&swapper_space.private_lock);
	swapper_space.a_ops = &swap_aops;
	swapper_space.backing_dev_info = &swap_backing_dev_info;
	return 0;
}
}

core_initcall(swap_cache_init);
