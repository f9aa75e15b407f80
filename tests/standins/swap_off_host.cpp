// No swap area is ever enabled on the host: no slot is handed out, and releasing a page is
// dropping the reference the mapping held. The swap token is a mark no fault ever sets; a
// test that sets it sees it given back.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/swap.h>

extern "C" {
mm_struct *swap_token_mm;
address_space swapper_space;

void show_swap_cache_info(void) {}
swp_entry_t get_swap_page(user_beancounter *) { return swp_entry_t{0}; }
swp_entry_t get_swap_page_of_type(int) { return swp_entry_t{0}; }
u64 swapdev_block(int, unsigned long) { return 0; }
int swap_duplicate(swp_entry_t) { return -EINVAL; }
int swapcache_prepare(swp_entry_t) { return -ENOENT; }
void swap_free(swp_entry_t) {}
void swapcache_free(swp_entry_t, page *) {}
int free_swap_and_cache(swp_entry_t) { return 0; }
int try_to_free_swap(page *) { return 0; }
int swap_readonly(page *) { return 0; }
int reuse_swap_page(page *pg) { return !PageSwapCache(pg) && page_mapcount(pg) == 1; }
int add_to_swap(page *) { return 0; }
void __delete_from_swap_cache(page *) {}
int add_to_swap_cache(page *, swp_entry_t, gfp_t) { return -ENOMEM; }
void delete_from_swap_cache(page *) {}
// Never reached: no slot is handed out, so nothing enters the swap cache.
int swap_writepage(page *, writeback_control *) { return -EIO; }
page *lookup_swap_cache(swp_entry_t) { return nullptr; }
page *swapin_readahead(swp_entry_t, gfp_t, vm_area_struct *, unsigned long) { return nullptr; }
void free_swap_cache(page *) {}
void grab_swap_token(mm_struct *) {}
void __put_swap_token(mm_struct *mm)
{
	if (mm == swap_token_mm)
		swap_token_mm = nullptr;
}
}
