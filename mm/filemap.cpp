// The page cache: insertion, removal and lock-free lookup of a mapping's pages, the page lock
// and the hashed page wait queues, and the generic buffered read and write paths.
#include <asm/thread_info.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/aio.h>
#include <quorv/backing-dev.h>
#include <quorv/capability.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/pagemap.h>
#include <quorv/pagevec.h>
#include <quorv/resource.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/swap.h>
#include <quorv/uaccess.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

namespace {

// Allocation flags that matter to reclaim; the rest are dropped for radix-tree nodes.
constexpr gfp_t filemap_reclaim_mask = 0x11EF0;

// A mapping without a device of its own behaves as the default device.
backing_dev_info *filemap_bdi(const address_space *mapping)
{
	// The flush, accounting and swap-backing checks below go through here and so need no null test
	// of their own. __generic_file_aio_write is different: it hands the raw field to the task,
	// null included.
	return mapping->backing_dev_info ? mapping->backing_dev_info : &default_backing_dev_info;
}

// True while the thread's address limit is the kernel's, in which case the "user" segments of a
// write may be kernel buffers.
bool kernel_addr_limit(void) { return current_thread_info()->addr_limit == KERNEL_ADDR_LIMIT; }

// Waits on a page bit: kick the device so that the I/O waited for makes progress, then sleep.
int sync_page(void *word)
{
	// The wait code hands over only the address of the flags word it sleeps on. The page is
	// recovered from it, so this action is usable only for waits keyed on page::flags.
	page *pg = container_of_member(static_cast<unsigned long *>(word), &page::flags);
	__sync_synchronize();
	// A swap-cache page's reads and writes sit in the swap device's queue.
	address_space *mapping = page_mapping(pg);
	// A page can be truncated while someone waits on it, so the mapping may be null. The wait then
	// just sleeps, without a device to kick.
	if (mapping && mapping->a_ops && mapping->a_ops->sync_page)
		mapping->a_ops->sync_page(pg);
	io_schedule();
	return 0;
}

// Same kick and sleep, but a pending fatal signal turns into -EINTR, which ends the wait.
// __lock_page_killable then returns that error and the caller does not own the lock.
int sync_page_killable(void *word)
{
	sync_page(word);
	return fatal_signal_pending(current) ? -EINTR : 0;
}

// Sleeps without looking at the page's mapping at all, for waiters that cannot rely on the mapping
// staying valid while they sleep.
int sync_page_nosync(void *)
{
	io_schedule();
	return 0;
}

// Wait queues are shared between pages by hash, so the wakeup is keyed by flags word and bit.
// Waiters for another page or another bit on the same queue sleep on.
void wake_up_page(page *pg, int bit) { __wake_up_bit(page_waitqueue(pg), &pg->flags, bit); }

// Common slow path of the three page-lock variants. The action decides how to sleep and whether to
// give up; 0 means the caller now holds PG_locked, anything else is the action's error and the
// lock is not held.
int lock_page_bit(page *pg, int (*action)(void *), unsigned mode)
{
	DEFINE_WAIT_BIT(wait, &pg->flags, PG_locked);
	return __wait_on_bit_lock(page_waitqueue(pg), &wait, action, mode);
}

// The lock-free lookup of one slot: a speculative reference, rechecked against the slot.
page *find_get_page_rcu(address_space *mapping, pgoff_t offset)
{
	// RCU keeps the tree nodes readable while slots are followed, but it does not pin the page.
	// That takes the reference below.
	rcu_read_lock();
	page *pg;
repeat:
	pg = nullptr;
	if (void **slot = radix_tree_lookup_slot(&mapping->page_tree, offset)) {
		pg = static_cast<page *>(radix_tree_deref_slot(slot));
		if (!pg)
			goto out;
		// An indirect pointer is a tree node and not a page: the tree changed height between
		// finding the slot and reading it. The lookup is done again from the root.
		if (radix_tree_is_indirect_ptr(pg))
			goto repeat;
		// The speculative get fails when the count is already zero, that is, when the page is on
		// its way to being freed. The next pass finds the slot empty or holding another page.
		if (!page_cache_get_speculative(pg))
			goto repeat;
		// Between reading the slot and taking the reference, the page could have been removed,
		// freed and reused elsewhere. Only if the slot still names it is the reference one on the
		// right page; otherwise it is given back.
		if (pg != *slot) {
			page_cache_release(pg);
			goto repeat;
		}
	}
out:
	rcu_read_unlock();
	return pg;
}

// The gang lookup behind find_get_pages and find_get_pages_contig: slots from the tree, each
// page referenced speculatively, the result compacted. Returns pages found.
unsigned filemap_gang(address_space *mapping, pgoff_t start, unsigned nr_pages, page **pages,
		      bool contig)
{
	void **slots[PAGEVEC_SIZE];
	unsigned ret = 0;
	// The slots array lives on the stack and holds one vector, so a larger request calls this
	// function again with at most PAGEVEC_SIZE per call, which makes the recursion one level deep.
	// With a vector of 14, a request for 30 is served as 14, 14 and 2.
	if (nr_pages > PAGEVEC_SIZE) {
		// Larger requests are served in batches of the vector size.
		while (ret < nr_pages) {
			unsigned want = min_t(unsigned, nr_pages - ret, PAGEVEC_SIZE);
			// Each batch resumes after the last page found. If that page had the highest possible
			// index, the sum wraps to 0 and the walk must stop, or it would start over at the
			// beginning of the file.
			pgoff_t from = ret ? pages[ret - 1]->index + 1 : start;
			if (ret && from == 0)
				break;
			unsigned got = filemap_gang(mapping, from, want, pages + ret, contig);
			ret += got;
			if (got < want)
				break;
		}
		return ret;
	}
	rcu_read_lock();
restart:
	ret = 0;
	{
		unsigned nr_found =
			radix_tree_gang_lookup_slot(&mapping->page_tree, slots, start, nr_pages);
		// The index the next page must have in a contiguous run. It is tested only when contig is
		// set: from start 5, pages 5, 6 and 8 yield two pages, since 8 is met where 7 is expected.
		pgoff_t next = start;
		for (unsigned i = 0; i < nr_found; i++) {
			page *pg;
		repeat:
			pg = static_cast<page *>(radix_tree_deref_slot(slots[i]));
			// The slot was emptied after the gang lookup collected it. That is a hole, which ends
			// a contiguous run but is merely skipped otherwise.
			if (!pg) {
				if (contig)
					break;
				continue;
			}
			if (radix_tree_is_indirect_ptr(pg)) {
				// The tree is being reshaped under us; a restart sees the new one.
				for (unsigned j = 0; j < ret; j++)
					page_cache_release(pages[j]);
				goto restart;
			}
			if (!page_cache_get_speculative(pg))
				goto repeat;
			if (pg != *slots[i]) {
				page_cache_release(pg);
				goto repeat;
			}
			// The gang lookup skips holes, so neighbours in the slots array need not be neighbours
			// in the file. The test comes after the reference is taken, and the reference must be
			// dropped before leaving.
			if (contig && (!pg->mapping || pg->index != next)) {
				page_cache_release(pg);
				break;
			}
			pages[ret++] = pg;
			next++;
		}
	}
	rcu_read_unlock();
	return ret;
}

bool file_accessed_allowed(const file *filp) { return !(filp->f_flags & O_NOATIME); }

void file_accessed(file *filp)
{
	if (file_accessed_allowed(filp))
		touch_atime(filp->f_path.mnt, filp->f_path.dentry);
}

void shrink_readahead_size_eio(file *filp, file_ra_state *ra)
{
	(void)filp;
	// Called after a page failed to read, so that a bad area is not hit with full-size readahead
	// again. The window falls quickly: 32 pages become 8, then 2, then 0.
	ra->ra_pages /= 4;
}

// One read of a page into the cache after a miss: a new page, inserted and read.
page *do_read_cache_page(address_space *mapping, pgoff_t index, filler_t *filler, void *data,
			 gfp_t gfp)
{
	page *pg;
repeat:
	pg = find_get_page(mapping, index);
	if (!pg) {
		pg = alloc_pages(gfp | GFP_COLD, 0);
		if (!pg)
			return static_cast<page *>(ERR_PTR(-ENOMEM));
		int err = add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL);
		if (unlikely(err)) {
			page_cache_release(pg);
			// Another task inserted a page at this index first. Ours is dropped and the lookup
			// repeated, to use the winner's page.
			if (err == -EEXIST)
				goto repeat;
			return static_cast<page *>(ERR_PTR(err));
		}
		err = filler(data, pg);
		if (err < 0) {
			page_cache_release(pg);
			return static_cast<page *>(ERR_PTR(err));
		}
	}
	if (PageUptodate(pg))
		goto out;
	// Taking the lock waits for a read in progress, including one the filler has just started
	// above. Afterwards the page is either up to date, truncated, or its read failed, and in that
	// last case the filler is tried once more.
	lock_page(pg);
	// A page without a mapping was truncated while we waited. It no longer belongs to the file, so
	// the lookup starts afresh.
	if (!pg->mapping) {
		unlock_page(pg);
		page_cache_release(pg);
		goto repeat;
	}
	if (PageUptodate(pg)) {
		unlock_page(pg);
		goto out;
	}
	{
		int err = filler(data, pg);
		if (err < 0) {
			page_cache_release(pg);
			return static_cast<page *>(ERR_PTR(err));
		}
	}
out:
	mark_page_accessed(pg);
	return pg;
}

// Writes the first and the last byte of a user range, so that faults happen before a copy
// that cannot take them: 0, or -EFAULT. The copy overwrites both bytes.
int touch_user_range(char __user *buf, unsigned long size)
{
	if (!size)
		return 0;
	if (put_user(0, buf) || put_user(0, buf + size - 1))
		return -EFAULT;
	return 0;
}

// Waits for the read to finish, which is signalled by the page lock being released. A page that is
// then not up to date is released and replaced by -EIO; an ERR_PTR passes straight through, so
// calls can be nested.
page *wait_read_page(page *pg)
{
	if (!IS_ERR(pg)) {
		wait_on_page_locked(pg);
		if (!PageUptodate(pg)) {
			page_cache_release(pg);
			pg = static_cast<page *>(ERR_PTR(-EIO));
		}
	}
	return pg;
}

// Adapts the mapping's own readpage to the filler signature. The data argument must be the mapping
// itself, as read_cache_page_gfp passes it, and readpage gets a null file.
int readpage_filler(void *data, page *pg)
{
	address_space *mapping = static_cast<address_space *>(data);
	return mapping->a_ops->readpage(nullptr, pg);
}

// Copies from the user segments at the iterator into the page, stopping at the first fault.
// The bytes past a fault keep what the page held: they may be file data.
size_t iov_copy_into_page(char *vaddr, const iovec *iov, size_t base, size_t bytes)
{
	size_t copied = 0;
	while (bytes) {
		char __user *buf = static_cast<char __user *>(iov->iov_base) + base;
		// base applies to the first segment alone and is cleared right after. With base 30,
		// segments of 100 and 50 bytes and 90 bytes wanted, the passes copy 70 and then 20. A
		// zero-length segment copies nothing and is stepped over.
		size_t copy = min(bytes, iov->iov_len - base);
		base = 0;
		// left starts as the whole piece, so a range refused by access_ok counts as not copied and
		// ends the loop like a fault does.
		size_t left = copy;
		if (copy && access_ok(VERIFY_READ, buf, copy))
			left = __copy_from_user_inatomic(vaddr, buf, copy);
		copied += copy - left;
		vaddr += copy - left;
		bytes -= copy - left;
		iov++;
		if (unlikely(left))
			break;
	}
	return copied;
}

// Writes the iterator's data page by page: fault in, write_begin, atomic copy, write_end, advance.
// Returns the bytes written if there were some, even when a later page failed; the error is
// reported only when nothing was written.
ssize_t generic_perform_write(file *filp, iov_iter *i, loff_t pos)
{
	address_space *mapping = filp->f_mapping;
	const address_space_operations *a_ops = mapping->a_ops;
	long status = 0;
	ssize_t written = 0;
	unsigned flags = kernel_addr_limit() ? AOP_FLAG_UNINTERRUPTIBLE : 0;

	do {
		unsigned long offset = (unsigned long)(pos & (PAGE_CACHE_SIZE - 1));
		// One pass stays within one page. With 4096-byte pages, 10000 bytes at position 5000 go in
		// as 3192 (offset 904), 4096 and 2712.
		unsigned long bytes = min_t(unsigned long, PAGE_CACHE_SIZE - offset, iov_iter_count(i));
		page *pg;
		void *fsdata;
	again:
		// Fault the user range in first: a fault with the page locked could deadlock on it.
		if (unlikely(iov_iter_fault_in_readable(i, bytes))) {
			status = -EFAULT;
			break;
		}
		status = a_ops->write_begin(filp, mapping, pos, bytes, flags, &pg, &fsdata);
		if (unlikely(status))
			break;
		// Only the current segment was faulted in, and its pages may have gone again since, so the
		// copy can come up short. write_end must still be called, with both lengths, because
		// write_begin succeeded.
		size_t copied = iov_iter_copy_from_user_atomic(pg, i, offset, bytes);
		mark_page_accessed(pg);
		status = a_ops->write_end(filp, mapping, pos, bytes, copied, pg, fsdata);
		if (unlikely(status < 0))
			break;
		// write_end decides how much of the copy counts, and may accept less than was copied. The
		// iterator and position advance by its answer, so bytes not accepted are copied again.
		copied = (size_t)status;
		cond_resched();
		iov_iter_advance(i, copied);
		if (unlikely(copied == 0)) {
			// Nothing went in: retry with what the current segment alone holds, so that a
			// vector whose segments cannot all be faulted in at once still makes progress.
			bytes = min_t(unsigned long, PAGE_CACHE_SIZE - offset, iov_iter_single_seg_count(i));
			goto again;
		}
		pos += copied;
		written += copied;
		// Throttles a writer that dirties pages faster than they can be written out. It runs after
		// write_end, when this loop is done with the page.
		balance_dirty_pages_ratelimited_nr(mapping, 1);
	} while (iov_iter_count(i));

	return written ? written : status;
}

}  // namespace

extern "C" {

// Picks a queue from the table of the page's zone by hashing the page's address; the top
// wait_table_bits bits of the 32-bit product are the table index. Before the table is set up, the
// generic bit wait queues stand in. Waiters and wakers must both come through here to meet on the
// same queue.
wait_queue_head_t *page_waitqueue(page *pg)
{
	zone *z = page_zone(pg);
	if (unlikely(!z->wait_table))
		return bit_waitqueue(&pg->flags, PG_locked);
	return &z->wait_table[((unsigned long)pg * 0x9E370001UL) >> (32 - z->wait_table_bits)];
}

int add_to_page_cache_locked(page *pg, address_space *mapping, pgoff_t offset, gfp_t gfp_mask)
{
	BUG_ON(!PageLocked(pg));
	// Tree nodes are allocated up front, while sleeping is still possible; the insertion itself
	// runs under a spinlock with interrupts off. A successful preload leaves preemption disabled
	// until radix_tree_preload_end, which is why both outcomes below pass through it.
	int error = radix_tree_preload(gfp_mask & ~GFP_HIGHMEM);
	if (error)
		return error;
	// This is the cache's own reference, separate from the caller's. It is dropped again if the
	// insertion fails.
	page_cache_get(pg);
	// Mapping and index are set before the insertion because lock-free lookups can find the page
	// the moment it is in the tree, without taking tree_lock.
	pg->mapping = mapping;
	pg->index = offset;
	spin_lock_irq(&mapping->tree_lock);
	error = radix_tree_insert(&mapping->page_tree, offset, pg);
	if (likely(!error)) {
		mapping->nrpages++;
		__inc_zone_page_state(pg, NR_FILE_PAGES);
		if (PageSwapBacked(pg))
			__inc_zone_page_state(pg, NR_SHMEM);
		spin_unlock_irq(&mapping->tree_lock);
	} else {
		pg->mapping = nullptr;
		spin_unlock_irq(&mapping->tree_lock);
		page_cache_release(pg);
	}
	radix_tree_preload_end();
	return error;
}
EXPORT_SYMBOL(add_to_page_cache_locked);

// Inserts a newly allocated page and puts it on a reclaim list. On success the page is returned
// locked, so others who find it wait until it is filled; on failure it is unlocked and the caller
// still has to release its own reference.
int add_to_page_cache_lru(page *pg, address_space *mapping, pgoff_t offset, gfp_t gfp_mask)
{
	// The page is still private to the caller: no atomic operation needed.
	__SetPageLocked(pg);
	if (bdi_cap_swap_backed(filemap_bdi(mapping)))
		__SetPageSwapBacked(pg);
	int ret = add_to_page_cache_locked(pg, mapping, offset, gfp_mask);
	if (ret) {
		__ClearPageLocked(pg);
		return ret;
	}
	if (PageSwapBacked(pg))
		lru_cache_add_anon(pg);
	else
		lru_cache_add_file(pg);
	return 0;
}
EXPORT_SYMBOL(add_to_page_cache_lru);

// Needs the page locked and the mapping's tree_lock held with interrupts off, as
// remove_from_page_cache arranges. The cache's reference is not dropped here: it passes to the
// caller, who must release it.
void __remove_from_page_cache(page *pg)
{
	// Saved first, since pg->mapping is cleared below while the counters and device lookup still
	// need it.
	address_space *mapping = pg->mapping;
	radix_tree_delete(&mapping->page_tree, pg->index);
	pg->mapping = nullptr;
	mapping->nrpages--;
	__dec_zone_page_state(pg, NR_FILE_PAGES);
	if (PageSwapBacked(pg))
		__dec_zone_page_state(pg, NR_SHMEM);
	BUG_ON(page_mapped(pg));
	// Some file systems dirty a page again after its dirty bit was cancelled: keep the
	// counters right for those.
	backing_dev_info *bdi = filemap_bdi(mapping);
	if (PageDirty(pg) && bdi_cap_account_dirty(bdi)) {
		dec_zone_page_state(pg, NR_FILE_DIRTY);
		dec_bdi_stat(bdi, BDI_RECLAIMABLE);
	}
}

void remove_from_page_cache(page *pg)
{
	address_space *mapping = pg->mapping;
	BUG_ON(!PageLocked(pg));
	spin_lock_irq(&mapping->tree_lock);
	__remove_from_page_cache(pg);
	spin_unlock_irq(&mapping->tree_lock);
}

page *find_get_page(address_space *mapping, pgoff_t offset)
{
	return find_get_page_rcu(mapping, offset);
}
EXPORT_SYMBOL(find_get_page);

// Returns the page locked and referenced, or null when there is none. May sleep for the lock.
page *find_lock_page(address_space *mapping, pgoff_t offset)
{
	page *pg;
repeat:
	pg = find_get_page(mapping, offset);
	if (pg) {
		lock_page(pg);
		if (unlikely(pg->mapping != mapping)) {
			// Truncated while we waited for the lock.
			unlock_page(pg);
			page_cache_release(pg);
			goto repeat;
		}
	}
	return pg;
}
EXPORT_SYMBOL(find_lock_page);

// Returns a locked, referenced page, new or existing, or null if memory ran out. A new page is not
// up to date; the caller has to fill it.
page *find_or_create_page(address_space *mapping, pgoff_t index, gfp_t gfp_mask)
{
	page *pg;
repeat:
	pg = find_lock_page(mapping, index);
	if (!pg) {
		pg = alloc_pages(gfp_mask, 0);
		if (!pg)
			return nullptr;
		int err = add_to_page_cache_lru(pg, mapping, index, gfp_mask & filemap_reclaim_mask);
		if (unlikely(err)) {
			page_cache_release(pg);
			if (err == -EEXIST)
				goto repeat;
			return nullptr;
		}
	}
	return pg;
}
EXPORT_SYMBOL(find_or_create_page);

page *grab_cache_page_write_begin(address_space *mapping, pgoff_t index, unsigned flags)
{
	// A file system that calls this while holding its own locks or an open transaction passes
	// AOP_FLAG_NOFS. Reclaim started by either allocation, the page or the tree nodes, must then
	// not call back into the file system.
	gfp_t gfp_notmask = (flags & AOP_FLAG_NOFS) ? GFP_FS : 0;
	page *pg;
repeat:
	pg = find_lock_page(mapping, index);
	if (pg)
		return pg;
	pg = alloc_pages(mapping_gfp_mask(mapping) & ~gfp_notmask, 0);
	if (!pg)
		return nullptr;
	int status = add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL & ~gfp_notmask);
	if (unlikely(status)) {
		page_cache_release(pg);
		if (status == -EEXIST)
			goto repeat;
		return nullptr;
	}
	return pg;
}
EXPORT_SYMBOL(grab_cache_page_write_begin);

// Never waits for a page lock: a page locked by someone else gives null, just as a failed
// allocation or a lost insertion race does. Callers must treat null as "not now" and not as an
// error.
page *grab_cache_page_nowait(address_space *mapping, pgoff_t index)
{
	page *pg = find_get_page(mapping, index);
	if (pg) {
		if (trylock_page(pg))
			return pg;
		page_cache_release(pg);
		return nullptr;
	}
	pg = alloc_pages(mapping_gfp_mask(mapping) & ~GFP_FS, 0);
	if (pg && add_to_page_cache_lru(pg, mapping, index, GFP_NOFS)) {
		page_cache_release(pg);
		pg = nullptr;
	}
	return pg;
}
EXPORT_SYMBOL(grab_cache_page_nowait);

unsigned find_get_pages(address_space *mapping, pgoff_t start, unsigned nr_pages, page **pages)
{
	return filemap_gang(mapping, start, nr_pages, pages, false);
}

unsigned find_get_pages_contig(address_space *mapping, pgoff_t index, unsigned nr_pages,
			       page **pages)
{
	return filemap_gang(mapping, index, nr_pages, pages, true);
}
EXPORT_SYMBOL(find_get_pages_contig);

// Collects up to PAGEVEC_SIZE referenced pages carrying the tag, however many were asked for, and
// moves *index past the last one so that the next call continues there. With nothing found *index
// is left alone.
unsigned find_get_pages_tag(address_space *mapping, pgoff_t *index, int tag, unsigned nr_pages,
			    page **pages)
{
	void *found[PAGEVEC_SIZE];
	unsigned ret = 0;
	nr_pages = min_t(unsigned, nr_pages, PAGEVEC_SIZE);
	// The tagged lookup is short and rare: it runs under the tree lock rather than with
	// speculative references.
	spin_lock_irq(&mapping->tree_lock);
	unsigned nr_found = radix_tree_gang_lookup_tag(&mapping->page_tree, found, *index, nr_pages,
						       (unsigned)tag);
	for (unsigned i = 0; i < nr_found; i++) {
		page *pg = static_cast<page *>(found[i]);
		// A plain get is enough, since pages leave the tree only under tree_lock and the cache's
		// reference therefore holds while we have the lock.
		page_cache_get(pg);
		pages[ret++] = pg;
	}
	spin_unlock_irq(&mapping->tree_lock);
	if (ret)
		*index = pages[ret - 1]->index + 1;
	return ret;
}
EXPORT_SYMBOL(find_get_pages_tag);

void __lock_page(page *pg) { lock_page_bit(pg, sync_page, TASK_UNINTERRUPTIBLE); }
EXPORT_SYMBOL(__lock_page);

int __lock_page_killable(page *pg) { return lock_page_bit(pg, sync_page_killable, TASK_KILLABLE); }
EXPORT_SYMBOL(__lock_page_killable);

void __lock_page_nosync(page *pg) { lock_page_bit(pg, sync_page_nosync, TASK_UNINTERRUPTIBLE); }

void unlock_page(page *pg)
{
	BUG_ON(!PageLocked(pg));
	clear_bit(PG_locked, &pg->flags);
	// The cleared bit must be visible before the wait queue is examined. Otherwise a task that saw
	// the page locked and is just queueing itself could be missed and sleep on.
	__sync_synchronize();
	wake_up_page(pg, PG_locked);
}
EXPORT_SYMBOL(unlock_page);

void wait_on_page_bit(page *pg, int bit_nr)
{
	// The test ahead of the wait is only a shortcut for a bit already clear. The wait itself
	// checks the bit again after queueing, so a bit cleared in between is not missed.
	DEFINE_WAIT_BIT(wait, &pg->flags, bit_nr);
	if (test_bit(bit_nr, &pg->flags))
		__wait_on_bit(page_waitqueue(pg), &wait, sync_page, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_on_page_bit);

void add_page_wait_queue(page *pg, wait_queue_t *waiter)
{
	wait_queue_head_t *q = page_waitqueue(pg);
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue(q, waiter);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(add_page_wait_queue);

void end_page_writeback(page *pg)
{
	// Reclaim set this mark on a page it wanted to free but had to write first. Now that the write
	// is done, the page is moved to where reclaim will find it soon.
	if (TestClearPageReclaim(pg))
		rotate_reclaimable_page(pg);
	// Ending writeback on a page that is not under writeback means the state is already corrupt,
	// so it stops here. The barrier below orders the cleared bit before the wakeup, as in
	// unlock_page.
	if (!test_clear_page_writeback(pg))
		BUG();
	__sync_synchronize();
	wake_up_page(pg, PG_writeback);
}
EXPORT_SYMBOL(end_page_writeback);

// The returned page may still be under read. The caller has to wait on it and check that it is up
// to date before using the contents.
page *read_cache_page_async(address_space *mapping, pgoff_t index, filler_t *filler, void *data)
{
	return do_read_cache_page(mapping, index, filler, data, mapping_gfp_mask(mapping));
}
EXPORT_SYMBOL(read_cache_page_async);

page *read_cache_page(address_space *mapping, pgoff_t index, filler_t *filler, void *data)
{
	return wait_read_page(read_cache_page_async(mapping, index, filler, data));
}
EXPORT_SYMBOL(read_cache_page);

page *read_cache_page_gfp(address_space *mapping, pgoff_t index, gfp_t gfp)
{
	return wait_read_page(do_read_cache_page(mapping, index, readpage_filler, mapping, gfp));
}
EXPORT_SYMBOL(read_cache_page_gfp);

// Copies page data to the user buffer and advances the descriptor. Returns the bytes really
// copied, which may be less than size; do_generic_file_read takes a return below what it offered
// as the signal to stop.
int file_read_actor(read_descriptor_t *desc, page *pg, unsigned long offset, unsigned long size)
{
	unsigned long count = desc->count;
	if (size > count)
		size = count;
	char __user *buf = desc->arg.buf;
	// With the destination faulted in, the short atomic mapping usually does the whole copy.
	unsigned long left = size;
	if (access_ok(VERIFY_WRITE, buf, size) && !touch_user_range(buf, size)) {
		char *kaddr = static_cast<char *>(kmap_atomic(pg, KM_USER0));
		left = __copy_to_user_inatomic(buf, kaddr + offset, size);
		kunmap_atomic(kaddr, KM_USER0);
	}
	if (left) {
		// A destination page that is not present: copy the rest across faults, mapped for
		// sleeping. What still fails is an error.
		unsigned long done = size - left;
		char *kaddr = static_cast<char *>(kmap(pg));
		left = copy_to_user(buf + done, kaddr + offset + done, left);
		kunmap(pg);
		if (left) {
			size -= left;
			desc->error = -EFAULT;
		}
	}
	// Only copied bytes are booked. If 1000 bytes were wanted and 300 could not be copied, size is
	// 700 here: count falls by 700, written and buf rise by 700, and error is -EFAULT.
	desc->count = count - size;
	desc->written += size;
	desc->arg.buf += size;
	return (int)size;
}

// The bytes of the file from offset in page index on; 0 at or past its end.
static unsigned long readable_in_page(inode *inode, pgoff_t index, unsigned long offset)
{
	loff_t isize = i_size_read(inode);
	// Uses the last byte's index, so a file of exactly 4096 bytes ends in page 0 and not page 1.
	// An empty file has no last byte, and the shift of -1 gives a huge index, hence the separate
	// test for it.
	pgoff_t end_index = (pgoff_t)((isize - 1) >> PAGE_CACHE_SHIFT);
	if (!isize || index > end_index)
		return 0;
	unsigned long nr = PAGE_CACHE_SIZE;
	if (index == end_index) {
		// With 4096-byte pages and a size of 5000, the last page is 1 and holds (4999 & 4095) + 1
		// = 904 bytes. From offset 900 that leaves 4, from offset 904 nothing.
		nr = (unsigned long)(((isize - 1) & ~PAGE_CACHE_MASK) + 1);
		if (nr <= offset)
			return 0;
	}
	return nr - offset;
}

// Feeds cached pages from *ppos on to the actor until the request is met, the file ends or
// something fails. Returns nothing itself: bytes and errors are left in desc, while *ppos and the
// readahead state are updated at the end. Each page is held by a reference while in use, and every
// way out of the loop body must drop it.
void do_generic_file_read(file *filp, loff_t *ppos, read_descriptor_t *desc, read_actor_t actor)
{
	address_space *mapping = filp->f_mapping;
	inode *inode = mapping->host;
	file_ra_state *ra = &filp->f_ra;
	pgoff_t index = (pgoff_t)(*ppos >> PAGE_CACHE_SHIFT);
	pgoff_t prev_index = (pgoff_t)(ra->prev_pos >> PAGE_CACHE_SHIFT);
	unsigned prev_offset = (unsigned)(ra->prev_pos & (PAGE_CACHE_SIZE - 1));
	// The index after the last page needed, rounded up. A read of 10000 bytes at 5000 has index 1
	// and last_index 4 with 4096-byte pages, so readahead is told that 3 pages are wanted.
	pgoff_t last_index = (pgoff_t)((*ppos + desc->count + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT);
	unsigned long offset = (unsigned long)(*ppos & ~PAGE_CACHE_MASK);

	// Page indexes are 32 bits: a position past the largest file would wrap onto an early
	// page. Nothing lies there.
	if (unlikely(*ppos >= inode->i_sb->s_maxbytes))
		return;

	for (;;) {
		page *pg;
		loff_t isize;
		unsigned long nr, ret;
		int error;

		cond_resched();
	find_page:
		pg = find_get_page(mapping, index);
		if (!pg) {
			// Readahead may bring in this page, but does not promise to, so the lookup is repeated
			// and a second miss is handled by reading the single page.
			page_cache_sync_readahead(mapping, ra, filp, index, last_index - index);
			pg = find_get_page(mapping, index);
			if (unlikely(!pg))
				goto no_cached_page;
		}
		// On a page in the read path this bit serves as the readahead mark. Reaching it starts the
		// next batch while earlier pages are still being consumed.
		if (PageReclaim(pg))
			page_cache_async_readahead(mapping, ra, filp, pg, index, last_index - index);
		if (!PageUptodate(pg)) {
			// A page made of several blocks can have the wanted ones valid while the page as a
			// whole is not up to date. With blocks as large as a page this cannot happen, so the
			// check is skipped.
			if (inode->i_blkbits == PAGE_CACHE_SHIFT || !mapping->a_ops->is_partially_uptodate)
				goto page_not_up_to_date;
			// Only a try: if the lock is taken, the page is probably being read, and the normal
			// path waits for that anyway.
			if (!trylock_page(pg))
				goto page_not_up_to_date;
			if (!pg->mapping)
				goto page_not_up_to_date_locked;
			if (!mapping->a_ops->is_partially_uptodate(pg, desc, offset))
				goto page_not_up_to_date_locked;
			unlock_page(pg);
		}
	page_ok:
		// The size is read only after the page was found up to date. In the other order, a
		// truncation in between could pass zeroed bytes off as file data.
		nr = readable_in_page(inode, index, offset);
		if (unlikely(!nr)) {
			page_cache_release(pg);
			goto out;
		}

		// A reader touching one page several times in a row marks it accessed once.
		if (prev_index != index || offset != prev_offset)
			mark_page_accessed(pg);
		prev_index = index;

		ret = (unsigned long)actor(desc, pg, offset, nr);
		// Carries a filled page over into the index. From index 1 and offset 904, a return of 3192
		// makes offset 4096, which becomes index 2 and offset 0.
		offset += ret;
		index += offset >> PAGE_CACHE_SHIFT;
		offset &= ~PAGE_CACHE_MASK;
		prev_offset = (unsigned)offset;

		page_cache_release(pg);
		// A short return means the actor stopped early, through a fault or a full buffer. Going on
		// would leave a gap in what the user receives.
		if (ret == nr && desc->count)
			continue;
		goto out;

	page_not_up_to_date:
		error = lock_page_killable(pg);
		if (unlikely(error))
			goto readpage_error;
	page_not_up_to_date_locked:
		// Truncated while we waited for the lock. The loop starts again at the same index, where
		// it finds a new page or the end of the file.
		if (!pg->mapping) {
			unlock_page(pg);
			page_cache_release(pg);
			continue;
		}
		if (PageUptodate(pg)) {
			unlock_page(pg);
			goto page_ok;
		}
	readpage:
		// An earlier failed read may have left the error bit set. It is cleared before trying
		// again so that it reflects this attempt.
		ClearPageError(pg);
		error = mapping->a_ops->readpage(filp, pg);
		if (unlikely(error)) {
			// With this code readpage has already unlocked the page and asks for a fresh lookup.
			// It is not an error and must not reach desc.
			if (error == AOP_TRUNCATED_PAGE) {
				page_cache_release(pg);
				goto find_page;
			}
			goto readpage_error;
		}
		if (!PageUptodate(pg)) {
			// readpage only starts the I/O; the page is unlocked when that completes. Taking the
			// lock is therefore how the read is awaited, and a fatal signal can break it off.
			error = lock_page_killable(pg);
			if (unlikely(error))
				goto readpage_error;
			if (!PageUptodate(pg)) {
				if (pg->mapping == nullptr) {
					unlock_page(pg);
					page_cache_release(pg);
					goto find_page;
				}
				unlock_page(pg);
				shrink_readahead_size_eio(filp, ra);
				error = -EIO;
				goto readpage_error;
			}
			unlock_page(pg);
		}
		goto page_ok;

	readpage_error:
		desc->error = error;
		page_cache_release(pg);
		goto out;

	no_cached_page:
		// A miss past the end of the file would leave a page there that nothing reads:
		// stop before allocating it.
		isize = i_size_read(inode);
		// The empty file is tested by itself because isize - 1 would be negative and shift to the
		// highest index.
		if (!isize || index > (pgoff_t)((isize - 1) >> PAGE_CACHE_SHIFT))
			goto out;
		pg = page_cache_alloc_cold(mapping);
		if (!pg) {
			desc->error = -ENOMEM;
			goto out;
		}
		error = add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL);
		if (error) {
			page_cache_release(pg);
			// Someone else inserted the page first; theirs is looked up and used.
			if (error == -EEXIST)
				goto find_page;
			desc->error = error;
			goto out;
		}
		goto readpage;
	}

out:
	// The last position read is kept for the next call, which uses it to recognise sequential
	// reading and repeated small reads from one page.
	ra->prev_pos = ((loff_t)prev_index << PAGE_CACHE_SHIFT) | prev_offset;
	*ppos = ((loff_t)index << PAGE_CACHE_SHIFT) + offset;
	file_accessed(filp);
}

// Sums the segment lengths into *count and checks that the address ranges are acceptable. A bad
// first segment is -EFAULT; a bad later one cuts the vector short before it. Segments of 100, 200
// and a bad 50 give *nr_segs 2 and *count 300.
int generic_segment_checks(const iovec *iov, unsigned long *nr_segs, size_t *count,
			   int access_flags)
{
	size_t cnt = 0;
	for (unsigned long seg = 0; seg < *nr_segs; seg++) {
		const iovec *iv = &iov[seg];
		// A negative length or a sum past the signed range is refused outright.
		cnt += iv->iov_len;
		// OR-ing the two values tests both sign bits at once: the length's own and that of the
		// running sum.
		if (unlikely((ssize_t)(cnt | iv->iov_len) < 0))
			return -EINVAL;
		if (access_ok(access_flags, iv->iov_base, iv->iov_len))
			continue;
		if (seg == 0)
			return -EFAULT;
		*nr_segs = seg;
		cnt -= iv->iov_len;
		break;
	}
	*count = cnt;
	return 0;
}
EXPORT_SYMBOL(generic_segment_checks);

// Reads into the segments in turn, directly from the device for O_DIRECT where possible and
// otherwise through the page cache. Returns the bytes read, or an error only if nothing was read
// before it.
ssize_t generic_file_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	file *filp = iocb->ki_filp;
	size_t count;
	loff_t *ppos = &iocb->ki_pos;
	ssize_t retval = generic_segment_checks(iov, &nr_segs, &count, VERIFY_WRITE);
	if (retval)
		return retval;

	if (filp->f_flags & O_DIRECT) {
		address_space *mapping = filp->f_mapping;
		inode *inode = mapping->host;
		if (!count)
			goto out;
		loff_t size = i_size_read(inode);
		if (pos < size) {
			// Dirty cached pages must reach the device first, or the direct read would return
			// older data than a buffered read does.
			retval = filemap_write_and_wait_range(mapping, pos,
							      pos + (loff_t)iov_length(iov, nr_segs) - 1);
			if (!retval && mapping->a_ops->direct_IO)
				retval = mapping->a_ops->direct_IO(READ, iocb, iov, pos, nr_segs);
			if (retval > 0)
				*ppos = pos + retval;
			// A result of 0 falls through to the buffered loop, which then tries the same range.
			// Both data and errors end the read here.
			if (retval) {
				file_accessed(filp);
				goto out;
			}
		}
	}

	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		read_descriptor_t desc;
		desc.written = 0;
		desc.arg.buf = static_cast<char __user *>(iov[seg].iov_base);
		desc.count = iov[seg].iov_len;
		if (desc.count == 0)
			continue;
		desc.error = 0;
		do_generic_file_read(filp, ppos, &desc, file_read_actor);
		retval += desc.written;
		if (desc.error) {
			retval = retval ?: desc.error;
			break;
		}
		// Room left in this segment means the read ended early, mostly at the end of the file.
		// Filling the next segment would put data after a gap.
		if (desc.count > 0)
			break;
	}
out:
	return retval;
}
EXPORT_SYMBOL(generic_file_aio_read);

// Strips set-id bits and capabilities before new data goes in, so that changed contents do not run
// with the old privileges. A negative return must stop the write.
int file_remove_suid(file *filp)
{
	dentry *dentry = filp->f_path.dentry;
	int killsuid = should_remove_suid(dentry);
	// A written file loses its capabilities as it loses its set-id bits.
	int killpriv = cap_inode_need_killpriv(dentry);
	if (killpriv < 0)
		return killpriv;
	int error = killpriv ? cap_inode_killpriv(dentry) : 0;
	if (error || !killsuid)
		return error;
	iattr newattrs = {};
	// ATTR_FORCE lets the change through although the writer need not own the file.
	newattrs.ia_valid = ATTR_FORCE | (unsigned)killsuid;
	return notify_change(dentry, &newattrs);
}
EXPORT_SYMBOL(file_remove_suid);

// Settles where and how much may be written: moves *pos to the end for O_APPEND and trims *count
// to the limits that apply. Trimming yields a short write; only a start at or beyond a limit is an
// error. Since the file size is read here, __generic_file_aio_write's caller must hold i_mutex for
// appends to be atomic.
int generic_write_checks(file *filp, loff_t *pos, size_t *count, int isblk)
{
	inode *inode = filp->f_mapping->host;
	unsigned long limit = task_rlimit(current, RLIMIT_FSIZE);

	if (unlikely(*pos < 0))
		return -EINVAL;
	if (!isblk) {
		if (filp->f_flags & O_APPEND)
			*pos = i_size_read(inode);
		if (limit != RLIM_INFINITY) {
			if ((unsigned long long)*pos >= limit) {
				send_sig(SIGXFSZ, current, 0);
				return -EFBIG;
			}
			// With a limit of 1000 and a position of 900, a request for 300 bytes is cut to 100.
			// At position 1000 the signal and -EFBIG above apply instead.
			if (*count > limit - (unsigned long long)*pos)
				*count = (size_t)(limit - (unsigned long long)*pos);
		}
	}
	// Without large-file support, the largest offset is that of a signed 32-bit value.
	if (unlikely((unsigned long long)*pos + *count > 0x7fffffffULL && !(filp->f_flags & O_LARGEFILE))) {
		if (*pos >= 0x7fffffffLL)
			return -EFBIG;
		if (*count > 0x7fffffffULL - (unsigned long long)*pos)
			*count = (size_t)(0x7fffffffULL - (unsigned long long)*pos);
	}
	if (likely(!isblk)) {
		loff_t maxbytes = inode->i_sb->s_maxbytes;
		if (unlikely(*pos >= maxbytes)) {
			if (*count || *pos > maxbytes)
				return -EFBIG;
			// A zero-length write exactly at the maximum passes.
		}
		if (unlikely((unsigned long long)*pos + *count > (unsigned long long)maxbytes))
			*count = (size_t)(maxbytes - *pos);
	} else {
		if (bdev_read_only(I_BDEV(inode)))
			return -EPERM;
		loff_t isize = i_size_read(inode);
		if (*pos >= isize) {
			if (*count || *pos > isize)
				return -ENOSPC;
		}
		// A block device cannot grow, so its size takes the part that s_maxbytes plays for files.
		if (*pos + (loff_t)*count > isize)
			*count = (size_t)(isize - *pos);
	}
	return 0;
}
EXPORT_SYMBOL(generic_write_checks);

int pagecache_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(filp, mapping, pos, len, flags, pagep, fsdata);
}
EXPORT_SYMBOL(pagecache_write_begin);

int pagecache_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, page *pg, void *fsdata)
{
	mark_page_accessed(pg);
	return mapping->a_ops->write_end(filp, mapping, pos, len, copied, pg, fsdata);
}
EXPORT_SYMBOL(pagecache_write_end);

// Moves the iterator forward by bytes, which must not exceed what is left. With segments of 100
// and 50 and offset 30, advancing by 90 ends in the second segment at offset 20.
void iov_iter_advance(iov_iter *i, size_t bytes)
{
	BUG_ON(i->count < bytes);
	// With one segment there is nothing to step into, so the offset may simply come to rest at the
	// segment's end.
	if (likely(i->nr_segs == 1)) {
		i->iov_offset += bytes;
		i->count -= bytes;
		return;
	}
	const iovec *iov = i->iov;
	size_t base = i->iov_offset;
	// Step over zero-length segments too while bytes remain, or a caller would spin on one.
	while (bytes || unlikely(i->count && !iov->iov_len)) {
		size_t copy = min(bytes, iov->iov_len - base);
		BUG_ON(!i->count || i->count < copy);
		i->count -= copy;
		bytes -= copy;
		base += copy;
		if (iov->iov_len == base) {
			iov++;
			i->nr_segs--;
			base = 0;
		}
	}
	i->iov = iov;
	i->iov_offset = base;
}
EXPORT_SYMBOL(iov_iter_advance);

int iov_iter_fault_in_readable(iov_iter *i, size_t bytes)
{
	const char __user *buf = static_cast<const char __user *>(i->iov->iov_base) + i->iov_offset;
	// Looks at the current segment alone. A copy that runs on into the next one can still fault,
	// which generic_perform_write handles by accepting a short copy and retrying.
	bytes = min(bytes, i->iov->iov_len - i->iov_offset);
	if (!bytes)
		return 0;
	// Touch the first and the last byte; either failing is a fault.
	char c;
	if (copy_from_user(&c, buf, 1) || copy_from_user(&c, buf + bytes - 1, 1))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(iov_iter_fault_in_readable);

size_t iov_iter_copy_from_user_atomic(page *pg, iov_iter *i, unsigned long offset, size_t bytes)
{
	// The atomic mapping keeps page faults off: a fault on a page of this same file could
	// otherwise wait for the page lock the caller holds.
	char *kaddr = static_cast<char *>(kmap_atomic(pg, KM_USER0));
	size_t copied = iov_copy_into_page(kaddr + offset, i->iov, i->iov_offset, bytes);
	kunmap_atomic(kaddr, KM_USER0);
	return copied;
}
EXPORT_SYMBOL(iov_iter_copy_from_user_atomic);

size_t iov_iter_copy_from_user(page *pg, iov_iter *i, unsigned long offset, size_t bytes)
{
	char *kaddr = static_cast<char *>(kmap(pg));
	size_t copied = iov_copy_into_page(kaddr + offset, i->iov, i->iov_offset, bytes);
	kunmap(pg);
	return copied;
}
EXPORT_SYMBOL(iov_iter_copy_from_user);

// The most that can be copied without entering another segment. With a single segment count is the
// tighter bound, as it may have been trimmed below the segment's length.
size_t iov_iter_single_seg_count(iov_iter *i)
{
	if (i->nr_segs == 1)
		return i->count;
	return min(i->count, i->iov->iov_len - i->iov_offset);
}
EXPORT_SYMBOL(iov_iter_single_seg_count);

ssize_t generic_file_direct_write(kiocb *iocb, const iovec *iov, unsigned long *nr_segs, loff_t pos,
				  loff_t *ppos, size_t count, size_t ocount)
{
	file *filp = iocb->ki_filp;
	address_space *mapping = filp->f_mapping;
	inode *inode = mapping->host;
	ssize_t written;
	pgoff_t end;

	// generic_write_checks trimmed the request, so the segment array is cut down in place to
	// match. The direct I/O call takes its length from the segments and would otherwise write past
	// the limit.
	if (count != ocount)
		*nr_segs = iov_shorten(const_cast<iovec *>(iov), *nr_segs, count);
	size_t write_len = iov_length(iov, *nr_segs);
	end = (pgoff_t)((pos + (loff_t)write_len - 1) >> PAGE_CACHE_SHIFT);

	// Cached dirty data in the range is written out first, so that it cannot land on top of the
	// direct write later.
	written = filemap_write_and_wait_range(mapping, pos, pos + (loff_t)write_len - 1);
	if (written)
		goto out;
	if (mapping->nrpages) {
		written = invalidate_inode_pages2_range(mapping, (pgoff_t)(pos >> PAGE_CACHE_SHIFT), end);
		if (written) {
			// Pages that cannot go: the caller falls back to buffered writing.
			if (written == -EBUSY)
				return 0;
			goto out;
		}
	}
	if (!mapping->a_ops->direct_IO)
		return 0;
	written = mapping->a_ops->direct_IO(WRITE, iocb, iov, pos, *nr_segs);
	// Readers or readahead may have brought old data back into the cache while the direct write
	// ran, so the range is dropped a second time. The result is ignored, as the data has already
	// been written.
	if (mapping->nrpages)
		invalidate_inode_pages2_range(mapping, (pgoff_t)(pos >> PAGE_CACHE_SHIFT), end);
	if (written > 0) {
		loff_t end_pos = pos + written;
		// Only a write past the old end changes the size, and block devices keep theirs.
		if (end_pos > i_size_read(inode) && !S_ISBLK(inode->i_mode)) {
			i_size_write(inode, end_pos);
			mark_inode_dirty(inode);
		}
		*ppos = end_pos;
	}
out:
	return written;
}
EXPORT_SYMBOL(generic_file_direct_write);

// The written argument is what an earlier direct write already stored from the same segments. The
// iterator skips that many bytes, and they are included in the return value, while pos and count
// describe only the remainder.
ssize_t generic_file_buffered_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs,
				    loff_t pos, loff_t *ppos, size_t count, ssize_t written)
{
	file *filp = iocb->ki_filp;
	iov_iter i;
	iov_iter_init(&i, iov, nr_segs, count, (size_t)written);
	ssize_t status = generic_perform_write(filp, &i, pos);
	if (likely(status >= 0)) {
		written += status;
		*ppos = pos + status;
	}
	// An O_DIRECT file that fell back to buffered writing gets its data written out now.
	if (unlikely((filp->f_flags & O_DIRECT) && written))
		status = filemap_write_and_wait_range(filp->f_mapping, pos, pos + written - 1);
	return written ? written : status;
}
EXPORT_SYMBOL(generic_file_buffered_write);

// The write path proper, to be called with i_mutex held as generic_file_aio_write does. It does
// not itself force out data for synchronous files. Checks come first, then the privilege and time
// updates, and only then data.
ssize_t __generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t *ppos)
{
	file *filp = iocb->ki_filp;
	address_space *mapping = filp->f_mapping;
	inode *inode = mapping->host;
	size_t ocount = 0, count;
	loff_t pos;
	ssize_t written = 0, err;

	err = generic_segment_checks(iov, &nr_segs, &ocount, VERIFY_READ);
	if (err)
		return err;
	count = ocount;
	pos = *ppos;

	// Writers wait while the instance is frozen for writes.
	wait_event(inode->i_sb->s_wait_unfrozen, inode->i_sb->s_frozen < 1);

	// Reclaim run by this writer may then still write to the device it is filling.
	current->backing_dev_info = mapping->backing_dev_info;
	err = generic_write_checks(filp, &pos, &count, S_ISBLK(inode->i_mode));
	if (err)
		goto out;
	// err is 0 here, so an empty write returns 0 and leaves the set-id bits and times alone.
	if (count == 0)
		goto out;
	err = file_remove_suid(filp);
	if (err)
		goto out;
	file_update_time(filp);

	if (unlikely(filp->f_flags & O_DIRECT)) {
		written = generic_file_direct_write(iocb, iov, &nr_segs, pos, ppos, count, ocount);
		if (written < 0 || (size_t)written == count)
			goto out;
		// The rest goes through the page cache, and is then written out and dropped.
		pos += written;
		count -= (size_t)written;
		ssize_t written_buffered =
			generic_file_buffered_write(iocb, iov, nr_segs, pos, ppos, count, written);
		if (written_buffered < 0) {
			err = written_buffered;
			goto out;
		}
		// written_buffered includes the direct part, which is taken off again. For 10000 bytes at
		// 0 with 4096 written directly, pos is 4096, written_buffered 10000 and endbyte 9999.
		loff_t endbyte = pos + written_buffered - written - 1;
		err = filemap_write_and_wait_range(filp->f_mapping, pos, endbyte);
		// If the flush fails, only the directly written bytes are reported, as the fate of the
		// buffered ones is unknown.
		if (err == 0) {
			written = written_buffered;
			invalidate_mapping_pages(mapping, (pgoff_t)(pos >> PAGE_CACHE_SHIFT),
						 (pgoff_t)(endbyte >> PAGE_CACHE_SHIFT));
		}
	} else {
		written = generic_file_buffered_write(iocb, iov, nr_segs, pos, ppos, count, 0);
	}
out:
	// Must be cleared on every exit after it was set, since the task goes on to do other work and
	// the exemption belongs to this write alone.
	current->backing_dev_info = nullptr;
	return written ? written : err;
}
EXPORT_SYMBOL(__generic_file_aio_write);

ssize_t generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	file *filp = iocb->ki_filp;
	inode *inode = filp->f_mapping->host;
	// The position is passed twice, and only ki_pos is advanced below. The original value in pos
	// is still needed for the sync.
	BUG_ON(iocb->ki_pos != pos);

	mutex_lock(&inode->i_mutex);
	ssize_t ret = __generic_file_aio_write(iocb, iov, nr_segs, &iocb->ki_pos);
	mutex_unlock(&inode->i_mutex);

	if (ret > 0 || ret == -EIOCBQUEUED) {
		// Runs after i_mutex is dropped, so that other writers are not held up by the I/O. A sync
		// failure replaces the byte count, as the data was not made durable as asked.
		int err = generic_write_sync(filp, pos, ret);
		if (err < 0 && ret > 0)
			ret = err;
	}
	return ret;
}
EXPORT_SYMBOL(generic_file_aio_write);

// Starts write-out of the dirty pages in a byte range whose end is inclusive. It does not wait for
// the I/O to complete; the fdatawait functions do that. Mappings whose device does no writeback,
// such as purely in-memory ones, return 0 at once.
int __filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	if (!bdi_cap_writeback_dirty(filemap_bdi(mapping)))
		return 0;
	writeback_control wbc = {};
	wbc.sync_mode = (writeback_sync_modes)sync_mode;
	wbc.nr_to_write = 0x7fffffffL;
	wbc.range_start = start;
	wbc.range_end = end;
	return do_writepages(mapping, &wbc);
}

int filemap_fdatawrite(address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, MAX_LFS_FILESIZE, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite);

int filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite_range);

// Starts write-out without the data-integrity mode, so pages that are busy may be passed over. Not
// enough where data must be known to be on disk.
int filemap_flush(address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, MAX_LFS_FILESIZE, WB_SYNC_NONE);
}
EXPORT_SYMBOL(filemap_flush);

int wait_on_page_writeback_range(address_space *mapping, pgoff_t start, pgoff_t end)
{
	page *pages[PAGEVEC_SIZE];
	int ret = 0;
	if (end < start)
		return 0;
	pgoff_t index = start;
	unsigned nr;
	// The minimum is taken before adding 1: for a range up to the highest index, end - index + 1
	// could wrap to 0 and ask for no pages.
	while (index <= end &&
	       (nr = find_get_pages_tag(mapping, &index, PAGECACHE_TAG_WRITEBACK,
					min_t(pgoff_t, end - index, PAGEVEC_SIZE - 1) + 1, pages)) != 0) {
		for (unsigned i = 0; i < nr; i++) {
			page *pg = pages[i];
			// The tagged lookup knows no upper bound, so a batch can reach past end. Those pages
			// are released without waiting.
			if (pg->index <= end) {
				wait_on_page_writeback(pg);
				if (PageError(pg))
					ret = -EIO;
			}
			page_cache_release(pg);
		}
		cond_resched();
		if (index == 0)
			break;  // wrapped past the last index
	}
	// Errors of pages that finished or left the cache earlier are kept in these mapping flags.
	// Testing clears them, so an error is reported to one waiter only, and -EIO wins if both are
	// set.
	if (test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	if (test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}

int filemap_fdatawait(address_space *mapping)
{
	loff_t i_size = i_size_read(mapping->host);
	if (i_size == 0)
		return 0;
	// The range is fixed by the size at this moment; the last byte's index is used, so a size of
	// 4096 waits on page 0 only with 4096-byte pages.
	return wait_on_page_writeback_range(mapping, 0, (pgoff_t)((i_size - 1) >> PAGE_CACHE_SHIFT));
}
EXPORT_SYMBOL(filemap_fdatawait);

int filemap_fdatawait_range(address_space *mapping, loff_t start, loff_t end)
{
	return wait_on_page_writeback_range(mapping, (pgoff_t)(start >> PAGE_CACHE_SHIFT),
					    (pgoff_t)(end >> PAGE_CACHE_SHIFT));
}
EXPORT_SYMBOL(filemap_fdatawait_range);

int filemap_write_and_wait(address_space *mapping)
{
	int err = 0;
	if (mapping->nrpages) {
		err = filemap_fdatawrite(mapping);
		// Even if the write-out failed, wait on what was started; -EIO alone returns now.
		if (err != -EIO) {
			int err2 = filemap_fdatawait(mapping);
			// The first error is kept: a write-out failure is not hidden by a clean wait, and a
			// wait failure shows only if the write-out succeeded.
			if (!err)
				err = err2;
		}
	}
	return err;
}
EXPORT_SYMBOL(filemap_write_and_wait);

// Both ends are byte positions and lend is inclusive, so callers pass pos + length - 1. A mapping
// without cached pages has nothing to write and returns 0.
int filemap_write_and_wait_range(address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = 0;
	if (mapping->nrpages) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		if (err != -EIO) {
			int err2 = wait_on_page_writeback_range(mapping, (pgoff_t)(lstart >> PAGE_CACHE_SHIFT),
								(pgoff_t)(lend >> PAGE_CACHE_SHIFT));
			if (!err)
				err = err2;
		}
	}
	return err;
}
EXPORT_SYMBOL(filemap_write_and_wait_range);

// Asks for the page's private data, such as buffers, to be dropped so that the page can be freed.
// Nonzero means it was released. The page must be locked, and one under writeback is refused, as
// its buffers are still in use by the I/O.
int try_to_release_page(page *pg, gfp_t gfp_mask)
{
	address_space *mapping = pg->mapping;
	BUG_ON(!PageLocked(pg));
	if (PageWriteback(pg))
		return 0;
	if (mapping && mapping->a_ops->releasepage)
		return mapping->a_ops->releasepage(pg, gfp_mask);
	return try_to_free_buffers(pg);
}
EXPORT_SYMBOL(try_to_release_page);

}  // extern "C"
