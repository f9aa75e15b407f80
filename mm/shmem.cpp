// tmpfs page store: file pages live in the page cache and move to swap under pressure; a
// per-file swap vector maps page indexes to swap entries, and the mount's block limit counts
// data and vector pages alike.
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/dcache.h>
#include <quorv/highmem.h>
#include <quorv/aio.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/percpu_counter.h>
#include <quorv/posix_acl.h>
#include <quorv/radix-tree.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/shmem_fs.h>
#include <quorv/splice.h>
#include <quorv/swap.h>
#include <quorv/uaccess.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>
#include <quorv/xattr.h>

#include "shmem_internal.h"

namespace {

constexpr unsigned long BLOCKS_PER_PAGE = PAGE_CACHE_SIZE / 512;
constexpr unsigned long SHMEM_DIR_SLOTS_DIRECT = ENTRIES_PER_PAGE / 2;  // entry pages under the top
constexpr unsigned long SHMEM_SINGLE_SPAN = SHMEM_DIR_SLOTS_DIRECT * ENTRIES_PER_PAGE;  // 524288
constexpr unsigned long SHMEM_DOUBLE_SPAN = ENTRIES_PER_PAGE * ENTRIES_PER_PAGE;
static_assert(SHMEM_NR_DIRECT + SHMEM_SINGLE_SPAN * 1025 == SHMEM_MAX_INDEX);

// What a SGP_READ lookup of a missing slot sees: an empty entry.
constinit shmem_swp_t shmem_zero_slot = 0;

page **dir_slots(page *dir) { return static_cast<page **>(page_address(dir)); }
shmem_swp_t *entry_slots(page *p) { return static_cast<shmem_swp_t *>(page_address(p)); }

void vm_unacct_pages(long pages) { percpu_counter_add(&vm_committed_as, -pages); }

// Whole-size commitment is taken at setup; VM_NORESERVE files commit page by page.
int shmem_acct_block(unsigned long flags)
{
	if (!(flags & VM_NORESERVE))
		return 0;
	return cap_vm_enough_memory(current->mm, 1);
}

void shmem_unacct_blocks(unsigned long flags, long pages)
{
	if (flags & VM_NORESERVE)
		vm_unacct_pages(pages);
}

// Vector pages stay in low memory so that they are reached without a temporary mapping.
gfp_t shmem_dir_gfp(inode *inode)
{
	return (mapping_gfp_mask(inode->i_mapping) & ~(gfp_t)(GFP_MOVABLE_MASK | GFP_HIGHMEM)) | GFP_ZERO |
	       GFP_UBC;
}

// The slot of index, or nullptr when a level is missing. A missing level is filled from *spare
// (consumed) when the caller offers one.
shmem_swp_t *shmem_swp_entry(shmem_inode_info *info, unsigned long index, page **spare)
{
	if (index < SHMEM_NR_DIRECT)
		return info->i_direct + index;
	auto take = [&](page **slot) -> page * {
		if (!*slot && spare && *spare) {
			*slot = *spare;
			*spare = nullptr;
		}
		return *slot;
	};
	if (!take(&info->i_indirect))
		return nullptr;
	index -= SHMEM_NR_DIRECT;
	page **top = dir_slots(info->i_indirect);
	page *entries;
	if (index < SHMEM_SINGLE_SPAN) {
		entries = take(&top[index / ENTRIES_PER_PAGE]);
	} else {
		index -= SHMEM_SINGLE_SPAN;
		page *middle = take(&top[SHMEM_DIR_SLOTS_DIRECT + index / SHMEM_DOUBLE_SPAN]);
		if (!middle)
			return nullptr;
		entries = take(&dir_slots(middle)[(index / ENTRIES_PER_PAGE) % ENTRIES_PER_PAGE]);
	}
	if (!entries)
		return nullptr;
	return entry_slots(entries) + index % ENTRIES_PER_PAGE;
}

unsigned long size_pages(inode *inode)
{
	return (unsigned long)((i_size_read(inode) + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT);
}

// Takes one block for a vector page; the data page itself still needs one.
int shmem_take_dir_block(inode *inode)
{
	shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	if (!sbinfo->max_blocks)
		return 0;
	spin_lock(&sbinfo->stat_lock);
	if (sbinfo->free_blocks <= 1) {
		spin_unlock(&sbinfo->stat_lock);
		return -ENOSPC;
	}
	sbinfo->free_blocks--;
	inode->i_blocks += BLOCKS_PER_PAGE;
	spin_unlock(&sbinfo->stat_lock);
	return 0;
}

// The slot of index, created on demand; called and returning with info->lock held.
shmem_swp_t *shmem_swp_alloc(shmem_inode_info *info, unsigned long index, sgp_type sgp)
{
	inode *inode = &info->vfs_inode;
	if (sgp != SGP_WRITE && index >= size_pages(inode))
		return static_cast<shmem_swp_t *>(ERR_PTR(-EINVAL));

	unsigned long charged = 0;
	if (index >= info->next_index) {
		charged = index + 1 - info->next_index;
		if (ub_shmpages_charge(info, charged))
			return static_cast<shmem_swp_t *>(ERR_PTR(-ENOSPC));
	}

	page *spare = nullptr;
	shmem_swp_t *entry;
	while (!(entry = shmem_swp_entry(info, index, &spare))) {
		if (sgp == SGP_READ) {
			entry = &shmem_zero_slot;
			break;
		}
		int err = shmem_take_dir_block(inode);
		if (err) {
			entry = static_cast<shmem_swp_t *>(ERR_PTR(err));
			break;
		}
		spin_unlock(&info->lock);
		page *p = alloc_page(shmem_dir_gfp(inode));
		spin_lock(&info->lock);
		if (!p) {
			shmem_free_blocks(inode, 1);
			entry = static_cast<shmem_swp_t *>(ERR_PTR(-ENOMEM));
			break;
		}
		set_page_private(p, 0);
		spare = p;
		if (sgp != SGP_WRITE && index >= size_pages(inode)) {
			entry = static_cast<shmem_swp_t *>(ERR_PTR(-EINVAL));
			break;
		}
		if (info->next_index <= index)
			info->next_index = index + 1;
	}
	if (spare) {
		// someone else filled the gap meanwhile
		shmem_free_blocks(inode, 1);
		__free_page(spare);
	}
	if (IS_ERR(entry) || entry == &shmem_zero_slot) {
		// nothing was given a slot: the new indexes are not the file's
		if (charged)
			ub_shmpages_uncharge(info, charged);
	} else if (info->next_index <= index) {
		info->next_index = index + 1;
	}
	return entry;
}

// Stores a slot's value, keeping the swapped count, the entry page's count of entries (in its
// private field) and the owner's resident pages in step.
void shmem_swp_set(shmem_inode_info *info, shmem_swp_t *entry, unsigned long index, shmem_swp_t value)
{
	long incdec = value ? 1 : -1;
	*entry = value;
	info->swapped += (unsigned long)incdec;
	if (index >= SHMEM_NR_DIRECT) {
		page *pg = virt_to_page(entry);
		set_page_private(pg, page_private(pg) + (unsigned long)incdec);
	}
	if (value)
		ub_tmpfs_respages_sub(info, 1);
	else
		ub_tmpfs_respages_inc(info);
}

// Frees the swap entries of slots [from, to) of one run of slots; returns how many.
unsigned long shmem_free_swp(shmem_swp_t *slots, unsigned long from, unsigned long to)
{
	unsigned long freed = 0;
	for (unsigned long i = from; i < to; i++) {
		if (!slots[i])
			continue;
		free_swap_and_cache(swp_entry_t{slots[i]});
		slots[i] = 0;
		freed++;
	}
	return freed;
}

// Frees the swap entries of page indexes [from, limit); info->lock held. Entry pages without
// entries are skipped. Returns the number freed.
unsigned long shmem_free_swap_range(shmem_inode_info *info, unsigned long from, unsigned long limit)
{
	unsigned long freed = 0;
	if (from < SHMEM_NR_DIRECT)
		freed += shmem_free_swp(info->i_direct, from, limit < SHMEM_NR_DIRECT ? limit : SHMEM_NR_DIRECT);
	unsigned long base = from < SHMEM_NR_DIRECT ? 0 : (from - SHMEM_NR_DIRECT) & ~(ENTRIES_PER_PAGE - 1);
	for (; info->i_indirect && SHMEM_NR_DIRECT + base < limit; base += ENTRIES_PER_PAGE) {
		shmem_swp_t *slots = shmem_swp_entry(info, SHMEM_NR_DIRECT + base, nullptr);
		if (!slots)
			continue;
		page *pg = virt_to_page(slots);
		if (!page_private(pg))
			continue;
		unsigned long lo = from > SHMEM_NR_DIRECT + base ? from - SHMEM_NR_DIRECT - base : 0;
		unsigned long hi = limit - SHMEM_NR_DIRECT - base;
		if (hi > ENTRIES_PER_PAGE)
			hi = ENTRIES_PER_PAGE;
		unsigned long n = shmem_free_swp(slots, lo, hi);
		BUG_ON(n > page_private(pg));
		set_page_private(pg, page_private(pg) - n);
		freed += n;
	}
	return freed;
}

// The index holding a swap entry, or -1; info->lock held.
long shmem_find_swp(shmem_inode_info *info, shmem_swp_t want)
{
	unsigned long limit = info->next_index;
	for (unsigned long i = 0; i < SHMEM_NR_DIRECT && i < limit; i++)
		if (info->i_direct[i] == want)
			return (long)i;
	for (unsigned long base = SHMEM_NR_DIRECT; info->i_indirect && base < limit; base += ENTRIES_PER_PAGE) {
		shmem_swp_t *slots = shmem_swp_entry(info, base, nullptr);
		if (!slots || !page_private(virt_to_page(slots)))
			continue;
		unsigned long n = limit - base < ENTRIES_PER_PAGE ? limit - base : ENTRIES_PER_PAGE;
		for (unsigned long i = 0; i < n; i++)
			if (slots[i] == want)
				return (long)(base + i);
	}
	return -1;
}

// Frees the vector pages that cover only page indexes in [from, limit): when truncating to the
// end every one from `from` on (the top directory too when nothing past the direct slots
// stays), when punching a hole only those lying wholly inside it. Their swap entries were freed
// before. Returns the number of vector pages freed.
unsigned long shmem_truncate_vector(shmem_inode_info *info, unsigned long from, unsigned long limit, bool punch)
{
	if (!info->i_indirect || limit <= SHMEM_NR_DIRECT)
		return 0;
	unsigned long freed = 0;
	auto inside = [&](unsigned long base, unsigned long span) {
		return base >= from && (!punch || base + span <= limit);
	};
	auto free_vector_page = [&](page **slot) {
		__free_page(*slot);
		*slot = nullptr;
		freed++;
	};
	page **top = dir_slots(info->i_indirect);
	for (unsigned long s = 0; s < SHMEM_DIR_SLOTS_DIRECT; s++) {
		unsigned long base = SHMEM_NR_DIRECT + s * ENTRIES_PER_PAGE;
		if (base >= limit)
			break;
		if (top[s] && inside(base, ENTRIES_PER_PAGE))
			free_vector_page(&top[s]);
	}
	for (unsigned long m = 0; m < ENTRIES_PER_PAGE - SHMEM_DIR_SLOTS_DIRECT; m++) {
		unsigned long mbase = SHMEM_NR_DIRECT + SHMEM_SINGLE_SPAN + m * SHMEM_DOUBLE_SPAN;
		if (mbase >= limit)
			break;
		page **mslot = &top[SHMEM_DIR_SLOTS_DIRECT + m];
		if (!*mslot)
			continue;
		page **mid = dir_slots(*mslot);
		for (unsigned long j = 0; j < ENTRIES_PER_PAGE; j++) {
			unsigned long base = mbase + j * ENTRIES_PER_PAGE;
			if (base >= limit)
				break;
			if (mid[j] && inside(base, ENTRIES_PER_PAGE))
				free_vector_page(&mid[j]);
		}
		if (inside(mbase, SHMEM_DOUBLE_SPAN))
			free_vector_page(mslot);
	}
	if (!punch && from <= SHMEM_NR_DIRECT)
		free_vector_page(&info->i_indirect);
	return freed;
}

}  // namespace

extern "C" {

// No read-ahead, no dirty accounting or writeback; pages are swap backed.
backing_dev_info shmem_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_SWAP_BACKED,
	.name = "tmpfs",
};
static_assert((BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_SWAP_BACKED) == 0x183);

LIST_HEAD(shmem_swaplist);
DEFINE_MUTEX(shmem_swaplist_mutex);

void shmem_free_blocks(inode *inode, long pages)
{
	shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	if (!sbinfo->max_blocks)
		return;
	spin_lock(&sbinfo->stat_lock);
	sbinfo->free_blocks += (unsigned long)pages;
	inode->i_blocks -= (u64)pages * BLOCKS_PER_PAGE;
	spin_unlock(&sbinfo->stat_lock);
}

}  // extern "C"

namespace {
// Pages that left the cache (truncation, reclaim) since the last look; info->lock held.
void shmem_recalc_inode(inode *inode, long swap_freed)
{
	shmem_inode_info *info = SHMEM_I(inode);
	long freed = (long)info->alloced - (long)info->swapped - (long)inode->i_mapping->nrpages;
	if (freed <= 0)
		return;
	info->alloced -= (unsigned long)freed;
	shmem_unacct_blocks(info->flags, freed);
	shmem_free_blocks(inode, freed);
	if (freed > swap_freed)
		ub_tmpfs_respages_sub(info, (unsigned long)(freed - swap_freed));
}
}  // namespace

namespace {
// swapoff found entry at idx of a referenced inode: the swap page moves into the file, or is
// dropped when an up-to-date page is already there. 1, or a negative error.
int shmem_unuse_found(shmem_inode_info *info, inode *ino, unsigned long idx, shmem_swp_t entry, page *pg)
{
	int error = radix_tree_preload(GFP_KERNEL);
	if (error)
		return error;
	spin_lock(&info->lock);
	shmem_swp_t *slot = shmem_swp_entry(info, idx, nullptr);
	error = 1;
	if (slot && *slot == entry) {
		error = add_to_page_cache_locked(pg, ino->i_mapping, idx, GFP_NOWAIT);
		if (error == -EEXIST) {
			page *filepage = find_get_page(ino->i_mapping, idx);
			error = 1;
			if (filepage) {
				if (PageUptodate(filepage))
					error = 0;
				page_cache_release(filepage);
			}
		}
		if (!error) {
			delete_from_swap_cache(pg);
			set_page_dirty(pg);
			info->flags |= SHMEM_PAGEIN;
			shmem_swp_set(info, slot, idx, 0);
			swap_free(swp_entry_t{entry});
			error = 1;
		}
	}
	spin_unlock(&info->lock);
	radix_tree_preload_end();
	return error;
}
}  // namespace

extern "C" {

int is_shmem_mapping(address_space *mapping) { return mapping && mapping->a_ops == &shmem_aops; }

// shmem_swapin_slot's answer when what it found changed under it: look again.
enum { SHMEM_RETRY = 1 };

// The page at idx is in swap slot *entry (info->lock held; released here): read it in, then
// copy it into the page the caller brought or make it the cache's page. 0 with *filepagep
// set, SHMEM_RETRY, or an error.
static int shmem_swapin_slot(inode *inode, unsigned long idx, sgp_type sgp, shmem_swp_t *entry,
			     page **filepagep, int *type)
{
	address_space *mapping = inode->i_mapping;
	shmem_inode_info *info = SHMEM_I(inode);
	page *filepage = *filepagep;
	int error = 0;
	swp_entry_t swap = {*entry};
	page *swappage = lookup_swap_cache(swap);
	if (!swappage) {
		spin_unlock(&info->lock);
		if (type && !(*type & VM_FAULT_MAJOR)) {
			count_vm_event(PGMAJFAULT);
			*type |= VM_FAULT_MAJOR;
		}
		swappage = swapin_readahead(swap, mapping_gfp_mask(mapping), nullptr, 0);
		if (!swappage) {
			// Still the same entry: out of memory; else it moved meanwhile.
			spin_lock(&info->lock);
			entry = shmem_swp_alloc(info, idx, sgp);
			if (IS_ERR(entry))
				error = (int)PTR_ERR(entry);
			else if (*entry == swap.val)
				error = -ENOMEM;
			spin_unlock(&info->lock);
			return error ? error : SHMEM_RETRY;
		}
		wait_on_page_locked(swappage);
		page_cache_release(swappage);
		return SHMEM_RETRY;
	}
	if (!trylock_page(swappage)) {
		spin_unlock(&info->lock);
		wait_on_page_locked(swappage);
		page_cache_release(swappage);
		return SHMEM_RETRY;
	}
	if (PageWriteback(swappage)) {
		spin_unlock(&info->lock);
		wait_on_page_writeback(swappage);
		unlock_page(swappage);
		page_cache_release(swappage);
		return SHMEM_RETRY;
	}
	if (!PageUptodate(swappage)) {
		spin_unlock(&info->lock);
		unlock_page(swappage);
		page_cache_release(swappage);
		return -EIO;
	}
	if (filepage) {
		// The read-page path brought its own page: copy into it.
		shmem_swp_set(info, entry, idx, 0);
		delete_from_swap_cache(swappage);
		spin_unlock(&info->lock);
		copy_user_highpage(filepage, swappage, 0, nullptr);
		unlock_page(swappage);
		page_cache_release(swappage);
		SetPageUptodate(filepage);
		set_page_dirty(filepage);
		swap_free(swap);
	} else if (!add_to_page_cache_locked(swappage, mapping, idx, GFP_NOWAIT)) {
		info->flags |= SHMEM_PAGEIN;
		shmem_swp_set(info, entry, idx, 0);
		delete_from_swap_cache(swappage);
		spin_unlock(&info->lock);
		*filepagep = filepage = swappage;
		set_page_dirty(filepage);
		swap_free(swap);
	} else {
		spin_unlock(&info->lock);
		unlock_page(swappage);
		page_cache_release(swappage);
		return SHMEM_RETRY;
	}
	return 0;
}

int shmem_getpage(inode *inode, unsigned long idx, page **pagep, sgp_type sgp, int *type)
{
	address_space *mapping = inode->i_mapping;
	shmem_inode_info *info = SHMEM_I(inode);
	shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	page *filepage = *pagep;
	shmem_swp_t *entry;
	int error = 0;

	if (idx >= SHMEM_MAX_INDEX)
		return -EFBIG;
	if (type)
		*type = 0;

repeat:
	if (!filepage)
		filepage = find_lock_page(mapping, idx);
	if (filepage && PageUptodate(filepage))
		goto done;
	if (!filepage) {
		error = radix_tree_preload(mapping_gfp_mask(mapping) & ~(gfp_t)GFP_HIGHMEM);
		if (error)
			goto failed;
		radix_tree_preload_end();
	}

	spin_lock(&info->lock);
	shmem_recalc_inode(inode, 0);
	entry = shmem_swp_alloc(info, idx, sgp);
	if (IS_ERR(entry)) {
		spin_unlock(&info->lock);
		error = (int)PTR_ERR(entry);
		goto failed;
	}
	if (*entry) {
		error = shmem_swapin_slot(inode, idx, sgp, entry, &filepage, type);
		if (error == SHMEM_RETRY) {
			error = 0;
			goto repeat;
		}
		if (error)
			goto failed;
		goto done;
	}
	if (sgp == SGP_READ && !filepage) {
		spin_unlock(&info->lock);
		filepage = find_get_page(mapping, idx);
		if (filepage && (!PageUptodate(filepage) || !trylock_page(filepage))) {
			wait_on_page_locked(filepage);
			page_cache_release(filepage);
			filepage = nullptr;
			goto repeat;
		}
		goto done;
	}

	// A new page: one block from the mount, and its commitment for VM_NORESERVE files.
	if (sbinfo->max_blocks) {
		spin_lock(&sbinfo->stat_lock);
		if (sbinfo->free_blocks == 0 || shmem_acct_block(info->flags)) {
			spin_unlock(&sbinfo->stat_lock);
			spin_unlock(&info->lock);
			error = -ENOSPC;
			goto failed;
		}
		sbinfo->free_blocks--;
		inode->i_blocks += BLOCKS_PER_PAGE;
		spin_unlock(&sbinfo->stat_lock);
	} else if (shmem_acct_block(info->flags)) {
		spin_unlock(&info->lock);
		error = -ENOSPC;
		goto failed;
	}

	if (!filepage) {
		spin_unlock(&info->lock);
		filepage = alloc_page(mapping_gfp_mask(mapping));
		if (!filepage) {
			shmem_unacct_blocks(info->flags, 1);
			shmem_free_blocks(inode, 1);
			error = -ENOMEM;
			goto failed;
		}
		SetPageSwapBacked(filepage);
		spin_lock(&info->lock);
		entry = shmem_swp_alloc(info, idx, sgp);
		if (IS_ERR(entry))
			error = (int)PTR_ERR(entry);
		if (error || *entry || add_to_page_cache_lru(filepage, mapping, idx, GFP_NOWAIT)) {
			spin_unlock(&info->lock);
			ClearPageSwapBacked(filepage);
			page_cache_release(filepage);
			shmem_unacct_blocks(info->flags, 1);
			shmem_free_blocks(inode, 1);
			filepage = nullptr;
			if (error)
				goto failed;
			goto repeat;
		}
		info->flags |= SHMEM_PAGEIN;
	}

	info->alloced++;
	spin_unlock(&info->lock);
	clear_highpage(filepage);
	SetPageUptodate(filepage);
	ub_tmpfs_respages_inc(info);
	if (sgp == SGP_DIRTY)
		set_page_dirty(filepage);
done:
	*pagep = filepage;
	return 0;

failed:
	if (filepage && *pagep != filepage) {
		unlock_page(filepage);
		page_cache_release(filepage);
	}
	return error;
}

// Moves a swap-cache page back into the tmpfs file whose vector holds its entry (swapoff).
// 0: no file holds it (the page untouched); otherwise the page is unlocked and released.
int shmem_unuse(shmem_swp_t entry, page *pg)
{
	mutex_lock(&shmem_swaplist_mutex);
	list_head *p, *next;
	list_for_each_safe(p, next, &shmem_swaplist) {
		shmem_inode_info *info = list_entry(p, shmem_inode_info, swaplist);
		spin_lock(&info->lock);
		if (!info->swapped) {
			list_del_init(&info->swaplist);
			spin_unlock(&info->lock);
			continue;
		}
		long idx = shmem_find_swp(info, entry);
		if (idx < 0) {
			spin_unlock(&info->lock);
			cond_resched();
			continue;
		}
		inode *ino = igrab(&info->vfs_inode);
		spin_unlock(&info->lock);
		// The next search starts here: this file likely holds the following slots too.
		if (shmem_swaplist.next != &info->swaplist)
			list_move_tail(&shmem_swaplist, &info->swaplist);
		mutex_unlock(&shmem_swaplist_mutex);
		int result = 1;
		if (ino)
			result = shmem_unuse_found(info, ino, (unsigned long)idx, entry, pg);
		unlock_page(pg);
		page_cache_release(pg);
		if (ino)
			iput(ino);
		return result;
	}
	mutex_unlock(&shmem_swaplist_mutex);
	return 0;
}

int shmem_writepage(page *pg, writeback_control *wbc)
{
	BUG_ON(!PageLocked(pg));
	address_space *mapping = pg->mapping;
	unsigned long index = pg->index;
	inode *ino = mapping->host;
	shmem_inode_info *info = SHMEM_I(ino);
	swp_entry_t swap = {0};
	shmem_swp_t *entry = nullptr;

	// Locked segments keep their pages, and nothing leaves memory without swap.
	if ((info->flags & VM_LOCKED) || !total_swap_pages)
		goto redirty;
	if (wbc->for_reclaim)
		swap = get_swap_page(info->shmi_ub);

	spin_lock(&info->lock);
	if (index >= info->next_index) {
		BUG_ON(!(info->flags & SHMEM_TRUNCATE));
		goto unlock;
	}
	entry = shmem_swp_entry(info, index, nullptr);
	if (entry && *entry) {
		// The page was read back and written since: its old copy goes.
		free_swap_and_cache(swp_entry_t{*entry});
		shmem_swp_set(info, entry, index, 0);
	}
	shmem_recalc_inode(ino, 0);

	if (entry && swap.val && add_to_swap_cache(pg, swap, GFP_ATOMIC) == 0) {
		remove_from_page_cache(pg);
		shmem_swp_set(info, entry, index, (shmem_swp_t)swap.val);
		spin_unlock(&info->lock);
		// The first page out puts the file on the swapoff list.
		inode *listed = list_empty(&info->swaplist) ? igrab(ino) : nullptr;
		swap_duplicate(swap);
		BUG_ON(page_mapped(pg));
		page_cache_release(pg);
		swap_writepage(pg, wbc);
		if (listed) {
			mutex_lock(&shmem_swaplist_mutex);
			list_move_tail(&info->swaplist, &shmem_swaplist);
			mutex_unlock(&shmem_swaplist_mutex);
			iput(listed);
		}
		return 0;
	}
unlock:
	spin_unlock(&info->lock);
	if (swap.val)
		swapcache_free(swap, nullptr);
redirty:
	set_page_dirty(pg);
	if (wbc->for_reclaim)
		return AOP_WRITEPAGE_ACTIVATE;
	unlock_page(pg);
	return 0;
}

void shmem_truncate_range(inode *inode, loff_t start, loff_t end)
{
	shmem_inode_info *info = SHMEM_I(inode);
	inode->i_ctime = inode->i_mtime = current_fs_time(inode->i_sb);
	unsigned long idx = (unsigned long)((start + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT);
	if (idx >= info->next_index)
		return;

	bool punch = end != (loff_t)-1;
	unsigned long limit;
	spin_lock(&info->lock);
	info->flags |= SHMEM_TRUNCATE;
	if (!punch) {
		ub_shmpages_uncharge(info, info->next_index - idx);
		limit = info->next_index;
		info->next_index = idx;
	} else {
		limit = (unsigned long)((end + 1) >> PAGE_CACHE_SHIFT);
		if (limit > info->next_index)
			limit = info->next_index;
	}
	// The swap entries of the range go first, then the vector pages they no longer need. A hole
	// leaves next_index, and so the container charge, where it is.
	unsigned long swap_freed = shmem_free_swap_range(info, idx, limit);
	unsigned long vector_freed = shmem_truncate_vector(info, idx, limit, punch);
	spin_unlock(&info->lock);

	if ((info->flags & SHMEM_PAGEIN) && inode->i_mapping->nrpages) {
		if (punch)
			unmap_mapping_range(inode->i_mapping, start, end - start + 1, 1);
		truncate_inode_pages_range(inode->i_mapping, start, end);
	}

	spin_lock(&info->lock);
	info->flags &= ~SHMEM_TRUNCATE;
	info->swapped -= swap_freed;
	shmem_free_blocks(inode, (long)vector_freed);
	shmem_recalc_inode(inode, (long)swap_freed);
	spin_unlock(&info->lock);
}

int shmem_charge_extent(inode *inode)
{
	shmem_inode_info *info = SHMEM_I(inode);
	unsigned long last = (unsigned long)((i_size_read(inode) - 1) >> PAGE_CACHE_SHIFT);
	spin_lock(&info->lock);
	shmem_swp_t *entry = shmem_swp_alloc(info, last, SGP_CACHE);
	spin_unlock(&info->lock);
	return IS_ERR(entry) ? (int)PTR_ERR(entry) : 0;
}

void shmem_truncate(inode *inode) { shmem_truncate_range(inode, inode->i_size, (loff_t)-1); }

int shmem_notify_change(dentry *dentry, iattr *attr)
{
	inode *inode = dentry->d_inode;
	page *held = nullptr;
	int error;

	if (S_ISREG(inode->i_mode) && (attr->ia_valid & ATTR_SIZE) && attr->ia_size < inode->i_size) {
		// Keep a partial last page so that truncation zeroes its tail instead of dropping it.
		if (attr->ia_size & (PAGE_CACHE_SIZE - 1)) {
			(void)shmem_getpage(inode, (unsigned long)(attr->ia_size >> PAGE_CACHE_SHIFT), &held,
					    SGP_READ, nullptr);
			if (held)
				unlock_page(held);
		}
		if (attr->ia_size) {
			spin_lock(&SHMEM_I(inode)->lock);
			SHMEM_I(inode)->flags &= ~SHMEM_PAGEIN;
			spin_unlock(&SHMEM_I(inode)->lock);
		}
	}

	error = inode_change_ok(inode, attr);
	if (!error)
		error = inode_setattr(inode, attr);
	if (!error && (attr->ia_valid & ATTR_MODE))
		error = generic_acl_chmod(inode, &shmem_acl_ops);
	if (held)
		page_cache_release(held);
	return error;
}

int shmem_readpage(file *, page *pg)
{
	inode *inode = pg->mapping->host;
	int error = shmem_getpage(inode, pg->index, &pg, SGP_CACHE, nullptr);
	unlock_page(pg);
	return error;
}

int shmem_write_begin(file *, address_space *mapping, loff_t pos, unsigned, unsigned, page **pagep,
		      void **)
{
	inode *inode = mapping->host;
	*pagep = nullptr;
	return shmem_getpage(inode, (unsigned long)(pos >> PAGE_CACHE_SHIFT), pagep, SGP_WRITE, nullptr);
}

int shmem_write_end(file *, address_space *mapping, loff_t pos, unsigned, unsigned copied, page *pg,
		    void *)
{
	inode *inode = mapping->host;
	if (pos + copied > inode->i_size)
		i_size_write(inode, pos + copied);
	set_page_dirty(pg);
	unlock_page(pg);
	page_cache_release(pg);
	return (int)copied;
}

ssize_t shmem_file_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	file *filp = iocb->ki_filp;
	inode *inode = filp->f_path.dentry->d_inode;
	loff_t *ppos = &iocb->ki_pos;
	size_t count;
	ssize_t retval = generic_segment_checks(iov, &nr_segs, &count, VERIFY_WRITE);
	if (retval)
		return retval;

	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		read_descriptor_t desc;
		desc.written = 0;
		desc.arg.buf = static_cast<char __user *>(iov[seg].iov_base);
		desc.count = iov[seg].iov_len;
		desc.error = 0;
		if (!desc.count)
			continue;
		unsigned long index = (unsigned long)(*ppos >> PAGE_CACHE_SHIFT);
		unsigned long offset = (unsigned long)(*ppos & (PAGE_CACHE_SIZE - 1));
		for (;;) {
			loff_t i_size = i_size_read(inode);
			unsigned long end_index = (unsigned long)(i_size >> PAGE_CACHE_SHIFT);
			if (index > end_index)
				break;
			if (index == end_index) {
				unsigned long nr = (unsigned long)(i_size & (PAGE_CACHE_SIZE - 1));
				if (nr <= offset)
					break;
			}
			page *pg = nullptr;
			int err = shmem_getpage(inode, index, &pg, SGP_READ, nullptr);
			if (err) {
				if (err == -EINVAL)
					err = 0;  // past the end: a short read
				desc.error = err;
				break;
			}
			if (pg)
				unlock_page(pg);

			// the size may have changed while the page was looked up
			i_size = i_size_read(inode);
			end_index = (unsigned long)(i_size >> PAGE_CACHE_SHIFT);
			unsigned long nr = PAGE_CACHE_SIZE;
			if (index >= end_index) {
				if (index > end_index) {
					if (pg)
						page_cache_release(pg);
					break;
				}
				nr = (unsigned long)(i_size & (PAGE_CACHE_SIZE - 1));
				if (nr <= offset) {
					if (pg)
						page_cache_release(pg);
					break;
				}
			}
			nr -= offset;
			if (pg) {
				if (!offset)
					mark_page_accessed(pg);
			} else {
				pg = pfn_to_page(zero_pfn);
				page_cache_get(pg);
			}
			int ret = file_read_actor(&desc, pg, offset, nr);
			offset += (unsigned long)ret;
			index += offset >> PAGE_CACHE_SHIFT;
			offset &= PAGE_CACHE_SIZE - 1;
			page_cache_release(pg);
			if ((unsigned long)ret != nr || !desc.count)
				break;
			cond_resched();
		}
		*ppos = ((loff_t)index << PAGE_CACHE_SHIFT) + offset;
		retval += (ssize_t)desc.written;
		if (desc.error) {
			retval = retval ?: desc.error;
			break;
		}
		if (desc.count > 0)
			break;
	}
	if (!(filp->f_flags & O_NOATIME))
		touch_atime(filp->f_path.mnt, filp->f_path.dentry);
	return retval;
}

int shmem_fault(vm_area_struct *vma, vm_fault *vmf)
{
	inode *inode = vma->vm_file->f_path.dentry->d_inode;
	if ((loff_t)vmf->pgoff >= (i_size_read(inode) + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT)
		return VM_FAULT_SIGBUS;
	int ret = 0;
	vmf->page = nullptr;
	int error = shmem_getpage(inode, vmf->pgoff, &vmf->page, SGP_CACHE, &ret);
	if (error)
		return error == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;
	return ret | VM_FAULT_LOCKED;
}

const vm_operations_struct shmem_vm_ops = {
	.fault = shmem_fault,
};

int shmem_mmap(file *filp, vm_area_struct *vma)
{
	if (!(filp->f_flags & O_NOATIME))
		touch_atime(filp->f_path.mnt, filp->f_path.dentry);
	vma->vm_ops = &shmem_vm_ops;
	vma->vm_flags |= VM_CAN_NONLINEAR;
	return 0;
}

const address_space_operations shmem_aops = {
	.writepage = shmem_writepage,
	.readpage = shmem_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = shmem_write_begin,
	.write_end = shmem_write_end,
	.error_remove_page = generic_error_remove_page,
};

const file_operations shmem_file_operations = {
	.owner = nullptr,
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = shmem_file_aio_read,
	.aio_write = generic_file_aio_write,
	.mmap = shmem_mmap,
	.fsync = simple_sync_file,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};

const inode_operations shmem_inode_operations = {
	.truncate = shmem_truncate,
	.check_acl = shmem_check_acl,
	.setattr = shmem_notify_change,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
	.truncate_range = shmem_truncate_range,
};

}  // extern "C"
