// Swap areas: the area table and priority list, the slot maps with their use counts, the slot
// allocator, the extents from slots to device blocks, and the references the fault, unmap
// and tmpfs code take on slots.
#include "swap_header.h"
#include "swapfile_internal.h"

#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/swap.h>
#include <quorv/sysinfo.h>
#include <quorv/wait.h>

extern "C" {
int least_priority;
DEFINE_MUTEX(swapon_mutex);
DECLARE_RWSEM(swap_unplug_sem);
}

namespace {

int swap_overflow;

const char Bad_file[] = "Bad swap file entry ";
const char Unused_file[] = "Unused swap file entry ";
const char Bad_offset[] = "Bad swap offset entry ";
const char Unused_offset[] = "Unused swap offset entry ";

inline unsigned swap_count(unsigned short ent) { return ent & ~SWAP_HAS_CACHE; }
inline bool swap_has_cache(unsigned short ent) { return ent & SWAP_HAS_CACHE; }

// Discards the device blocks of nr slots from start, extent by extent (8 sectors a slot),
// stopping at the first refusal.
void discard_swap_cluster(swap_info_struct *si, unsigned long start, unsigned long nr)
{
	swap_extent *se = si->curr_swap_extent;
	bool found = false;
	// Every slot lies in one extent: a whole round of the list without one ends the walk.
	unsigned long misses = 0;
	while (nr && misses <= si->max) {
		if (se->start_page <= start && start < se->start_page + se->nr_pages) {
			unsigned long off = start - se->start_page;
			unsigned long n = se->nr_pages - off < nr ? se->nr_pages - off : nr;
			sector_t first = (sector_t)(se->start_block + off) << (PAGE_SHIFT - 9);
			start += n;
			nr -= n;
			if (!found) {
				found = true;
				si->curr_swap_extent = se;
			}
			if (blkdev_issue_discard(si->bdev, first, (sector_t)n << (PAGE_SHIFT - 9), GFP_NOIO,
						 DISCARD_OPT_BARRIER))
				break;
			misses = 0;
		} else {
			misses += se->nr_pages ? se->nr_pages : 1;
		}
		list_head *lh = se->list.next;
		if (lh == &si->extent_list)
			lh = lh->next;
		se = list_entry(lh, swap_extent, list);
	}
}

// Tasks that took a slot of a cluster still being discarded.
DECLARE_WAIT_QUEUE_HEAD(swap_discard_wait);

// Step after taking a slot of a discardable area while a free-cluster search is recorded:
// the task that found the cluster discards the part nobody took meanwhile; others wait for
// that discard or record the slot they took. swap_lock held (dropped while discarding).
void swap_cluster_discard_step(swap_info_struct *si, unsigned long offset, unsigned long last_in_cluster,
			       bool found_free_cluster)
{
	if (found_free_cluster) {
		if (offset < si->highest_alloc && si->lowest_alloc <= last_in_cluster)
			last_in_cluster = si->lowest_alloc - 1;
		si->flags |= SWP_DISCARDING;
		spin_unlock(&swap_lock);
		if (offset < last_in_cluster)
			discard_swap_cluster(si, offset, last_in_cluster - offset + 1);
		spin_lock(&swap_lock);
		si->lowest_alloc = 0;
		si->flags &= ~SWP_DISCARDING;
		wake_up(&swap_discard_wait);
	} else if (si->flags & SWP_DISCARDING) {
		// The slot may still be under the discard: wait until it is done.
		spin_unlock(&swap_lock);
		wait_event(swap_discard_wait, !(ACCESS_ONCE(si->flags) & SWP_DISCARDING));
		spin_lock(&swap_lock);
	} else {
		if (offset < si->lowest_alloc)
			si->lowest_alloc = (unsigned)offset;
		if (offset > si->highest_alloc)
			si->highest_alloc = (unsigned)offset;
	}
}

// The slot allocator; swap_lock held (dropped while scanning a long way). 0 when full.
unsigned long scan_swap_map(swap_info_struct *si, unsigned short usage)
{
	unsigned long offset, scan_base, last_in_cluster = 0;
	int latency_ration = SWAPFILE_CLUSTER;
	bool found_free_cluster = false;

	si->flags += SWP_SCANNING;
	scan_base = offset = si->cluster_next;

	if (unlikely(!si->cluster_nr--)) {
		if (si->pages - si->inuse_pages < SWAPFILE_CLUSTER) {
			si->cluster_nr = SWAPFILE_CLUSTER - 1;
			goto checks;
		}
		if (si->flags & SWP_DISCARDABLE) {
			// Another task is searching: take slots as they come meanwhile.
			if (si->lowest_alloc)
				goto checks;
			si->lowest_alloc = si->max;
			si->highest_alloc = 0;
		}
		spin_unlock(&swap_lock);
		// Look for a whole free cluster so that pages written together lie together (on a
		// solid-state device from the slot where the last one ended, to spread the writes).
		if (!(si->flags & SWP_SOLIDSTATE))
			scan_base = offset = si->lowest_bit;
		last_in_cluster = offset + SWAPFILE_CLUSTER - 1;
		for (; last_in_cluster <= si->highest_bit; offset++) {
			if (si->swap_map[offset])
				last_in_cluster = offset + SWAPFILE_CLUSTER;
			else if (offset == last_in_cluster)
				goto found_cluster;
			if (unlikely(--latency_ration < 0)) {
				cond_resched();
				latency_ration = SWAPFILE_CLUSTER;
			}
		}
		offset = si->lowest_bit;
		last_in_cluster = offset + SWAPFILE_CLUSTER - 1;
		for (; last_in_cluster < scan_base; offset++) {
			if (si->swap_map[offset])
				last_in_cluster = offset + SWAPFILE_CLUSTER;
			else if (offset == last_in_cluster)
				goto found_cluster;
			if (unlikely(--latency_ration < 0)) {
				cond_resched();
				latency_ration = SWAPFILE_CLUSTER;
			}
		}
		offset = scan_base;
		spin_lock(&swap_lock);
		si->cluster_nr = SWAPFILE_CLUSTER - 1;
		si->lowest_alloc = 0;
		goto checks;

found_cluster:
		spin_lock(&swap_lock);
		offset -= SWAPFILE_CLUSTER - 1;
		si->cluster_next = offset;
		si->cluster_nr = SWAPFILE_CLUSTER - 1;
		found_free_cluster = true;
	}

checks:
	if (!(si->flags & SWP_WRITEOK))
		goto no_page;
	if (!si->highest_bit)
		goto no_page;
	if (offset > si->highest_bit)
		scan_base = offset = si->lowest_bit;
	// Swap more than half full: a slot held only by a cache page may be taken back.
	if (vm_swap_full() && usage == SWAP_HAS_CACHE && si->swap_map[offset] == SWAP_HAS_CACHE) {
		spin_unlock(&swap_lock);
		int swap_was_freed = try_to_free_swap_entry(swp_entry((unsigned long)(si - swap_info), offset));
		spin_lock(&swap_lock);
		if (swap_was_freed)
			goto checks;
		goto scan;
	}
	if (si->swap_map[offset])
		goto scan;

	if (offset == si->lowest_bit)
		si->lowest_bit++;
	if (offset == si->highest_bit)
		si->highest_bit--;
	si->inuse_pages++;
	if (si->inuse_pages == si->pages) {
		si->lowest_bit = si->max;
		si->highest_bit = 0;
	}
	si->swap_map[offset] = usage ? SWAP_HAS_CACHE : 1;
	si->cluster_next = offset + 1;
	si->flags -= SWP_SCANNING;
	// Only a discardable area records a search.
	if (si->lowest_alloc)
		swap_cluster_discard_step(si, offset, last_in_cluster, found_free_cluster);
	return offset;

scan:
	spin_unlock(&swap_lock);
	while (++offset <= si->highest_bit) {
		if (!si->swap_map[offset] || (vm_swap_full() && si->swap_map[offset] == SWAP_HAS_CACHE)) {
			spin_lock(&swap_lock);
			goto checks;
		}
		if (unlikely(--latency_ration < 0)) {
			cond_resched();
			latency_ration = SWAPFILE_CLUSTER;
		}
	}
	offset = si->lowest_bit;
	while (++offset < scan_base) {
		if (!si->swap_map[offset] || (vm_swap_full() && si->swap_map[offset] == SWAP_HAS_CACHE)) {
			spin_lock(&swap_lock);
			goto checks;
		}
		if (unlikely(--latency_ration < 0)) {
			cond_resched();
			latency_ration = SWAPFILE_CLUSTER;
		}
	}
	spin_lock(&swap_lock);
no_page:
	si->flags -= SWP_SCANNING;
	return 0;
}

// The area of an entry with swap_lock taken, or none (with the message).
swap_info_struct *swap_info_get(swp_entry_t entry)
{
	if (!entry.val)
		return nullptr;
	unsigned type = swp_type(entry);
	if (type >= nr_swapfiles) {
		printk(KERN_ERR "swap_free: %s%08lx\n", Bad_file, entry.val);
		return nullptr;
	}
	swap_info_struct *p = &swap_info[type];
	if (!(p->flags & SWP_USED)) {
		printk(KERN_ERR "swap_free: %s%08lx\n", Unused_file, entry.val);
		return nullptr;
	}
	unsigned long offset = swp_offset(entry);
	if (offset >= p->max) {
		printk(KERN_ERR "swap_free: %s%08lx\n", Bad_offset, entry.val);
		return nullptr;
	}
	spin_lock(&swap_lock);
	if (!p->swap_map[offset]) {
		spin_unlock(&swap_lock);
		printk(KERN_ERR "swap_free: %s%08lx\n", Unused_offset, entry.val);
		return nullptr;
	}
	return p;
}

// swap_lock held: drops a reference (or the cache bit); the slot's value left.
unsigned short swap_entry_free(swap_info_struct *p, swp_entry_t entry, bool cache)
{
	unsigned long offset = swp_offset(entry);
	unsigned short ent = p->swap_map[offset];
	unsigned short count = (unsigned short)swap_count(ent);
	bool has_cache = swap_has_cache(ent);

	if (cache) {
		has_cache = false;
	} else if (count && count < SWAP_MAP_MAX) {
		count--;
	}
	ent = (unsigned short)(count | (has_cache ? SWAP_HAS_CACHE : 0));
	p->swap_map[offset] = ent;
	if (!ent) {
		ub_swapentry_dec(p, offset);
		if (offset < p->lowest_bit)
			p->lowest_bit = (unsigned)offset;
		if (offset > p->highest_bit)
			p->highest_bit = (unsigned)offset;
		if (swap_list.next >= 0 && p->prio > swap_info[swap_list.next].prio)
			swap_list.next = (int)(p - swap_info);
		nr_swap_pages++;
		p->inuse_pages--;
	}
	return ent;
}

// With or without the cache bit: 0, -EEXIST, -ENOENT or -EINVAL.
int __swap_duplicate(swp_entry_t entry, bool cache)
{
	if (non_swap_entry(entry))
		return -EINVAL;
	unsigned type = swp_type(entry);
	if (type >= nr_swapfiles) {
		printk(KERN_ERR "swap_dup: %s%08lx\n", Bad_file, entry.val);
		return -EINVAL;
	}
	swap_info_struct *p = &swap_info[type];
	unsigned long offset = swp_offset(entry);
	int result = 0;
	spin_lock(&swap_lock);
	if (unlikely(offset >= p->max)) {
		spin_unlock(&swap_lock);
		return -EINVAL;
	}
	unsigned short ent = p->swap_map[offset];
	unsigned count = swap_count(ent);
	bool has_cache = swap_has_cache(ent);
	if (cache) {
		if (!has_cache && count)
			has_cache = true;
		else if (has_cache)
			result = -EEXIST;
		else
			result = -ENOENT;
	} else if (count == SWAP_MAP_BAD) {
		result = -EINVAL;
	} else if (count || has_cache) {
		if (count < SWAP_MAP_MAX - 1) {
			count++;
		} else {
			// The count sticks at its maximum; swapoff resets it.
			count = SWAP_MAP_MAX;
			if (swap_overflow++ < 5)
				printk(KERN_WARNING "swap_dup: swap entry overflow\n");
		}
	} else {
		result = -ENOENT;
	}
	if (!result)
		p->swap_map[offset] = (unsigned short)(count | (has_cache ? SWAP_HAS_CACHE : 0));
	spin_unlock(&swap_lock);
	return result;
}

}  // namespace

extern "C" {

// Frees a cache page that holds a slot nobody references (for the allocator).
int try_to_free_swap_entry(swp_entry_t entry)
{
	int ret = 0;
	page *pg = find_get_page(&swapper_space, entry.val);
	if (pg && trylock_page(pg)) {
		ret = try_to_free_swap(pg);
		unlock_page(pg);
	}
	if (pg)
		put_page(pg);
	return ret;
}

swp_entry_t get_swap_page(user_beancounter *ub)
{
	int type, next;
	int wrapped = 0;
	spin_lock(&swap_lock);
	if (nr_swap_pages <= 0)
		goto noswap;
	nr_swap_pages--;
	for (type = swap_list.next; type >= 0 && wrapped < 2; type = next) {
		swap_info_struct *si = &swap_info[type];
		next = si->next;
		if (next < 0 || (!wrapped && si->prio != swap_info[next].prio)) {
			next = swap_list.head;
			wrapped++;
		}
		if (!si->highest_bit)
			continue;
		if (!(si->flags & SWP_WRITEOK) || (si->flags & SWP_READONLY))
			continue;
		// Areas of one priority take turns.
		swap_list.next = next;
		unsigned long offset = scan_swap_map(si, SWAP_HAS_CACHE);
		if (offset) {
			spin_unlock(&swap_lock);
			ub_swapentry_inc(si, offset, ub);
			return swp_entry((unsigned long)type, offset);
		}
		next = swap_list.next;
	}
	nr_swap_pages++;
noswap:
	spin_unlock(&swap_lock);
	return swp_entry_t{0};
}

swp_entry_t get_swap_page_of_type(int type)
{
	spin_lock(&swap_lock);
	swap_info_struct *si = &swap_info[type];
	if ((si->flags & SWP_WRITEOK) && !(si->flags & SWP_READONLY)) {
		nr_swap_pages--;
		unsigned long offset = scan_swap_map(si, 0);
		if (offset) {
			spin_unlock(&swap_lock);
			return swp_entry((unsigned long)type, offset);
		}
		nr_swap_pages++;
	}
	spin_unlock(&swap_lock);
	return swp_entry_t{0};
}

void swap_free(swp_entry_t entry)
{
	swap_info_struct *p = swap_info_get(entry);
	if (p) {
		swap_entry_free(p, entry, false);
		spin_unlock(&swap_lock);
	}
}

void swapcache_free(swp_entry_t entry, page *)
{
	swap_info_struct *p = swap_info_get(entry);
	if (p) {
		swap_entry_free(p, entry, true);
		spin_unlock(&swap_lock);
	}
}

int swap_duplicate(swp_entry_t entry) { return __swap_duplicate(entry, false); }

int swapcache_prepare(swp_entry_t entry) { return __swap_duplicate(entry, true); }

// References to a swap-cache page's slot, apart from the cache's.
int page_swapcount(page *pg)
{
	swp_entry_t entry = {pg->private_};
	swap_info_struct *p = swap_info_get(entry);
	int count = 0;
	if (p) {
		count = (int)swap_count(p->swap_map[swp_offset(entry)]);
		spin_unlock(&swap_lock);
	}
	return count;
}

int reuse_swap_page(page *pg)
{
	BUG_ON(!PageLocked(pg));
	int count = page_mapcount(pg);
	if (count <= 1 && PageSwapCache(pg)) {
		count += page_swapcount(pg);
		if (count == 1 && !PageWriteback(pg)) {
			delete_from_swap_cache(pg);
			SetPageDirty(pg);
		}
	}
	return count == 1;
}

int try_to_free_swap(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (!PageSwapCache(pg) || PageWriteback(pg) || page_swapcount(pg))
		return 0;
	delete_from_swap_cache(pg);
	// The data now lives only in memory: it must be written again before it can go.
	SetPageDirty(pg);
	return 1;
}

int free_swap_and_cache(swp_entry_t entry)
{
	page *pg = nullptr;
	if (non_swap_entry(entry))
		return 1;
	swap_info_struct *p = swap_info_get(entry);
	if (p) {
		if (swap_entry_free(p, entry, false) == SWAP_HAS_CACHE) {
			pg = find_get_page(&swapper_space, entry.val);
			if (pg && !trylock_page(pg)) {
				put_page(pg);
				pg = nullptr;
			}
		}
		spin_unlock(&swap_lock);
	}
	if (pg) {
		if (PageSwapCache(pg) && !PageWriteback(pg) && (!page_mapped(pg) || vm_swap_full())) {
			delete_from_swap_cache(pg);
			SetPageDirty(pg);
		}
		unlock_page(pg);
		put_page(pg);
	}
	return p != nullptr;
}

int swap_readonly(page *pg)
{
	swp_entry_t entry = {pg->private_};
	return (swap_info[swp_type(entry)].flags & (SWP_USED | SWP_WRITEOK | SWP_READONLY)) !=
	       (SWP_USED | SWP_WRITEOK);
}

swap_info_struct *get_swap_info_struct(unsigned type) { return &swap_info[type]; }

int add_swap_extent(swap_info_struct *si, unsigned long start_page, unsigned long nr_pages, u64 start_block)
{
	if (!list_empty(&si->extent_list)) {
		swap_extent *last = list_entry(si->extent_list.prev, swap_extent, list);
		BUG_ON(last->start_page + last->nr_pages != start_page);
		if (last->start_block + last->nr_pages == start_block) {
			last->nr_pages += nr_pages;
			return 0;
		}
	}
	swap_extent *se = static_cast<swap_extent *>(kmalloc(sizeof(*se), GFP_KERNEL));
	if (!se)
		return -ENOMEM;
	se->start_page = start_page;
	se->nr_pages = nr_pages;
	se->start_block = start_block;
	list_add_tail(&se->list, &si->extent_list);
	return 1;
}

void destroy_swap_extents(swap_info_struct *si)
{
	while (!list_empty(&si->extent_list)) {
		swap_extent *se = list_entry(si->extent_list.next, swap_extent, list);
		list_del(&se->list);
		kfree(se);
	}
	si->curr_swap_extent = nullptr;
}

u64 map_swap_page(swap_info_struct *si, unsigned long offset)
{
	swap_extent *start = si->curr_swap_extent;
	swap_extent *se = start;
	for (;;) {
		if (se->start_page <= offset && offset < se->start_page + se->nr_pages) {
			si->curr_swap_extent = se;
			return se->start_block + (offset - se->start_page);
		}
		list_head *lh = se->list.next;
		if (lh == &si->extent_list)
			lh = lh->next;
		se = list_entry(lh, swap_extent, list);
		BUG_ON(se == start);
	}
}

int valid_swaphandles(swp_entry_t entry, unsigned long *offset)
{
	if (!page_cluster)
		return 0;
	swap_info_struct *si = &swap_info[swp_type(entry)];
	unsigned long target = swp_offset(entry);
	unsigned long base = (target >> page_cluster) << page_cluster;
	unsigned long end = base + (1UL << page_cluster);
	if (!base)
		base++;
	int nr_pages = 0;
	spin_lock(&swap_lock);
	if (end > si->max)
		end = si->max;
	unsigned long toff;
	for (toff = target; ++toff < end; nr_pages++) {
		if (!si->swap_map[toff] || swap_count(si->swap_map[toff]) == SWAP_MAP_BAD)
			break;
	}
	for (toff = target; --toff >= base; nr_pages++) {
		if (!si->swap_map[toff] || swap_count(si->swap_map[toff]) == SWAP_MAP_BAD)
			break;
	}
	spin_unlock(&swap_lock);
	*offset = ++toff;
	return nr_pages ? nr_pages + 1 : 0;
}

int swap_type_of(unsigned dev, u64 offset, block_device **bdev_p)
{
	spin_lock(&swap_lock);
	for (unsigned i = 0; i < nr_swapfiles; i++) {
		swap_info_struct *sis = &swap_info[i];
		if (!(sis->flags & SWP_WRITEOK))
			continue;
		if (!dev) {
			if (bdev_p)
				*bdev_p = bdgrab(sis->bdev);
			spin_unlock(&swap_lock);
			return (int)i;
		}
		if (sis->bdev && sis->bdev->bd_dev == dev) {
			swap_extent *se = list_entry(sis->extent_list.next, swap_extent, list);
			if (se->start_block == offset) {
				if (bdev_p)
					*bdev_p = bdgrab(sis->bdev);
				spin_unlock(&swap_lock);
				return (int)i;
			}
		}
	}
	spin_unlock(&swap_lock);
	return -ENODEV;
}

u64 swapdev_block(int type, unsigned long offset)
{
	if ((unsigned)type >= nr_swapfiles)
		return 0;
	swap_info_struct *sis = &swap_info[type];
	if (!(sis->flags & SWP_WRITEOK))
		return 0;
	return map_swap_page(sis, offset);
}

unsigned count_swap_pages(int type, int free)
{
	unsigned n = 0;
	if ((unsigned)type < nr_swapfiles) {
		spin_lock(&swap_lock);
		if (swap_info[type].flags & SWP_WRITEOK) {
			n = swap_info[type].pages;
			if (free)
				n -= swap_info[type].inuse_pages;
		}
		spin_unlock(&swap_lock);
	}
	return n;
}

void swap_unplug_io_fn(backing_dev_info *, page *pg)
{
	down_read(&swap_unplug_sem);
	if (PageSwapCache(pg)) {
		swp_entry_t entry = {pg->private_};
		WARN_ON(page_count(pg) <= 1);
		block_device *bdev = swap_info[swp_type(entry)].bdev;
		backing_dev_info *bdi = bdev->bd_inode->i_mapping->backing_dev_info;
		if (bdi && bdi->unplug_io_fn)
			bdi->unplug_io_fn(bdi, pg);
	}
	up_read(&swap_unplug_sem);
}
}
