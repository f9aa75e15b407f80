// Buffer heads and the block-device buffer cache: allocation and the global limit, attaching
// buffers to pages, the per-CPU lookup cache, finding and growing device buffers, buffer locks,
// one-buffer bios and their completions, and freeing a page's buffers.
#include <quorv/backing-dev.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/notifier.h>
#include <quorv/pagemap.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/panic.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>
#include <quorv/writeback.h>

#include <asm/irqflags.h>
#include <asm/system.h>

namespace {

// A head can be allocated on one CPU and freed on another, so a single nr may go negative; the sum
// that recalc_bh_state takes is the meaningful figure.
struct bh_accounting {
	int nr;         // allocated minus freed on this CPU
	int ratelimit;  // updates since the global sum was last taken
};

// Recently used device buffers, newest first. Each non-null entry holds a reference, so
// buffer_busy reports the buffer in use and its page cannot lose its buffers until the entry is
// evicted or invalidated.
struct bh_lru {
	buffer_head *bhs[BH_LRU_SIZE];
};

kmem_cache *bh_cachep;
int max_buffer_heads;
DEFINE_PER_CPU(bh_accounting, bh_accounting);
DEFINE_PER_CPU(bh_lru, bh_lrus);

// 4096 / 56-byte heads.
constexpr int bh_per_page = 73;

// Slab constructor: it runs when an object is first set up, not on each allocation, so a recycled
// head keeps what its last user left. alloc_page_buffers resets fields itself, but not
// b_assoc_map, which must be null again by the time a head is freed.
void init_buffer_head(void *data)
{
	buffer_head *bh = (buffer_head *)data;
	memset(bh, 0, sizeof(*bh));
	INIT_LIST_HEAD(&bh->b_assoc_buffers);
}

void recalc_bh_state(void)
{
	// Summing over the CPUs is costly, so counts 0 to 4095 return here and the update that finds
	// 4096 goes on. Between sums the over-limit flag can lag behind the true total.
	if (__get_cpu_var(bh_accounting).ratelimit++ < 4096)
		return;
	__get_cpu_var(bh_accounting).ratelimit = 0;
	int tot = 0;
	int i;
	for_each_online_cpu(i)
		tot += per_cpu(bh_accounting, i).nr;
	buffer_heads_over_limit = tot > max_buffer_heads;
}

// Sleep action for the waits on BH_Lock. The request may still sit in a plugged queue, so the
// device is kicked before sleeping; otherwise the waiter could sleep on I/O that was not started.
int sync_buffer(void *word)
{
	buffer_head *bh = container_of_member(static_cast<unsigned long *>(word), &buffer_head::b_state);
	__sync_synchronize();
	block_device *bd = bh->b_bdev;
	if (bd) {
		backing_dev_info *bdi = bd->bd_inode->i_mapping->backing_dev_info;
		if (bdi && bdi->unplug_io_fn)
			bdi->unplug_io_fn(bdi, bh->b_page);
	}
	io_schedule();
	return 0;
}

// The page-wide completion lock on the page's first buffer, with interrupts off.
unsigned long bh_uptodate_lock(buffer_head *first)
{
	unsigned long flags;
	// Interrupts go off before the bit is taken: a completion interrupting the holder on this CPU
	// would spin on the same bit for ever.
	local_irq_save(flags);
	while (test_and_set_bit(BH_Uptodate_Lock, &first->b_state))
		cpu_relax();
	return flags;
}

void bh_uptodate_unlock(buffer_head *first, unsigned long flags)
{
	clear_bit(BH_Uptodate_Lock, &first->b_state);
	local_irq_restore(flags);
}

// The quiet bit is tested first, so a quiet buffer does not use up the shared printk rate limit.
bool quiet_error(buffer_head *bh) { return buffer_quiet(bh) || !printk_ratelimit(); }

void buffer_io_error(buffer_head *bh)
{
	char b[BDEVNAME_SIZE];
	printk(KERN_ERR "Buffer I/O error on device %s, logical block %Lu\n", bdevname(bh->b_bdev, b),
	       (unsigned long long)bh->b_blocknr);
}

void __end_buffer_read_notouch(buffer_head *bh, int uptodate)
{
	// The uptodate bit is settled before the unlock, because waiters such as __bread_slow read it
	// as the result once the lock bit clears.
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
}

// The buffers of a page complete one by one, and the one that finds no other still marked
// async_read finishes the page. With four buffers under read, the first three return from the loop
// and the fourth unlocks the page.
void end_buffer_async_read(buffer_head *bh, int uptodate)
{
	BUG_ON(!buffer_async_read(bh));
	page *pg = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		clear_buffer_uptodate(bh);
		if (!quiet_error(bh))
			buffer_io_error(bh);
		SetPageError(pg);
	}
	buffer_head *first = page_buffers(pg);
	// Clearing this buffer's mark and looking at the others must be one step: without the lock two
	// completions could both find nobody left and unlock the page twice.
	unsigned long flags = bh_uptodate_lock(first);
	clear_buffer_async_read(bh);
	unlock_buffer(bh);
	bool page_uptodate = true;
	for (buffer_head *tmp = bh->b_this_page; tmp != bh; tmp = tmp->b_this_page) {
		if (!buffer_uptodate(tmp))
			page_uptodate = false;
		if (buffer_async_read(tmp)) {
			BUG_ON(!buffer_locked(tmp));
			bh_uptodate_unlock(first, flags);
			return;
		}
	}
	bh_uptodate_unlock(first, flags);
	// The loop checked the other buffers; a failure of this one shows in the page's error flag.
	if (page_uptodate && !PageError(pg))
		SetPageUptodate(pg);
	unlock_page(pg);
}

void end_bio_bh_io_sync(bio *b, int err)
{
	buffer_head *bh = (buffer_head *)b->bi_private;
	// The refusal is recorded on the bio for submit_bh, which looks right after submission, and on
	// the buffer for sync_dirty_buffer, which looks after waiting.
	if (err == -EOPNOTSUPP) {
		set_bit(BIO_STATE_UNSUPPORTED, &b->bi_flags);
		set_buffer_eopnotsupp(bh);
	}
	if (bio_flagged(b, BIO_STATE_QUIET))
		set_buffer_quiet(bh);
	bh->b_end_io(bh, bio_flagged(b, BIO_STATE_UPTODATE));
	bio_put(b);
}

// Converts the older read-ahead encoding (the value-2 bit).
int convert_rw(int rw) { return (rw & 2) ? rw ^ 0x12 : rw; }

// Undoes attach_page_buffers, including the page reference taken there on behalf of the private
// pointer.
void __clear_page_buffers(page *pg)
{
	ClearPagePrivate(pg);
	set_page_private(pg, 0);
	page_cache_release(pg);
}

bool buffer_busy(buffer_head *bh) { return bh_count(bh) | (bh->b_state & ((1UL << BH_Dirty) | (1UL << BH_Lock))); }

// All or nothing: the first trip round the ring gives up at a busy buffer before anything is
// unlinked, the second takes buffers off their inodes' lists. On success the ring, still closed,
// is handed to the caller to free.
bool drop_buffers(page *pg, buffer_head **buffers_to_free)
{
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	do {
		// The failed write is carried over to the mapping before the head that records it goes
		// away.
		if (buffer_write_io_error(bh) && pg->mapping)
			set_bit(AS_EIO, &pg->mapping->flags);
		if (buffer_busy(bh))
			return false;
		bh = bh->b_this_page;
	} while (bh != head);
	do {
		buffer_head *next = bh->b_this_page;
		if (bh->b_assoc_map)
			__remove_assoc_queue(bh);
		bh = next;
	} while (bh != head);
	*buffers_to_free = head;
	__clear_page_buffers(pg);
	return true;
}

// alloc_page_buffers returns a chain ending in null. This finds the tail and closes the ring that
// the do-while walks depend on.
void link_dev_buffers(page *pg, buffer_head *head)
{
	buffer_head *bh = head, *tail;
	do {
		tail = bh;
		bh = bh->b_this_page;
	} while (bh);
	tail->b_this_page = head;
	attach_page_buffers(pg, head);
}

void init_page_buffers(page *pg, block_device *bdev, sector_t block, int size)
{
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	int uptodate = PageUptodate(pg);
	do {
		// Buffers already mapped keep their block and state. The number still advances past them:
		// a page starting at block 4096 with four buffers gets 4096 to 4099.
		if (!buffer_mapped(bh)) {
			init_buffer(bh, nullptr, nullptr);
			bh->b_bdev = bdev;
			bh->b_blocknr = block;
			if (uptodate)
				set_buffer_uptodate(bh);
			set_buffer_mapped(bh);
		}
		block++;
		bh = bh->b_this_page;
	} while (bh != head);
	(void)size;
}

page *grow_dev_page(block_device *bdev, sector_t block, pgoff_t index, int size)
{
	inode *inode = bdev->bd_inode;
	// GFP_FS is masked out so that reclaim for this allocation does not re-enter a file system
	// whose locks the caller may hold.
	gfp_t mask = (mapping_gfp_mask(inode->i_mapping) & ~GFP_FS) | GFP_MOVABLE;
	page *pg = find_or_create_page(inode->i_mapping, index, mask);
	if (!pg)
		return nullptr;
	BUG_ON(!PageLocked(pg));
	buffer_head *bh;
	if (page_has_buffers(pg)) {
		bh = page_buffers(pg);
		if (bh->b_size == (size_t)size) {
			init_page_buffers(pg, bdev, block, size);
			return pg;
		}
		if (!try_to_free_buffers(pg))
			goto failed;
	}
	bh = alloc_page_buffers(pg, (unsigned long)size, 0);
	if (!bh)
		goto failed;
	// Attaching the ring and numbering its blocks happen in one hold of private_lock, so
	// __find_get_block_slow, which scans under the same lock, does not meet half-set buffers.
	spin_lock(&inode->i_mapping->private_lock);
	link_dev_buffers(pg, bh);
	init_page_buffers(pg, bdev, block, size);
	spin_unlock(&inode->i_mapping->private_lock);
	return pg;
failed:
	unlock_page(pg);
	page_cache_release(pg);
	return nullptr;
}

// Returns 1 when the page has its buffers, 0 when the caller may retry, and a negative error when
// retrying is no use. The page is released again, so the caller must look the buffer up
// afterwards.
int grow_buffers(block_device *bdev, sector_t block, int size)
{
	int sizebits = -1;
	do {
		// Finds the shift from blocks to pages. Size 1024 gives sizebits 2, so block 4099 lies in
		// page 1024, and block is then rounded down to 4096, the first in that page.
		sizebits++;
	} while ((size << sizebits) < 4096);
	unsigned long long index = (unsigned long long)block >> sizebits;
	if (index >> 32) {
		char b[BDEVNAME_SIZE];
		printk(KERN_ERR "%s: requested out-of-range block %llu for device %s\n", "grow_buffers",
		       (unsigned long long)block, bdevname(bdev, b));
		return -EIO;
	}
	block = (sector_t)(index << sizebits);
	page *pg = grow_dev_page(bdev, block, (pgoff_t)index, size);
	if (!pg)
		return 0;
	unlock_page(pg);
	page_cache_release(pg);
	return 1;
}

buffer_head *__getblk_slow(block_device *bdev, sector_t block, int size)
{
	unsigned int lbs = bdev_logical_block_size(bdev);
	// The mask tests for a multiple of the logical block size, which is a power of two: with lbs
	// 4096, size 1024 leaves 1024 and is refused.
	if ((size & (lbs - 1)) || size < 512 || size > 4096) {
		printk(KERN_ERR "getblk(): invalid block size %d requested\n", size);
		printk(KERN_ERR "logical block size: %d\n", lbs);
		dump_stack();
		return nullptr;
	}
	// grow_buffers lets go of the page before the next lookup, so reclaim may strip it in between
	// and the loop goes round again. It ends with a buffer or a hard error; a memory shortage is
	// retried without limit.
	for (;;) {
		buffer_head *bh = __find_get_block(bdev, block, (unsigned)size);
		if (bh)
			return bh;
		int ret = grow_buffers(bdev, block, size);
		if (ret < 0)
			return nullptr;
		if (ret == 0)
			free_more_memory();
	}
}

// A hit moves to the front: entries before it shift down one slot, so a hit on C turns A B C into
// C A B. The caller gets its own reference besides the one the array holds.
buffer_head *lookup_bh_lru(block_device *bdev, sector_t block, unsigned size)
{
	buffer_head *ret = nullptr;
	unsigned long flags;
	// With interrupts off, invalidate_bh_lru cannot be run here by another CPU's request in the
	// middle of the shuffle, and the task stays on this CPU.
	local_irq_save(flags);
	bh_lru &lru = __get_cpu_var(bh_lrus);
	for (int i = 0; i < BH_LRU_SIZE; i++) {
		buffer_head *bh = lru.bhs[i];
		if (bh && bh->b_bdev == bdev && bh->b_blocknr == block && bh->b_size == size) {
			while (i) {
				lru.bhs[i] = lru.bhs[i - 1];
				i--;
			}
			lru.bhs[0] = bh;
			get_bh(bh);
			ret = bh;
			break;
		}
	}
	local_irq_restore(flags);
	return ret;
}

// Rebuilds the array in a local copy with bh in front. If bh also sits in a later slot, that
// slot's reference is dropped and the others close up; otherwise a full array spills its last
// slot, at most one entry, as the evictee.
void bh_lru_install(buffer_head *bh)
{
	buffer_head *evictee = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	bh_lru &lru = __get_cpu_var(bh_lrus);
	if (lru.bhs[0] != bh) {
		buffer_head *bhs[BH_LRU_SIZE];
		int out = 0;
		get_bh(bh);
		bhs[out++] = bh;
		for (int in = 0; in < BH_LRU_SIZE; in++) {
			buffer_head *bh2 = lru.bhs[in];
			if (bh2 == bh) {
				__brelse(bh2);
			} else {
				if (out >= BH_LRU_SIZE) {
					BUG_ON(evictee != nullptr);
					evictee = bh2;
				} else {
					bhs[out++] = bh2;
				}
			}
		}
		while (out < BH_LRU_SIZE)
			bhs[out++] = nullptr;
		memcpy(lru.bhs, bhs, sizeof(bhs));
	}
	local_irq_restore(flags);
	if (evictee)
		__brelse(evictee);
}

// Runs on each CPU through on_each_cpu and touches that CPU's own array, so it needs no lock.
void invalidate_bh_lru(void *)
{
	bh_lru &lru = __get_cpu_var(bh_lrus);
	for (int i = 0; i < BH_LRU_SIZE; i++) {
		brelse(lru.bhs[i]);
		lru.bhs[i] = nullptr;
	}
}

// Consumes the caller's reference: it goes back with the buffer on success and is dropped on
// failure. The uptodate test is made under the lock because another reader may have filled the
// buffer during the wait.
buffer_head *__bread_slow(buffer_head *bh)
{
	lock_buffer(bh);
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return bh;
	}
	// This reference belongs to the completion, which drops it in end_buffer_read_sync.
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(READ, bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return bh;
	brelse(bh);
	return nullptr;
}

int buffer_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	// A dead CPU can no longer empty its own array, so its references are dropped here. Its count
	// moves to this CPU because recalc_bh_state adds up online CPUs and would lose it.
	if (action == CPU_DEAD || action == CPU_DEAD_FROZEN) {
		unsigned int cpu = (unsigned int)(unsigned long)hcpu;
		bh_lru &lru = per_cpu(bh_lrus, cpu);
		for (int i = 0; i < BH_LRU_SIZE; i++) {
			brelse(lru.bhs[i]);
			lru.bhs[i] = nullptr;
		}
		__get_cpu_var(bh_accounting).nr += per_cpu(bh_accounting, cpu).nr;
		per_cpu(bh_accounting, cpu).nr = 0;
	}
	return NOTIFY_OK;
}

notifier_block buffer_cpu_nb = {buffer_cpu_notify, nullptr, 0};

}  // namespace

extern "C" {

int buffer_heads_over_limit;

buffer_head *alloc_buffer_head(gfp_t gfp_flags)
{
	buffer_head *ret = (buffer_head *)kmem_cache_alloc(bh_cachep, gfp_flags);
	if (ret) {
		INIT_LIST_HEAD(&ret->b_assoc_buffers);
		__get_cpu_var(bh_accounting).nr++;
		recalc_bh_state();
	}
	return ret;
}

void free_buffer_head(buffer_head *bh)
{
	// A head still on an inode's list would leave that list pointing at freed memory.
	BUG_ON(!list_empty(&bh->b_assoc_buffers));
	kmem_cache_free(bh_cachep, bh);
	__get_cpu_var(bh_accounting).nr--;
	recalc_bh_state();
}

void init_buffer(buffer_head *bh, bh_end_io_t *handler, void *private_)
{
	bh->b_end_io = handler;
	bh->b_private = private_;
}

void set_bh_page(buffer_head *bh, page *pg, unsigned long offset)
{
	bh->b_page = pg;
	BUG_ON(offset >= PAGE_SIZE);
	// A highmem page has no permanent kernel address, so b_data holds the bare offset and the page
	// must be mapped to reach the data.
	if (PageHighMem(pg))
		bh->b_data = (char *)offset;
	else
		bh->b_data = (char *)page_address(pg) + offset;
}

void free_more_memory(void)
{
	wakeup_flusher_threads(1024);
	yield();
	zone *z;
	first_zones_zonelist(node_zonelist(0, GFP_NOFS), (zone_type)gfp_zone(GFP_NOFS), nullptr, &z);
	if (z)
		try_to_free_pages(node_zonelist(0, GFP_NOFS), 0, GFP_NOFS, nullptr);
}

// Works from the page's end, so the returned head describes offset 0: with a 4096-byte page, size
// 1024 makes heads for 3072, 2048, 1024 and 0. The chain ends in null and the caller closes it.
// With retry set, failure is not returned; without it, the partial chain is freed and null comes
// back.
buffer_head *alloc_page_buffers(page *pg, unsigned long size, int retry)
{
	for (;;) {
		buffer_head *head = nullptr;
		// Signed, because the loop ends when the offset drops below zero.
		long offset = PAGE_SIZE;
		bool failed = false;
		while ((offset -= (long)size) >= 0) {
			buffer_head *bh = alloc_buffer_head(GFP_NOFS);
			if (!bh) {
				failed = true;
				break;
			}
			bh->b_bdev = nullptr;
			bh->b_this_page = head;
			bh->b_blocknr = (sector_t)-1;
			head = bh;
			bh->b_state = 0;
			bh->b_count.counter = 0;
			bh->b_private = nullptr;
			bh->b_size = size;
			set_bh_page(bh, pg, (unsigned long)offset);
			init_buffer(bh, nullptr, nullptr);
		}
		if (!failed)
			return head;
		while (head) {
			buffer_head *bh = head;
			head = head->b_this_page;
			free_buffer_head(bh);
		}
		if (!retry)
			return nullptr;
		free_more_memory();
	}
}

void attach_page_buffers(page *pg, buffer_head *head)
{
	page_cache_get(pg);
	SetPagePrivate(pg);
	set_page_private(pg, (unsigned long)head);
}

void create_empty_buffers(page *pg, unsigned long blocksize, unsigned long b_state)
{
	buffer_head *head = alloc_page_buffers(pg, blocksize, 1);
	buffer_head *bh = head, *tail = nullptr;
	do {
		bh->b_state |= b_state;
		tail = bh;
		bh = bh->b_this_page;
	} while (bh);
	tail->b_this_page = head;
	// __set_page_dirty_buffers takes the same lock, so a page being dirtied meanwhile either shows
	// its flag here or finds the ring attached and dirties the buffers itself.
	spin_lock(&pg->mapping->private_lock);
	if (PageUptodate(pg) || PageDirty(pg)) {
		bh = head;
		do {
			if (PageDirty(pg))
				set_buffer_dirty(bh);
			if (PageUptodate(pg))
				set_buffer_uptodate(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	attach_page_buffers(pg, head);
	spin_unlock(&pg->mapping->private_lock);
}

buffer_head *__find_get_block_slow(block_device *bdev, sector_t block)
{
	inode *bd_inode = bdev->bd_inode;
	address_space *bd_mapping = bd_inode->i_mapping;
	pgoff_t index = (pgoff_t)(block >> (PAGE_SHIFT - bd_inode->i_blkbits));
	buffer_head *ret = nullptr;
	page *pg = find_get_page(bd_mapping, index);
	if (!pg)
		return nullptr;
	// The lock keeps try_to_free_buffers from dropping the ring during the walk; the reference
	// taken on a match keeps the buffer busy once the lock is released.
	spin_lock(&bd_mapping->private_lock);
	if (page_has_buffers(pg)) {
		buffer_head *head = page_buffers(pg);
		buffer_head *bh = head;
		bool all_mapped = true;
		do {
			if (!buffer_mapped(bh))
				all_mapped = false;
			else if (bh->b_blocknr == block) {
				ret = bh;
				get_bh(bh);
				break;
			}
			bh = bh->b_this_page;
		} while (bh != head);
		// Unmapped buffers mean file I/O on the device raced with us: stay silent then.
		if (!ret && all_mapped) {
			printk("__find_get_block_slow() failed. block=%llu, b_blocknr=%llu\n",
			       (unsigned long long)block, (unsigned long long)bh->b_blocknr);
			printk("b_state=0x%08lx, b_size=%zu\n", bh->b_state, bh->b_size);
			printk("device blocksize: %d\n", 1 << bd_inode->i_blkbits);
		}
	}
	spin_unlock(&bd_mapping->private_lock);
	page_cache_release(pg);
	return ret;
}

buffer_head *__find_get_block(block_device *bdev, sector_t block, unsigned size)
{
	BUG_ON(irqs_disabled());
	buffer_head *bh = lookup_bh_lru(bdev, block, size);
	if (!bh) {
		bh = __find_get_block_slow(bdev, block);
		if (bh)
			bh_lru_install(bh);
	}
	// A hit in the per-CPU array does not go through the page cache, so the page's use is recorded
	// here for reclaim.
	if (bh)
		mark_page_accessed(bh->b_page);
	return bh;
}

buffer_head *__getblk(block_device *bdev, sector_t block, unsigned size)
{
	buffer_head *bh = __find_get_block(bdev, block, size);
	if (!bh)
		bh = __getblk_slow(bdev, block, (int)size);
	return bh;
}

// Does not wait for the data. The completion has its own reference, so this one can be dropped at
// once.
void __breadahead(block_device *bdev, sector_t block, unsigned size)
{
	buffer_head *bh = __getblk(bdev, block, size);
	if (bh) {
		ll_rw_block(DIR_READ_AHEAD, 1, &bh);
		brelse(bh);
	}
}
EXPORT_SYMBOL(__breadahead);

buffer_head *__bread(block_device *bdev, sector_t block, unsigned size)
{
	buffer_head *bh = __getblk(bdev, block, size);
	if (bh && !buffer_uptodate(bh))
		bh = __bread_slow(bh);
	return bh;
}
EXPORT_SYMBOL(__bread);

// A count already at zero is reported and left alone instead of being taken below zero.
void __brelse(buffer_head *buf)
{
	if (bh_count(buf)) {
		put_bh(buf);
		return;
	}
	printk(KERN_ERR "VFS: brelse: Trying to free free buffer\n");
	dump_stack();
}
EXPORT_SYMBOL(__brelse);

void invalidate_bh_lrus(void) { on_each_cpu(invalidate_bh_lru, nullptr, 1); }

void invalidate_bdev(block_device *bdev)
{
	address_space *mapping = bdev->bd_inode->i_mapping;
	if (mapping->nrpages == 0)
		return;
	// The order matters: buffers held by the arrays count as busy, and pages in the per-CPU LRU
	// batches carry extra references, so both are emptied before the pages are invalidated.
	invalidate_bh_lrus();
	lru_add_drain_all();
	invalidate_mapping_pages(mapping, 0, (pgoff_t)-1);
}

void __lock_buffer(buffer_head *bh)
{
	wait_on_bit_lock(&bh->b_state, BH_Lock, sync_buffer, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__lock_buffer);

void unlock_buffer(buffer_head *bh)
{
	// Release order publishes the holder's changes before the bit clears. The full barrier then
	// puts the clear ahead of the check for waiters; without it a sleeper could be missed.
	clear_bit_unlock(BH_Lock, &bh->b_state);
	__sync_synchronize();
	wake_up_bit(&bh->b_state, BH_Lock);
}
EXPORT_SYMBOL(unlock_buffer);

void __wait_on_buffer(buffer_head *bh)
{
	wait_on_bit(&bh->b_state, BH_Lock, sync_buffer, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__wait_on_buffer);

// Returns 1 with the buffer uptodate and not locked by this call, or 0 with it locked, ready for
// bh_submit_read.
int bh_uptodate_or_lock(buffer_head *bh)
{
	if (!buffer_uptodate(bh)) {
		lock_buffer(bh);
		if (!buffer_uptodate(bh))
			return 0;
		unlock_buffer(bh);
	}
	return 1;
}
EXPORT_SYMBOL(bh_uptodate_or_lock);

int bh_submit_read(buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(READ, bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return 0;
	return -EIO;
}
EXPORT_SYMBOL(bh_submit_read);

int submit_bh(int rw, buffer_head *bh)
{
	// ll_rw_block may have converted rw already. The first pass turns 2 into 0x10, where bit 2 is
	// clear, so the second changes nothing.
	rw = convert_rw(rw);
	BUG_ON(!buffer_locked(bh));
	BUG_ON(!buffer_mapped(bh));
	BUG_ON(!bh->b_end_io);
	BUG_ON(buffer_delay(bh));
	BUG_ON(buffer_unwritten(bh));
	if (buffer_ordered(bh) && (rw & WRITE))
		rw |= DIR_WRITE_BARRIER;
	// A write error is forgotten only when the block is written again.
	if (test_set_buffer_req(bh) && (rw & WRITE))
		clear_buffer_write_io_error(bh);
	bio *b = bio_alloc(GFP_NOIO, 1);
	// b_blocknr counts blocks of the buffer's size, bi_sector 512-byte units: block 10 of size
	// 4096 becomes 10 * 8 = 80.
	b->bi_sector = bh->b_blocknr * (bh->b_size >> 9);
	b->bi_bdev = bh->b_bdev;
	b->bi_io_vec[0].bv_page = bh->b_page;
	b->bi_io_vec[0].bv_len = (unsigned int)bh->b_size;
	b->bi_io_vec[0].bv_offset = (unsigned int)bh_offset(bh);
	b->bi_vcnt = 1;
	b->bi_idx = 0;
	b->bi_size = (unsigned int)bh->b_size;
	b->bi_end_io = end_bio_bh_io_sync;
	b->bi_private = bh;
	// The completion may run and drop its reference before submit_bio returns; this one keeps the
	// bio valid for the flag test.
	bio_get(b);
	submit_bio(rw, b);
	int ret = bio_flagged(b, BIO_STATE_UNSUPPORTED) ? -EOPNOTSUPP : 0;
	bio_put(b);
	return ret;
}
EXPORT_SYMBOL(submit_bh);

// Starts I/O without waiting and returns no status; the result shows in the buffer's bits.
// Submitted buffers are unlocked by their completion, those needing no I/O at the end of the loop.
void ll_rw_block(int rw, int nr, buffer_head *bhs[])
{
	rw = convert_rw(rw);
	for (int i = 0; i < nr; i++) {
		buffer_head *bh = bhs[i];
		if (rw == DIR_WRITE_WAIT_LOCK || rw == DIR_WRITE_WAIT_LOCK_SYNC_UNPLUG || rw == DIR_WRITE_WAIT_LOCK_SYNC)
			lock_buffer(bh);
		else if (!trylock_buffer(bh))
			continue;
		if (rw == WRITE || rw == DIR_WRITE_WAIT_LOCK || rw == DIR_WRITE_WAIT_LOCK_SYNC_UNPLUG ||
		    rw == DIR_WRITE_WAIT_LOCK_SYNC) {
			if (test_clear_buffer_dirty(bh)) {
				bh->b_end_io = end_buffer_write_sync;
				get_bh(bh);
				submit_bh(rw == DIR_WRITE_WAIT_LOCK_SYNC_UNPLUG ? DIR_WRITE_SYNC_UNPLUG : WRITE, bh);
				continue;
			}
		} else if (!buffer_uptodate(bh)) {
			bh->b_end_io = end_buffer_read_sync;
			get_bh(bh);
			submit_bh(rw, bh);
			continue;
		}
		unlock_buffer(bh);
	}
}

int sync_dirty_buffer(buffer_head *bh)
{
	WARN_ON(bh_count(bh) < 1);
	lock_buffer(bh);
	// The dirty bit is cleared before the write starts, so a change made during the I/O sets it
	// again and is not lost.
	if (test_clear_buffer_dirty(bh)) {
		get_bh(bh);
		bh->b_end_io = end_buffer_write_sync;
		int ret = submit_bh(DIR_WRITE_SYNC_UNPLUG, bh);
		wait_on_buffer(bh);
		if (buffer_eopnotsupp(bh)) {
			clear_buffer_eopnotsupp(bh);
			ret = -EOPNOTSUPP;
		}
		// end_buffer_write_sync clears uptodate on failure, which is how the error reaches this
		// waiter.
		if (!ret && !buffer_uptodate(bh))
			ret = -EIO;
		return ret;
	}
	unlock_buffer(bh);
	return 0;
}
EXPORT_SYMBOL(sync_dirty_buffer);

// end_buffer_async_write scans for this mark, so a page's buffers must be marked before the first
// is submitted, or an early completion would end the page's writeback too soon.
void mark_buffer_async_write_endio(buffer_head *bh, bh_end_io_t *handler)
{
	bh->b_end_io = handler;
	set_buffer_async_write(bh);
}

void mark_buffer_async_write(buffer_head *bh) { mark_buffer_async_write_endio(bh, end_buffer_async_write); }
EXPORT_SYMBOL(mark_buffer_async_write);

void mark_buffer_async_read(buffer_head *bh)
{
	bh->b_end_io = end_buffer_async_read;
	set_buffer_async_read(bh);
}

void end_buffer_read_sync(buffer_head *bh, int uptodate)
{
	__end_buffer_read_notouch(bh, uptodate);
	put_bh(bh);
}

void end_buffer_read_nobh(buffer_head *bh, int uptodate) { __end_buffer_read_notouch(bh, uptodate); }

void end_buffer_write_sync(buffer_head *bh, int uptodate)
{
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		if (!buffer_eopnotsupp(bh) && !quiet_error(bh)) {
			char b[BDEVNAME_SIZE];
			buffer_io_error(bh);
			printk(KERN_WARNING "lost page write due to I/O error on %s\n", bdevname(bh->b_bdev, b));
		}
		// This bit outlasts the completion, so that drop_buffers or __remove_assoc_queue can pass
		// the error on to a mapping.
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
	}
	// Unlock comes before the put, since the reference keeps the head alive while waiters are
	// woken.
	unlock_buffer(bh);
	put_bh(bh);
}
EXPORT_SYMBOL(end_buffer_write_sync);

void end_buffer_async_write(buffer_head *bh, int uptodate)
{
	page *pg = bh->b_page;
	BUG_ON(!buffer_async_write(bh));
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		if (!quiet_error(bh)) {
			char b[BDEVNAME_SIZE];
			buffer_io_error(bh);
			printk(KERN_WARNING "lost page write due to I/O error on %s\n", bdevname(bh->b_bdev, b));
		}
		// The error is left on the mapping and the page, as this completion has no caller to
		// return it to.
		set_bit(AS_EIO, &pg->mapping->flags);
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
		SetPageError(pg);
	}
	buffer_head *first = page_buffers(pg);
	unsigned long flags = bh_uptodate_lock(first);
	clear_buffer_async_write(bh);
	unlock_buffer(bh);
	for (buffer_head *tmp = bh->b_this_page; tmp != bh; tmp = tmp->b_this_page) {
		if (buffer_async_write(tmp)) {
			BUG_ON(!buffer_locked(tmp));
			bh_uptodate_unlock(first, flags);
			return;
		}
	}
	bh_uptodate_unlock(first, flags);
	end_page_writeback(pg);
}

int try_to_free_buffers(page *pg)
{
	address_space *const mapping = pg->mapping;
	buffer_head *buffers_to_free = nullptr;
	BUG_ON(!PageLocked(pg));
	if (PageWriteback(pg))
		return 0;
	bool ret;
	if (!mapping) {
		ret = drop_buffers(pg, &buffers_to_free);
	} else {
		// Holding private_lock shuts out __find_get_block_slow, so it cannot take a new reference
		// between the busy test and the unlinking.
		spin_lock(&mapping->private_lock);
		ret = drop_buffers(pg, &buffers_to_free);
		// The page is clean now that its buffers are gone with their dirty state.
		if (ret)
			cancel_dirty_page(pg, PAGE_SIZE);
		spin_unlock(&mapping->private_lock);
	}
	if (buffers_to_free) {
		buffer_head *bh = buffers_to_free;
		do {
			buffer_head *next = bh->b_this_page;
			free_buffer_head(bh);
			bh = next;
		} while (bh != buffers_to_free);
	}
	return ret;
}

void block_sync_page(page *pg)
{
	__sync_synchronize();
	address_space *mapping = page_mapping(pg);
	if (mapping) {
		backing_dev_info *bdi = mapping->backing_dev_info;
		if (bdi && bdi->unplug_io_fn)
			bdi->unplug_io_fn(bdi, pg);
	}
}

void __init buffer_init(void)
{
	bh_cachep = kmem_cache_create("buffer_head", sizeof(buffer_head), 0,
				      SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, init_buffer_head);
	unsigned long nrpages = (nr_free_buffer_pages() * 10) / 100;
	// Caps the heads at what fits in a tenth of the free buffer pages: 200000 pages give 20000,
	// times 73 makes 1460000 heads.
	max_buffer_heads = (int)(nrpages * bh_per_page);
	register_cpu_notifier(&buffer_cpu_nb);
}

}  // extern "C"
