// Dirty pages: their counters, the limits on how much dirty memory the system and each backing
// device may hold, the throttling of tasks that dirty pages too fast, and the write-out of one
// mapping's dirty pages through its writepage operation.
#include <quorv/beancounter.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/backing-dev.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/mm.h>
#include <quorv/notifier.h>
#include <quorv/pagemap.h>
#include <quorv/pagevec.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/proportions.h>
#include <quorv/radix-tree.h>
#include <quorv/rcupdate.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/timer.h>
#include <quorv/vmstat.h>
#include <quorv/workqueue.h>
#include <quorv/writeback.h>
#include <asm/irqflags.h>

// A task writing on behalf of others is throttled less.
#define PF_LESS_THROTTLE 0x00100000

// Throttled writers sleep at most this many jiffies at a time.
#define MAX_PAUSE 25

extern "C" {
int dirty_background_ratio = 10;
unsigned long dirty_background_bytes;
int vm_dirty_ratio = 20;
unsigned long vm_dirty_bytes;
unsigned int dirty_writeback_interval = 5 * 100;
unsigned int dirty_expire_interval = 30 * 100;
int vm_highmem_is_dirtyable;
int block_dump;
int laptop_mode;
unsigned long ratelimit_pages = 32;
prop_descriptor vm_completions;
prop_descriptor vm_dirties;
unsigned long bdi_min_ratio;
DEFINE_PER_CPU(unsigned long, bdp_ratelimits);
timer_list laptop_mode_wb_timer;
}

namespace {

int ilog2_ul(unsigned long v)
{
	int log = -1;
	while (v) {
		v >>= 1;
		log++;
	}
	return log;
}

// The period of the proportions: about the pages the dirty limit allows, rounded up to a
// power of two.
int calc_period_shift(void)
{
	unsigned long dirty_total;
	if (vm_dirty_bytes)
		dirty_total = vm_dirty_bytes / PAGE_SIZE;
	else
		dirty_total = (unsigned long)vm_dirty_ratio * determine_dirtyable_memory() / 100;
	if (dirty_total <= 1)
		return 1;
	return 2 + ilog2_ul(dirty_total - 1);
}

// The device's share of recent write-out completions.
void bdi_writeout_fraction(backing_dev_info *bdi, long *numerator, long *denominator)
{
	if (bdi_cap_writeback_dirty(bdi)) {
		prop_fraction_percpu(&vm_completions, &bdi->completions, numerator, denominator);
	} else {
		*numerator = 0;
		*denominator = 1;
	}
}

// The device's room from its share, its own minimum and its cap (step 6 of the limits).
unsigned long bdi_share_limit(unsigned long dirty, backing_dev_info *bdi, long numerator,
			      long denominator)
{
	u64 bdi_dirty = div_u64((u64)dirty * (100 - bdi_min_ratio), 100);
	bdi_dirty *= (u64)(numerator > 0 ? numerator : 0);
	bdi_dirty = div64_u64(bdi_dirty, (u64)(denominator > 0 ? denominator : 1));
	bdi_dirty += div_u64((u64)dirty * bdi->min_ratio, 100);
	u64 cap = div_u64((u64)dirty * bdi->max_ratio, 100);
	if (bdi_dirty > cap)
		bdi_dirty = cap;
	return (unsigned long)bdi_dirty;
}

// Clips the device's room to what the global limit has left (step 7).
unsigned long clip_bdi_dirty_limit(backing_dev_info *bdi, unsigned long dirty,
				   unsigned long bdi_dirty)
{
	long avail_dirty = (long)dirty - (long)(global_page_state(NR_FILE_DIRTY) +
						global_page_state(NR_WRITEBACK) +
						global_page_state(NR_UNSTABLE_NFS) +
						global_page_state(NR_WRITEBACK_TEMP));
	if (avail_dirty < 0)
		avail_dirty = 0;
	avail_dirty += bdi_stat(bdi, BDI_RECLAIMABLE) + bdi_stat(bdi, BDI_WRITEBACK);
	return min_t(unsigned long, bdi_dirty, (unsigned long)avail_dirty);
}

// Heavy dirtiers get up to an eighth less room than light ones, never below half (step 8).
unsigned long task_scaled_limit(unsigned long bdi_dirty, long numerator, long denominator)
{
	if (denominator <= 0)
		return bdi_dirty;
	u64 inv = (u64)(bdi_dirty >> 3) * (u64)(numerator > 0 ? numerator : 0);
	inv = div64_u64(inv, (u64)denominator);
	unsigned long dirty = bdi_dirty;
	dirty -= (unsigned long)inv;
	if (dirty < bdi_dirty / 2)
		dirty = bdi_dirty / 2;
	return dirty;
}

// The page-cache mapping of a page; none for anonymous pages.
address_space *page_file_mapping(page *pg)
{
	return PageAnon(pg) ? nullptr : pg->mapping;
}

// The task's share of the pages dirtied lately: heavy dirtiers get less room.
void task_dirties_fraction(task_struct *tsk, long *numerator, long *denominator)
{
	prop_fraction_single(&vm_dirties, &tsk->dirties, numerator, denominator);
}

// Called with interrupts off (under the mapping's tree_lock).
void task_dirty_inc(task_struct *tsk) { __prop_inc_single(&vm_dirties, &tsk->dirties); }

unsigned long highmem_dirtyable_memory(unsigned long total)
{
	zone *z = &NODE_DATA(0)->node_zones[ZONE_HIGHMEM];
	unsigned long x = zone_page_state(z, NR_FREE_PAGES) + zone_reclaimable_pages(z);
	return min(x, total);
}

// Throttles the caller until its device is within its limit or it wrote its chunk.
void balance_dirty_pages(address_space *mapping, unsigned long write_chunk)
{
	long nr_reclaimable, bdi_nr_reclaimable;
	long nr_writeback, bdi_nr_writeback;
	unsigned long background_thresh, dirty_thresh, bdi_thresh;
	unsigned long pages_written = 0;
	unsigned long pause = 1;
	backing_dev_info *bdi = mapping->backing_dev_info;

	for (;;) {
		writeback_control wbc = {};
		wbc.bdi = bdi;
		wbc.sync_mode = WB_SYNC_NONE;
		wbc.older_than_this = nullptr;
		wbc.nr_to_write = (long)write_chunk;
		wbc.range_cyclic = 1;

		get_dirty_limits(&background_thresh, &dirty_thresh, &bdi_thresh, bdi);
		nr_reclaimable = (long)(global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS));
		nr_writeback = (long)global_page_state(NR_WRITEBACK);
		bdi_nr_reclaimable = (long)bdi_stat(bdi, BDI_RECLAIMABLE);
		bdi_nr_writeback = (long)bdi_stat(bdi, BDI_WRITEBACK);

		if ((unsigned long)(bdi_nr_reclaimable + bdi_nr_writeback) <= bdi_thresh)
			break;
		// Below the midpoint of the two limits background write-out can still catch up.
		if ((unsigned long)(nr_reclaimable + nr_writeback) <
		    (background_thresh + dirty_thresh) / 2)
			break;

		if (!bdi->dirty_exceeded)
			bdi->dirty_exceeded = 1;

		if ((unsigned long)bdi_nr_reclaimable > bdi_thresh) {
			writeback_inodes_wbc(&wbc);
			pages_written += write_chunk - (unsigned long)wbc.nr_to_write;
			get_dirty_limits(&background_thresh, &dirty_thresh, &bdi_thresh, bdi);
		}

		// A small limit needs exact counts: the approximate ones may be off by more.
		if (bdi_thresh < 2 * bdi_stat_error(bdi)) {
			bdi_nr_reclaimable = (long)bdi_stat_sum(bdi, BDI_RECLAIMABLE);
			bdi_nr_writeback = (long)bdi_stat_sum(bdi, BDI_WRITEBACK);
		} else if (bdi_nr_reclaimable) {
			bdi_nr_reclaimable = (long)bdi_stat(bdi, BDI_RECLAIMABLE);
			bdi_nr_writeback = (long)bdi_stat(bdi, BDI_WRITEBACK);
		}

		if ((unsigned long)(bdi_nr_reclaimable + bdi_nr_writeback) <= bdi_thresh)
			break;
		if (pages_written >= write_chunk)
			break;

		__set_current_state(TASK_INTERRUPTIBLE);
		io_schedule_timeout((long)pause);
		pause <<= 1;
		if (pause > MAX_PAUSE)
			pause = MAX_PAUSE;
	}

	if ((unsigned long)(bdi_nr_reclaimable + bdi_nr_writeback) < bdi_thresh && bdi->dirty_exceeded)
		bdi->dirty_exceeded = 0;

	if (writeback_in_progress(bdi))
		return;

	// In laptop mode the disk is only spun up when this writer had to write itself.
	if ((laptop_mode && pages_written) ||
	    (!laptop_mode && (global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS) >
			      background_thresh)))
		bdi_start_writeback(bdi, nullptr, 0);
}

// The writepage callback generic_writepages hands to write_cache_pages.
int __writepage(page *pg, writeback_control *wbc, void *data)
{
	address_space *mapping = (address_space *)data;
	int ret = mapping->a_ops->writepage(pg, wbc);
	mapping_set_error(mapping, ret);
	return ret;
}

void laptop_flush(work_struct *work)
{
	wakeup_flusher_threads(0);
	kfree(work);
}

void laptop_timer_fn(unsigned long)
{
	work_struct *work = (work_struct *)kmalloc(sizeof(*work), GFP_ATOMIC);
	if (work) {
		INIT_WORK(work, laptop_flush);
		schedule_work(work);
	}
}

int ratelimit_handler(notifier_block *, unsigned long action, void *)
{
	writeback_set_ratelimit();
	(void)action;
	return NOTIFY_DONE;
}

notifier_block ratelimit_nb = {
	.notifier_call = ratelimit_handler,
	.next = nullptr,
	.priority = 0,
};
}  // namespace

extern "C" {
void update_completion_period(void)
{
	int shift = calc_period_shift();
	prop_change_shift(&vm_completions, shift);
	prop_change_shift(&vm_dirties, shift);
}

void bdi_writeout_inc(backing_dev_info *bdi)
{
	unsigned long flags;
	local_irq_save(flags);
	__prop_inc_percpu_max(&vm_completions, &bdi->completions, (long)bdi->max_prop_frac);
	local_irq_restore(flags);
}

int bdi_set_min_ratio(backing_dev_info *bdi, unsigned int min_ratio)
{
	int ret = 0;
	spin_lock_bh(&bdi_lock);
	if (min_ratio > bdi->max_ratio) {
		ret = -EINVAL;
	} else {
		unsigned long sum = bdi_min_ratio - bdi->min_ratio + min_ratio;
		if (sum < 100) {
			bdi_min_ratio = sum;
			bdi->min_ratio = min_ratio;
		} else {
			ret = -EINVAL;
		}
	}
	spin_unlock_bh(&bdi_lock);
	return ret;
}

int bdi_set_max_ratio(backing_dev_info *bdi, unsigned int max_ratio)
{
	if (max_ratio > 100)
		return -EINVAL;
	int ret = 0;
	spin_lock_bh(&bdi_lock);
	if (bdi->min_ratio > max_ratio) {
		ret = -EINVAL;
	} else {
		bdi->max_ratio = max_ratio;
		bdi->max_prop_frac = (PROP_FRAC_BASE * max_ratio) / 100;
	}
	spin_unlock_bh(&bdi_lock);
	return ret;
}

unsigned long determine_dirtyable_memory(void)
{
	unsigned long x = global_page_state(NR_FREE_PAGES) + global_reclaimable_pages();
	if (!vm_highmem_is_dirtyable)
		x -= highmem_dirtyable_memory(x);
	return x + 1;  // never 0
}

void get_dirty_limits(unsigned long *pbackground, unsigned long *pdirty, unsigned long *pbdi_dirty,
		      backing_dev_info *bdi)
{
	unsigned long background, dirty;
	unsigned long available_memory = determine_dirtyable_memory();
	task_struct *tsk;

	if (vm_dirty_bytes) {
		dirty = DIV_ROUND_UP(vm_dirty_bytes, PAGE_SIZE);
	} else {
		int dirty_ratio = vm_dirty_ratio;
		if (dirty_ratio < 5)
			dirty_ratio = 5;
		dirty = (unsigned long)dirty_ratio * available_memory / 100;
	}

	if (dirty_background_bytes)
		background = DIV_ROUND_UP(dirty_background_bytes, PAGE_SIZE);
	else
		background = (unsigned long)dirty_background_ratio * available_memory / 100;

	if (background >= dirty)
		background = dirty / 2;
	tsk = current;
	if ((tsk->flags & PF_LESS_THROTTLE) || rt_task(tsk)) {
		background += background / 4;
		dirty += dirty / 4;
	}
	*pbackground = background;
	*pdirty = dirty;

	if (bdi) {
		long numerator, denominator;
		bdi_writeout_fraction(bdi, &numerator, &denominator);
		unsigned long bdi_dirty = bdi_share_limit(dirty, bdi, numerator, denominator);
		bdi_dirty = clip_bdi_dirty_limit(bdi, dirty, bdi_dirty);
		task_dirties_fraction(current, &numerator, &denominator);
		*pbdi_dirty = task_scaled_limit(bdi_dirty, numerator, denominator);
	}
}

void balance_dirty_pages_ratelimited_nr(address_space *mapping, unsigned long nr_pages_dirtied)
{
	unsigned long ratelimit = ratelimit_pages;
	if (mapping->backing_dev_info->dirty_exceeded)
		ratelimit = 8;

	// Check the limits only every ratelimit pages per CPU: the check is costly.
	unsigned long *p = &get_cpu_var(bdp_ratelimits);
	*p += nr_pages_dirtied;
	if (unlikely(*p >= ratelimit)) {
		ratelimit = max(*p, ratelimit_pages);
		ratelimit += ratelimit / 2;
		*p = 0;
		put_cpu_var(bdp_ratelimits);
		balance_dirty_pages(mapping, ratelimit);
		return;
	}
	put_cpu_var(bdp_ratelimits);
}

void throttle_vm_writeout(gfp_t gfp_mask)
{
	unsigned long background_thresh, dirty_thresh;
	for (;;) {
		get_dirty_limits(&background_thresh, &dirty_thresh, nullptr, nullptr);
		// Leave some room above the limit so that reclaim is not throttled forever.
		dirty_thresh += dirty_thresh / 10;
		if (global_page_state(NR_UNSTABLE_NFS) + global_page_state(NR_WRITEBACK) <= dirty_thresh)
			break;
		congestion_wait(BLK_RW_ASYNC, 25);
		// Callers that may not do I/O or enter file systems cannot wait for them.
		if ((gfp_mask & (GFP_FS | GFP_IO)) != (GFP_FS | GFP_IO))
			break;
	}
}

void laptop_io_completion(void) { mod_timer(&laptop_mode_wb_timer, jiffies + laptop_mode); }

void laptop_sync_completion(void) { del_timer(&laptop_mode_wb_timer); }

void writeback_set_ratelimit(void)
{
	ratelimit_pages = vm_total_pages / (num_online_cpus() * 32);
	if (ratelimit_pages < 16)
		ratelimit_pages = 16;
	if (ratelimit_pages * PAGE_SIZE > 4096 * 1024)
		ratelimit_pages = (4096 * 1024) / PAGE_SIZE;
}

void page_writeback_init(void)
{
	writeback_set_ratelimit();
	register_cpu_notifier(&ratelimit_nb);
	setup_timer(&laptop_mode_wb_timer, laptop_timer_fn, 0);

	int shift = calc_period_shift();
	// Both descriptors are set up before anything is dirtied; without them the limits
	// would divide by a zero share, so a failure here is fatal.
	if (prop_descriptor_init(&vm_completions, shift) || prop_descriptor_init(&vm_dirties, shift))
		panic("page_writeback_init: no memory for the dirty proportions");
}

int write_cache_pages(address_space *mapping, writeback_control *wbc, writepage_t writepage,
		      void *data)
{
	backing_dev_info *bdi = mapping->backing_dev_info;
	int ret = 0;
	int done = 0;
	pagevec pvec;
	unsigned nr_pages;
	pgoff_t writeback_index = 0;
	pgoff_t index;
	pgoff_t end;  // inclusive
	pgoff_t done_index;
	int cycled;
	int range_whole = 0;
	long nr_to_write = wbc->nr_to_write;

	if (wbc->nonblocking && bdi_write_congested(bdi)) {
		wbc->encountered_congestion = 1;
		return 0;
	}

	pagevec_init(&pvec, 0);
	if (wbc->range_cyclic) {
		writeback_index = mapping->writeback_index;
		index = writeback_index;
		cycled = index == 0;
		end = ~(pgoff_t)0;
	} else {
		index = (pgoff_t)(wbc->range_start >> PAGE_CACHE_SHIFT);
		end = (pgoff_t)(wbc->range_end >> PAGE_CACHE_SHIFT);
		if (wbc->range_start == 0 && wbc->range_end == (loff_t)0x7fffffffffffffffLL)
			range_whole = 1;
		cycled = 1;
	}
retry:
	done_index = index;
	while (!done && index <= end) {
		nr_pages = pagevec_lookup_tag(&pvec, mapping, &index, PAGECACHE_TAG_DIRTY,
					      (unsigned)min(end - index, (pgoff_t)PAGEVEC_SIZE - 1) + 1);
		if (nr_pages == 0)
			break;

		for (unsigned i = 0; i < nr_pages; i++) {
			page *pg = pvec.pages[i];

			// The lookup ran without the tree lock: the page may lie past the range.
			if (pg->index > end) {
				done = 1;
				break;
			}
			done_index = pg->index + 1;

			lock_page(pg);

			// Truncated or cleaned while we waited for the lock.
			if (unlikely(pg->mapping != mapping) || !PageDirty(pg)) {
				unlock_page(pg);
				continue;
			}

			if (PageWriteback(pg)) {
				if (wbc->sync_mode != WB_SYNC_NONE) {
					wait_on_page_writeback(pg);
				} else {
					unlock_page(pg);
					continue;
				}
			}
			BUG_ON(PageWriteback(pg));
			if (!clear_page_dirty_for_io(pg)) {
				unlock_page(pg);
				continue;
			}

			ret = (*writepage)(pg, wbc, data);
			if (unlikely(ret)) {
				if (ret == AOP_WRITEPAGE_ACTIVATE) {
					unlock_page(pg);
					ret = 0;
				} else {
					// The error ends the walk; the pages already written stay so.
					done = 1;
					break;
				}
			}

			if (nr_to_write > 0) {
				nr_to_write--;
				// An integrity sync writes every page whatever the budget.
				if (nr_to_write == 0 && wbc->sync_mode == WB_SYNC_NONE) {
					done = 1;
					break;
				}
			}

			if (wbc->nonblocking && bdi_write_congested(bdi)) {
				wbc->encountered_congestion = 1;
				done = 1;
				break;
			}
		}
		pagevec_release(&pvec);
		cond_resched();
	}
	if (!cycled && !done) {
		// The range was cyclic and started in the middle: wrap once to the start.
		cycled = 1;
		index = 0;
		end = writeback_index - 1;
		goto retry;
	}
	if (!wbc->no_nrwrite_index_update) {
		if (wbc->range_cyclic || (range_whole && nr_to_write > 0))
			mapping->writeback_index = done_index;
		wbc->nr_to_write = nr_to_write;
	}
	return ret;
}

int generic_writepages(address_space *mapping, writeback_control *wbc)
{
	// A mapping without writepage has nothing it could write.
	if (!mapping->a_ops->writepage)
		return 0;
	return write_cache_pages(mapping, wbc, __writepage, mapping);
}

int do_writepages(address_space *mapping, writeback_control *wbc)
{
	if (wbc->nr_to_write <= 0)
		return 0;
	if (mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return generic_writepages(mapping, wbc);
}

int write_one_page(page *pg, int wait)
{
	address_space *mapping = pg->mapping;
	int ret = 0;
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = 1;

	BUG_ON(!PageLocked(pg));

	if (wait)
		wait_on_page_writeback(pg);

	if (clear_page_dirty_for_io(pg)) {
		page_cache_get(pg);
		ret = mapping->a_ops->writepage(pg, &wbc);
		if (ret == 0 && wait) {
			wait_on_page_writeback(pg);
			if (PageError(pg))
				ret = -EIO;
		}
		page_cache_release(pg);
	} else {
		unlock_page(pg);
	}
	return ret;
}

int __set_page_dirty_no_writeback(page *pg)
{
	if (!PageDirty(pg))
		SetPageDirty(pg);
	return 0;
}

int account_page_dirtied(page *pg, address_space *mapping)
{
	if (mapping_cap_account_dirty(mapping)) {
		__inc_zone_page_state(pg, NR_FILE_DIRTY);
		__inc_bdi_stat(mapping->backing_dev_info, BDI_RECLAIMABLE);
		task_dirty_inc(current);
		return 1;
	}
	return 0;
}

int __set_page_dirty_nobuffers(page *pg)
{
	if (TestSetPageDirty(pg))
		return 0;

	// Anonymous pages, in the swap cache or not, have no dirty accounting.
	address_space *mapping = page_file_mapping(pg);
	if (!mapping)
		return 1;

	int charged = 0;
	spin_lock_irq(&mapping->tree_lock);
	address_space *mapping2 = page_file_mapping(pg);
	// A page truncated meanwhile has lost its mapping: nothing to account.
	if (mapping2) {
		BUG_ON(mapping2 != mapping);
		WARN_ON_ONCE(!PagePrivate(pg) && !PageUptodate(pg));
		charged = account_page_dirtied(pg, mapping);
		radix_tree_tag_set(&mapping->page_tree, pg->index, PAGECACHE_TAG_DIRTY);
	}
	spin_unlock_irq(&mapping->tree_lock);
	if (charged) {
		ub_io_save_context(pg, PAGE_CACHE_SIZE);
		current->ioac.write_bytes += PAGE_CACHE_SIZE;
	}
	if (mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	return 1;
}

int redirty_page_for_writepage(writeback_control *wbc, page *pg)
{
	wbc->pages_skipped++;
	return __set_page_dirty_nobuffers(pg);
}

int set_page_dirty(page *pg)
{
	address_space *mapping = page_file_mapping(pg);
	if (likely(mapping)) {
		int (*spd)(page *) = mapping->a_ops->set_page_dirty;
		// Mappings with buffer heads may leave the slot empty; a page without buffers is
		// dirtied the same either way.
		if (!spd)
			spd = page_has_buffers(pg) ? __set_page_dirty_buffers : __set_page_dirty_nobuffers;
		return (*spd)(pg);
	}
	if (!PageDirty(pg)) {
		if (!TestSetPageDirty(pg))
			return 1;
	}
	return 0;
}

int set_page_dirty_lock(page *pg)
{
	lock_page_nosync(pg);
	int ret = set_page_dirty(pg);
	unlock_page(pg);
	return ret;
}

void set_page_dirty_balance(page *pg, int page_mkwrite)
{
	if (set_page_dirty(pg) || page_mkwrite) {
		address_space *mapping = page_file_mapping(pg);
		if (mapping)
			balance_dirty_pages_ratelimited(mapping);
	}
}

int clear_page_dirty_for_io(page *pg)
{
	address_space *mapping = page_file_mapping(pg);

	BUG_ON(!PageLocked(pg));
	ClearPageReclaim(pg);
	if (mapping && mapping_cap_account_dirty(mapping)) {
		// Writes through shared mappings show only in the page tables: move them into
		// PG_dirty, and write-protect the mappings so the next write is seen.
		if (page_mkclean(pg))
			set_page_dirty(pg);
		if (TestClearPageDirty(pg)) {
			dec_zone_page_state(pg, NR_FILE_DIRTY);
			dec_bdi_stat(mapping->backing_dev_info, BDI_RECLAIMABLE);
			ub_io_release_context(pg, PAGE_CACHE_SIZE);
			return 1;
		}
		return 0;
	}
	return TestClearPageDirty(pg) ? 1 : 0;
}

int test_clear_page_writeback(page *pg)
{
	address_space *mapping = page_file_mapping(pg);
	int ret;

	if (mapping) {
		backing_dev_info *bdi = mapping->backing_dev_info;
		unsigned long flags;
		spin_lock_irqsave(&mapping->tree_lock, flags);
		ret = TestClearPageWriteback(pg) ? 1 : 0;
		if (ret) {
			radix_tree_tag_clear(&mapping->page_tree, pg->index, PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi)) {
				__dec_bdi_stat(bdi, BDI_WRITEBACK);
				__prop_inc_percpu_max(&vm_completions, &bdi->completions,
						      (long)bdi->max_prop_frac);
			}
		}
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
	} else {
		ret = TestClearPageWriteback(pg) ? 1 : 0;
	}
	if (ret)
		dec_zone_page_state(pg, NR_WRITEBACK);
	return ret;
}

int test_set_page_writeback(page *pg)
{
	address_space *mapping = page_file_mapping(pg);
	int ret;

	if (mapping) {
		backing_dev_info *bdi = mapping->backing_dev_info;
		unsigned long flags;
		spin_lock_irqsave(&mapping->tree_lock, flags);
		ret = TestSetPageWriteback(pg) ? 1 : 0;
		if (!ret) {
			radix_tree_tag_set(&mapping->page_tree, pg->index, PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi))
				__inc_bdi_stat(bdi, BDI_WRITEBACK);
		}
		if (!PageDirty(pg))
			radix_tree_tag_clear(&mapping->page_tree, pg->index, PAGECACHE_TAG_DIRTY);
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
	} else {
		ret = TestSetPageWriteback(pg) ? 1 : 0;
	}
	if (!ret)
		inc_zone_page_state(pg, NR_WRITEBACK);
	return ret;
}

int mapping_tagged(address_space *mapping, int tag)
{
	rcu_read_lock();
	int ret = radix_tree_tagged(&mapping->page_tree, (unsigned)tag);
	rcu_read_unlock();
	return ret;
}
}
