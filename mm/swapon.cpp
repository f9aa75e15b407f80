// Enabling and disabling swap areas: swapon reads and checks the header and maps the slots to
// device blocks; swapoff brings every swapped page back into memory first.
#include "swap_header.h"
#include "swapfile_internal.h"

#include <quorv/beancounter.h>
#include <quorv/block_dev.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/file_mode.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/namei.h>
#include <quorv/oom.h>
#include <quorv/pagemap.h>
#include <quorv/percpu_counter.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/pte_map.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/shmem_fs.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/writeback.h>
#include <quorv/task_state.h>
#include <quorv/vmalloc.h>
#include <quorv/vmstat.h>

namespace {

// The map stays the caller's until the area is enabled: /proc/swaps shows every area that
// has one, and an area that fails to start must never be seen there.
unsigned short *alloc_swap_map(unsigned long maxpages, void *arg)
{
	// The map takes two bytes per slot, so an area of 1048576 slots needs 2 MiB. vmalloc spares it
	// from needing physically contiguous memory.
	auto *map = static_cast<unsigned short *>(vmalloc(maxpages * sizeof(unsigned short)));
	if (map)
		memset(map, 0, maxpages * sizeof(unsigned short));
	*static_cast<unsigned short **>(arg) = map;
	// The pointer is also stored through arg, so sys_swapon can free the map when a step after the
	// header check fails.
	return map;
}

u64 file_bmap(void *arg, u64 block) { return bmap(static_cast<inode *>(arg), (unsigned long)block); }

int add_extent_cb(void *arg, unsigned long slot, unsigned long n, u64 block)
{
	return add_swap_extent(static_cast<swap_info_struct *>(arg), slot, n, block);
}

// Table entry of an area being set up; its flags say SWP_USED. -EPERM when all are taken.
int claim_table_entry(swap_info_struct **out)
{
	spin_lock(&swap_lock);
	unsigned type;
	// The lowest unused entry is reused before the table grows. With three entries and only entry
	// 1 unused, type is 1; with all three used, type is 3 and nr_swapfiles becomes 4.
	for (type = 0; type < nr_swapfiles; type++)
		if (!(swap_info[type].flags & SWP_USED))
			break;
	if (type >= MAX_SWAPFILES) {
		spin_unlock(&swap_lock);
		return -EPERM;
	}
	if (type >= nr_swapfiles)
		nr_swapfiles = type + 1;
	swap_info_struct *p = &swap_info[type];
	memset(p, 0, sizeof(*p));
	// The list head must be valid from the start: sys_swapon's error path hands the entry to
	// destroy_swap_extents even when no extent was added.
	INIT_LIST_HEAD(&p->extent_list);
	p->flags = SWP_USED;
	p->next = -1;
	spin_unlock(&swap_lock);
	*out = p;
	return 0;
}

// Inserts an enabled area in the priority list; swap_lock held.
void insert_in_priority_list(swap_info_struct *p)
{
	int type = (int)(p - swap_info);
	int prev = -1, i;
	// The list runs from highest to lowest priority, and the >= test puts a newcomer ahead of its
	// equals. Adding 3 to 5, 3, -2 gives 5, new 3, old 3, -2. When the loop runs off the end, i is
	// -1, which becomes the new tail's end mark.
	for (i = swap_list.head; i >= 0; i = swap_info[i].next) {
		if (p->prio >= swap_info[i].prio)
			break;
		prev = i;
	}
	p->next = i;
	if (prev < 0)
		swap_list.head = swap_list.next = type;
	else
		swap_info[prev].next = type;
}

// Returns the number of extents or a negative errno. A block device gets one extent that maps slot
// n to block n and keeps the sizes already set in p; a regular file is walked block by block and
// its sizes are replaced by what was found.
int setup_extents(swap_info_struct *p, inode *ino, bool blockdev, unsigned long maxpages,
		  unsigned long good, u64 *span)
{
	if (blockdev) {
		int ret = add_swap_extent(p, 0, maxpages, 0);
		*span = good;
		p->curr_swap_extent = list_entry(p->extent_list.prev, swap_extent, list);
		return ret < 0 ? ret : 1;
	}
	swap_file_blocks blocks = {file_bmap, ino, ino->i_blkbits,
				   (u64)i_size_read(ino) >> ino->i_blkbits};
	unsigned long slots;
	u64 lowest, highest;
	int nr_extents;
	int ret = walk_swap_file(&blocks, maxpages, add_extent_cb, p, &slots, &lowest, &highest, &nr_extents);
	if (ret)
		return ret;
	// The slots found include the header's, so 1000 slots give max 1000, but 999 pages and a
	// highest_bit of 999. Finding none is treated as a header alone: pages becomes 0 and
	// sys_swapon refuses the area as empty.
	if (!slots)
		slots = 1;
	p->max = (unsigned)slots;
	p->pages = (unsigned)slots - 1;
	p->highest_bit = (unsigned)slots - 1;
	*span = slots > 1 ? 1 + highest - lowest : 0;
	if (!list_empty(&p->extent_list))
		p->curr_swap_extent = list_entry(p->extent_list.prev, swap_extent, list);
	return nr_extents;
}

// Discards every extent's sectors, as barriers, leaving the header page's first 8 alone: 0,
// or the first error (a disk without discards refuses the first).
int discard_swap(swap_info_struct *si)
{
	// Extents count in pages, the block layer in 512-byte sectors, so with 4 KiB pages the shift
	// is 3. An extent at slot 0 with block 100 and 50 pages starts as sector 800, length 400, and
	// is trimmed to 808 and 392.
	const unsigned int per_page = PAGE_SHIFT - 9;
	swap_extent *se;
	list_for_each_entry(se, &si->extent_list, list) {
		sector_t start = (sector_t)se->start_block << per_page;
		sector_t nr = (sector_t)se->nr_pages << per_page;
		if (se->start_page == 0) {
			start += 8;
			nr -= 8;
		}
		// An extent that held only the header page has nothing left after the trim.
		if (nr) {
			int err = blkdev_issue_discard(si->bdev, start, nr, GFP_KERNEL,
						       DISCARD_OPT_WAIT | DISCARD_OPT_BARRIER);
			if (err)
				return err;
		}
		cond_resched();
	}
	return 0;
}

}  // namespace

// Works on a claimed table entry that stays out of the priority list until everything that can
// fail has succeeded. Failures before the file is open leave through bad_swap_2, later ones
// through bad_swap, which undoes the device and extent work first. Success joins them at out,
// where the header page, the name and the inode mutex are released.
extern "C" long sys_swapon(const char __user *specialfile, int swap_flags)
{
	swap_info_struct *p;
	file *swap_file = nullptr;
	block_device *bdev = nullptr;
	inode *ino = nullptr;
	page *pg = nullptr;
	char *name = nullptr;
	bool did_down = false;
	int nr_extents = 0;
	u64 span = 0;
	swap_header_info info = {};
	unsigned short *swap_map = nullptr;
	int error;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	error = claim_table_entry(&p);
	if (error)
		return error;

	name = getname(specialfile);
	if (IS_ERR(name)) {
		error = (int)PTR_ERR(name);
		// The cleanup code tests only for null, so an error pointer must not stay in the variable.
		// The same holds for swap_file and pg below.
		name = nullptr;
		goto bad_swap_2;
	}
	swap_file = filp_open(name, O_RDWR | O_LARGEFILE, 0);
	if (IS_ERR(swap_file)) {
		error = (int)PTR_ERR(swap_file);
		swap_file = nullptr;
		goto bad_swap_2;
	}
	p->swap_file = swap_file;
	{
		address_space *mapping = swap_file->f_mapping;
		ino = mapping->host;
		for (unsigned i = 0; i < nr_swapfiles; i++) {
			swap_info_struct *q = &swap_info[i];
			// This entry's swap_file is already set, so without the skip the call would find
			// itself and fail with -EBUSY.
			if (i == (unsigned)(p - swap_info) || !q->swap_file)
				continue;
			// Comparing mappings rather than file structures catches the same file opened
			// separately or under another name.
			if (mapping == q->swap_file->f_mapping) {
				error = -EBUSY;
				goto bad_swap;
			}
		}
		if (S_ISBLK(ino->i_mode)) {
			bdev = I_BDEV(ino);
			error = bd_claim(bdev, (void *)sys_swapon);
			if (error < 0) {
				// The claim failed, so bad_swap must neither release the device nor restore a
				// block size that was never saved.
				bdev = nullptr;
				error = -EINVAL;
				goto bad_swap;
			}
			// Saved before the change, because both bad_swap and sys_swapoff put it back. With
			// page-sized blocks a slot number is also a block number, which setup_extents relies
			// on.
			p->old_block_size = bdev->bd_block_size;
			error = set_blocksize(bdev, PAGE_SIZE);
			if (error < 0)
				goto bad_swap;
			p->bdev = bdev;
		} else if (S_ISREG(ino->i_mode)) {
			// I/O goes to the filesystem's device, but the local bdev stays null: the device was
			// not claimed here, and bad_swap must leave its block size alone.
			p->bdev = ino->i_sb->s_bdev;
			mutex_lock(&ino->i_mutex);
			did_down = true;
			if (IS_SWAPFILE(ino)) {
				error = -EBUSY;
				goto bad_swap;
			}
		} else {
			error = -EINVAL;
			goto bad_swap;
		}

		unsigned long size_pages = (unsigned long)(i_size_read(ino) >> PAGE_SHIFT);
		if (!mapping->a_ops->readpage) {
			error = -EINVAL;
			goto bad_swap;
		}
		pg = read_cache_page(mapping, 0, (filler_t *)mapping->a_ops->readpage, swap_file);
		if (IS_ERR(pg)) {
			error = (int)PTR_ERR(pg);
			pg = nullptr;
			goto bad_swap;
		}
		auto *hdr = static_cast<unsigned char *>(kmap(pg));
		// Slot 0 holds the header and is never given out.
		p->lowest_bit = 1;
		p->cluster_next = 1;
		error = parse_swap_header(hdr, size_pages, !bdev, &info, alloc_swap_map, &swap_map);
		kunmap(pg);
		if (error)
			goto bad_swap;
		p->highest_bit = (unsigned)info.maxpages - 1;
		p->max = (unsigned)info.maxpages;
		p->pages = (unsigned)info.good_pages;

		// For a regular file this may lower p->max, p->pages and p->highest_bit, so the code below
		// reads them from p and no longer from info.
		nr_extents = setup_extents(p, ino, bdev != nullptr, info.maxpages, info.good_pages, &span);
		if (nr_extents < 0) {
			error = nr_extents;
			goto bad_swap;
		}
		if (!p->pages) {
			printk(KERN_WARNING "Empty swap-file\n");
			error = -EINVAL;
			goto bad_swap;
		}
		error = ub_swap_init(p, p->max);
		if (error)
			goto bad_swap;
		if (p->bdev && p->bdev->bd_disk && blk_queue_nonrot(p->bdev->bd_disk->queue)) {
			p->flags |= SWP_SOLIDSTATE;
			// The start falls within 1 to highest_bit: with highest_bit 999 the remainder is 0 to
			// 998, giving slots 1 to 999.
			p->cluster_next = 1 + (random32() % p->highest_bit);
			// A failed discard does not fail swapon; the area just goes without SWP_DISCARDABLE.
			if (discard_swap(p) == 0)
				p->flags |= SWP_DISCARDABLE;
		}
	}

	// swapon_mutex is taken outside swap_lock, in the same order as in sys_swapoff.
	mutex_lock(&swapon_mutex);
	spin_lock(&swap_lock);
	// Without a requested priority each new area ranks below the earlier automatic ones:
	// least_priority at -2 becomes -3, and so does the area's priority.
	if (swap_flags & SWAP_FLAG_PREFER)
		p->prio = swap_flags & SWAP_FLAG_PRIO_MASK;
	else
		p->prio = --least_priority;
	// The area owns the map from here on; no later step jumps to the error labels, which would
	// free it.
	p->swap_map = swap_map;
	p->flags |= SWP_WRITEOK;
	if (swap_flags & SWAP_FLAG_READONLY)
		p->flags |= SWP_READONLY;
	nr_swap_pages += p->pages;
	total_swap_pages += p->pages;
	printk(KERN_INFO "Adding %uk swap on %s.  Priority:%d extents:%d across:%lluk %s%s\n",
	       p->pages << (PAGE_SHIFT - 10), name, p->prio, nr_extents,
	       (unsigned long long)span << (PAGE_SHIFT - 10), (p->flags & SWP_SOLIDSTATE) ? "SS" : "",
	       (p->flags & SWP_DISCARDABLE) ? "D" : "");
	insert_in_priority_list(p);
	spin_unlock(&swap_lock);
	mutex_unlock(&swapon_mutex);
	error = 0;
	// i_mutex has been held since the IS_SWAPFILE test, so two calls for one file cannot both pass
	// the test before the flag is set.
	if (S_ISREG(ino->i_mode))
		ino->i_flags |= S_SWAPFILE;
	goto out;

bad_swap:
	if (bdev) {
		set_blocksize(bdev, (int)p->old_block_size);
		bd_release(bdev);
	}
	destroy_swap_extents(p);
	ub_swap_fini(p);
bad_swap_2:
	spin_lock(&swap_lock);
	p->swap_file = nullptr;
	p->flags = 0;
	spin_unlock(&swap_lock);
	vfree(swap_map);
	if (swap_file)
		filp_close(swap_file, nullptr);
out:
	if (pg)
		page_cache_release(pg);
	if (name)
		putname(name);
	if (did_down)
		mutex_unlock(&ino->i_mutex);
	return error;
}

namespace {

// Carries one slot's search from swap_unuse_mm through the page walker to unuse_pmd, and the
// outcome back in found.
struct unuse_walk {
	swp_entry_t entry;
	page *pg;
	vm_area_struct *vma;
	page_beancounter **pbc;  // the caller's preallocated records: the ones used leave its list
	bool found;
};

// Looks for the swap entry under the page-table lock and replaces the first match with a mapping
// of the page. Returning 1 ends the walk early.
int unuse_pmd(pmd_t *pmd, unsigned long addr, unsigned long end, mm_walk *walk)
{
	auto *u = static_cast<unuse_walk *>(walk->private_);
	pte_t want = swp_entry_to_pte(u->entry);
	spinlock_t *ptl;
	pte_t *pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
	pte_t *first = pte;
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		if (pte->pte_low != want.pte_low || pte->pte_high != want.pte_high)
			continue;
		vm_area_struct *vma = u->vma;
		__atomic_add_fetch(&walk->mm->_anon_rss.counter, 1, __ATOMIC_RELAXED);
		ub_unused_privvm_sub(walk->mm, vma, 1);
		// The new mapping needs its own page reference before the entry becomes visible. The
		// slot's count is dropped only after the swap entry has been replaced, and try_to_unuse
		// watches that count to see whether references remain.
		get_page(u->pg);
		set_pte_at(walk->mm, addr, pte, pte_mkold(mk_pte(u->pg, vma->vm_page_prot)));
		// A page just read from swap becomes anonymous here; only then is it charged.
		page_add_anon_rmap(u->pg, vma, addr);
		pb_add_ref(u->pg, walk->mm, u->pbc);
		swap_free(u->entry);
		activate_page(u->pg);
		u->found = true;
		break;
	}
	pte_unmap_unlock(first, ptl);
	return u->found ? 1 : 0;
}

// Puts the page back into the first entry of mm that refers to its slot.
int swap_unuse_mm(mm_struct *mm, swp_entry_t entry, page *pg, page_beancounter **pbc)
{
	// A page fault takes mmap_sem first and the page lock second. Sleeping on mmap_sem with the
	// page locked could therefore deadlock, so the page is unlocked for the wait and locked again
	// afterwards.
	if (!down_read_trylock(&mm->mmap_sem)) {
		activate_page(pg);
		unlock_page(pg);
		down_read(&mm->mmap_sem);
		lock_page(pg);
	}
	unuse_walk u = {entry, pg, nullptr, pbc, false};
	mm_walk walk = {};
	walk.pmd_entry = unuse_pmd;
	walk.mm = mm;
	walk.private_ = &u;
	for (vm_area_struct *vma = mm->mmap; vma && !u.found; vma = vma->vm_next) {
		// An area without an anon_vma has never held anonymous pages, so it has no swap entries to
		// find.
		if (!vma->anon_vma)
			continue;
		unsigned long start = vma->vm_start, end = vma->vm_end;
		// A page that was mapped has one place in each area.
		if (PageAnon(pg)) {
			unsigned long addr = page_address_in_vma(pg, vma);
			if (addr == (unsigned long)-EFAULT)
				continue;
			start = addr;
			end = addr + PAGE_SIZE;
		}
		u.vma = vma;
		walk_page_range(start, end, &walk);
	}
	up_read(&mm->mmap_sem);
	return 0;
}

// The next used slot after prev, wrapping once; 0 when none.
unsigned find_next_to_unuse(swap_info_struct *si, unsigned prev)
{
	unsigned max = si->max;
	unsigned i = prev;
	for (;;) {
		// With max 10 and prev 7 the scan tries 8 and 9, then wraps with max 8 and tries 1 to 7,
		// so prev itself is checked last. Starting from 0 there is a single pass.
		if (++i >= max) {
			if (!prev) {
				i = 0;
				break;
			}
			max = prev + 1;
			prev = 0;
			i = 1;
		}
		unsigned short count = si->swap_map[i];
		// A slot held only by the swap cache counts as used too, since its page must still leave
		// the cache.
		if (count && (count & ~SWAP_HAS_CACHE) != SWAP_MAP_BAD)
			break;
	}
	return i;
}

// Empties the area slot by slot: reads the page in, gives it to the owners of the slot, then takes
// it out of the swap cache. Returns 0 once no used slot is left, or a negative errno with the
// remaining slots still in use.
int try_to_unuse(unsigned type)
{
	swap_info_struct *si = &swap_info[type];
	// start_mm remembers where a page was last found, as neighbouring slots often belong to the
	// same process. init_mm stands for tmpfs, whose entries are in no process's page tables.
	// Whatever start_mm points to holds a user reference.
	mm_struct *start_mm = &init_mm;
	unsigned i = 0;
	int retval = 0;
	bool reset_overflow = false;

	__atomic_add_fetch(&init_mm.mm_users.counter, 1, __ATOMIC_SEQ_CST);
	while ((i = find_next_to_unuse(si, i)) != 0) {
		if (signal_pending(current)) {
			retval = -EINTR;
			break;
		}
		swp_entry_t entry = swp_entry(type, i);
		unsigned short *swap_map = &si->swap_map[i];
		page *pg = read_swap_cache_async(entry, GFP_HIGHUSER_MOVABLE, nullptr, 0);
		if (!pg) {
			// The slot may have been freed since it was found, which is no error. If it is still
			// referenced, the read itself failed.
			if (!*swap_map || *swap_map == SWAP_HAS_CACHE)
				continue;
			retval = -ENOMEM;
			break;
		}
		page_beancounter *pbc = nullptr;
		// Allocated up front, because unuse_pmd uses the records while it holds the page-table
		// spinlock.
		if (pb_alloc_all(&pbc)) {
			put_page(pg);
			retval = -ENOMEM;
			break;
		}
		// Only this function's reference is left, so the process is gone; letting go frees its
		// address space.
		if (__atomic_load_n(&start_mm->mm_users.counter, __ATOMIC_RELAXED) == 1) {
			mmput(start_mm);
			start_mm = &init_mm;
			__atomic_add_fetch(&init_mm.mm_users.counter, 1, __ATOMIC_SEQ_CST);
		}
		wait_on_page_locked(pg);
		wait_on_page_writeback(pg);
		lock_page(pg);
		// Writeback may have started between the wait above and taking the lock.
		wait_on_page_writeback(pg);

		int shmem = 0;
		unsigned swcount = *swap_map & ~SWAP_HAS_CACHE;
		if (swcount && start_mm == &init_mm)
			shmem = shmem_unuse((shmem_swp_t)entry.val, pg);
		else if (swcount)
			retval = swap_unuse_mm(start_mm, entry, pg, &pbc);

		// References left after the first try (whatever the count was before it): the slot
		// may belong to any other address space on the swap-off list.
		if ((*swap_map & ~SWAP_HAS_CACHE) && shmem == 0 && !retval) {
			mm_struct *prev_mm = start_mm;
			mm_struct *new_start_mm = start_mm;
			bool set_start_mm = true;
			// prev_mm and new_start_mm each hold a reference of their own, so each can be replaced
			// and dropped independently of start_mm.
			__atomic_add_fetch(&prev_mm->mm_users.counter, 1, __ATOMIC_SEQ_CST);
			__atomic_add_fetch(&new_start_mm->mm_users.counter, 1, __ATOMIC_SEQ_CST);
			spin_lock(&mmlist_lock);
			list_head *p = &start_mm->mmlist;
			while ((*swap_map & ~SWAP_HAS_CACHE) && !retval && !shmem &&
			       (p = p->next) != &start_mm->mmlist) {
				mm_struct *mm = list_entry(p, mm_struct, mmlist);
				if (!__atomic_load_n(&mm->mm_users.counter, __ATOMIC_RELAXED))
					continue;
				__atomic_add_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST);
				spin_unlock(&mmlist_lock);
				// The last mmput tears down an address space and may sleep, so it has to wait
				// until mmlist_lock is dropped.
				mmput(prev_mm);
				prev_mm = mm;
				cond_resched();
				unsigned before = *swap_map & ~SWAP_HAS_CACHE;
				if (mm == &init_mm)
					shmem = shmem_unuse((shmem_swp_t)entry.val, pg);
				else
					retval = swap_unuse_mm(mm, entry, pg, &pbc);
				// The first address space that lowers the count becomes the starting point for the
				// next slot.
				if (set_start_mm && (*swap_map & ~SWAP_HAS_CACHE) < before) {
					__atomic_add_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST);
					mmput(new_start_mm);
					new_start_mm = mm;
					set_start_mm = false;
				}
				spin_lock(&mmlist_lock);
			}
			spin_unlock(&mmlist_lock);
			mmput(prev_mm);
			mmput(start_mm);
			start_mm = new_start_mm;
		}
		if (shmem) {
			// tmpfs has unlocked and released the page.
			pb_free_list(&pbc);
			if (shmem > 0)
				continue;
			retval = shmem;
			break;
		}
		if (retval) {
			pb_free_list(&pbc);
			unlock_page(pg);
			put_page(pg);
			break;
		}
		if (PageSwapCache(pg) && pg->private_ == entry.val) {
			// A count at SWAP_MAP_MAX has stopped being exact and may never fall to zero. Once the
			// owners have been searched it is cleared to the cache flag alone, or the loop would
			// keep returning to this slot.
			if ((*swap_map & ~SWAP_HAS_CACHE) == SWAP_MAP_MAX) {
				spin_lock(&swap_lock);
				*swap_map = SWAP_HAS_CACHE;
				spin_unlock(&swap_lock);
				reset_overflow = true;
			}
			// Someone still refers to the slot, so its contents must reach the disk before the
			// page leaves the cache; the wrapping scan comes back to it later. swap_writepage
			// unlocks the page, hence the new lock.
			if ((*swap_map & ~SWAP_HAS_CACHE) && PageDirty(pg)) {
				writeback_control wbc = {};
				wbc.sync_mode = WB_SYNC_NONE;
				swap_writepage(pg, &wbc);
				lock_page(pg);
				wait_on_page_writeback(pg);
			}
			// Checked again because the page may have been unlocked for the write.
			if (PageSwapCache(pg) && pg->private_ == entry.val)
				delete_from_swap_cache(pg);
			// The page loses its swap copy, so memory now holds the only valid contents.
			SetPageDirty(pg);
		}
		pb_free_list(&pbc);
		unlock_page(pg);
		put_page(pg);
		cond_resched();
	}
	mmput(start_mm);
	if (reset_overflow)
		printk(KERN_WARNING "swapoff: cleared swap entry overflow\n");
	return retval;
}

}  // namespace

// Takes the area out of the priority list, empties it with try_to_unuse, and dismantles it only if
// that succeeded; otherwise the area goes back in the list. The file is opened just to identify
// the area by its mapping, and victim is closed on each path.
extern "C" long sys_swapoff(const char __user *specialfile)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char *pathname = getname(specialfile);
	if (IS_ERR(pathname))
		return PTR_ERR(pathname);
	file *victim = filp_open(pathname, O_RDWR | O_LARGEFILE, 0);
	putname(pathname);
	if (IS_ERR(victim))
		return PTR_ERR(victim);

	address_space *mapping = victim->f_mapping;
	swap_info_struct *p = nullptr;
	int prev = -1, type, err;
	spin_lock(&swap_lock);
	for (type = swap_list.head; type >= 0; type = swap_info[type].next) {
		p = &swap_info[type];
		if (p->flags & SWP_WRITEOK && p->swap_file->f_mapping == mapping)
			break;
		prev = type;
	}
	if (type < 0) {
		spin_unlock(&swap_lock);
		filp_close(victim, nullptr);
		return -EINVAL;
	}
	if (!current->mm)
		WARN_ON(1);
	// The swapped pages have to fit without this area, so the check comes before anything is
	// changed.
	if (cap_vm_enough_memory(current->mm, p->pages)) {
		spin_unlock(&swap_lock);
		filp_close(victim, nullptr);
		return -ENOMEM;
	}
	percpu_counter_add(&vm_committed_as, -(s64)p->pages);
	if (prev < 0)
		swap_list.head = p->next;
	else
		swap_info[prev].next = p->next;
	if (type == swap_list.next)
		swap_list.next = swap_list.head;
	// Automatic priorities close up behind the area that leaves.
	if (p->prio < 0) {
		// With automatic priorities -1, -2 and -3, removing the first moves the others to -1 and
		// -2, and least_priority rises from -3 to -2.
		for (int i = p->next; i >= 0; i = swap_info[i].next)
			swap_info[i].prio = p->prio--;
		least_priority++;
	}
	nr_swap_pages -= p->pages;
	total_swap_pages -= p->pages;
	p->flags &= ~SWP_WRITEOK;
	spin_unlock(&swap_lock);

	// Reading everything back can use up memory; the flag makes this task the preferred victim of
	// the OOM killer meanwhile.
	current->flags |= PF_OOM_ORIGIN;
	err = try_to_unuse((unsigned)type);
	current->flags &= ~PF_OOM_ORIGIN;

	if (err) {
		// Put the area back as it was.
		spin_lock(&swap_lock);
		// The old number may now belong to another area, so an automatic one gets a fresh lowest
		// priority; a requested priority is kept.
		if (p->prio < 0)
			p->prio = --least_priority;
		insert_in_priority_list(p);
		nr_swap_pages += p->pages;
		total_swap_pages += p->pages;
		p->flags |= SWP_WRITEOK;
		spin_unlock(&swap_lock);
		percpu_counter_add(&vm_committed_as, p->pages);
		filp_close(victim, nullptr);
		return err;
	}

	// Nothing is changed under the lock: taking it for writing waits until every earlier reader
	// has left, before the extents go away.
	down_write(&swap_unplug_sem);
	up_write(&swap_unplug_sem);
	destroy_swap_extents(p);
	mutex_lock(&swapon_mutex);
	spin_lock(&swap_lock);
	bool any_in_use = false;
	for (unsigned i = 0; i < nr_swapfiles; i++)
		if ((swap_info[i].flags & SWP_USED) && swap_info[i].inuse_pages && &swap_info[i] != p)
			any_in_use = true;
	if (!any_in_use) {
		// The list exists to find the owners of swapped pages; with no other area in use, it can
		// be emptied.
		spin_lock(&mmlist_lock);
		while (!list_empty(&init_mm.mmlist))
			list_del_init(init_mm.mmlist.next);
		spin_unlock(&mmlist_lock);
	}
	p->highest_bit = 0;
	// Values from SWP_SCANNING up mean a scan of the map is still under way. swap_lock is dropped
	// for each one-tick sleep so that the scan can finish before the map is freed.
	while (p->flags >= SWP_SCANNING) {
		spin_unlock(&swap_lock);
		__set_current_state(TASK_UNINTERRUPTIBLE);
		schedule_timeout(1);
		spin_lock(&swap_lock);
	}
	// Taken out under swap_lock, since freeing the map and closing the file must wait until the
	// spinlock is released.
	file *swap_file = p->swap_file;
	unsigned short *swap_map = p->swap_map;
	p->swap_file = nullptr;
	p->swap_map = nullptr;
	p->max = 0;
	p->flags = 0;
	spin_unlock(&swap_lock);
	mutex_unlock(&swapon_mutex);
	vfree(swap_map);
	ub_swap_fini(p);
	inode *ino = swap_file->f_mapping->host;
	if (S_ISBLK(ino->i_mode)) {
		block_device *bdev = I_BDEV(ino);
		set_blocksize(bdev, (int)p->old_block_size);
		bd_release(bdev);
	} else {
		// S_SWAPFILE is changed under i_mutex, the lock sys_swapon holds while testing and setting
		// it.
		mutex_lock(&ino->i_mutex);
		ino->i_flags &= ~S_SWAPFILE;
		mutex_unlock(&ino->i_mutex);
	}
	filp_close(swap_file, nullptr);
	filp_close(victim, nullptr);
	return 0;
}
