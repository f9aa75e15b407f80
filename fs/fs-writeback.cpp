// Inode write-back: each backing device's dirty inodes in time order, the requests queued to
// its flusher thread, the passes that write them a slice at a time, and the synchronous entry
// points of sync, fsync and umount.
#include <quorv/backing-dev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/export.h>
#include <quorv/freezer.h>
#include <quorv/fs.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmstat.h>
#include <quorv/wait.h>
#include <quorv/writeback.h>

namespace {

// One request.
struct wb_writeback_args {
	long nr_pages;
	super_block *sb;
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned range_cyclic : 1;
	unsigned for_background : 1;
};

// bdi_work state bits.
enum {
	WS_USED_B = 0,
	WS_ONSTACK_B = 1,
};
constexpr unsigned long WS_USED = 1UL << WS_USED_B;
constexpr unsigned long WS_ONSTACK = 1UL << WS_ONSTACK_B;

// A queued request.
struct bdi_work {
	list_head list;
	::rcu_head rcu_head;
	unsigned long seen;   // threads that still have to run it
	atomic_t pending;     // threads that have not finished it
	wb_writeback_args args;
	unsigned long state;
};

backing_dev_info *inode_to_bdi(inode *inode)
{
	backing_dev_info *bdi = inode->i_mapping->backing_dev_info;
	return bdi ? bdi : &default_backing_dev_info;
}

bdi_writeback *inode_to_wb(inode *inode) { return &inode_to_bdi(inode)->wb; }

inode *wb_inode(list_head *head) { return list_entry(head, inode, i_list); }

int inode_count(inode *inode) { return __atomic_load_n(&inode->i_count.counter, __ATOMIC_SEQ_CST); }


// Centiseconds of the vm tunables in jiffies, rounded up.
unsigned long centisecs_to_jiffies(unsigned int cs)
{
	return (unsigned long)(((unsigned long long)cs * 10 * HZ + 999) / 1000);
}

long nr_dirty_inodes(void)
{
	long n = inodes_stat.nr_inodes - inodes_stat.nr_unused;
	return n > 0 ? n : 0;
}

long nr_dirty_pages(void)
{
	return global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS);
}

void bdi_work_init(bdi_work *work, const wb_writeback_args *args)
{
	INIT_LIST_HEAD(&work->list);
	work->seen = 0;
	__atomic_store_n(&work->pending.counter, 0, __ATOMIC_SEQ_CST);
	work->args = *args;
	work->state = WS_USED;
}

void bdi_work_clear(bdi_work *work)
{
	clear_bit(WS_USED_B, &work->state);
	smp_mb__after_clear_bit();
	wake_up_bit(&work->state, WS_USED_B);
}

// The last thread to finish an item unlinks it and hands it back or frees it.
void wb_clear_pending(bdi_writeback *wb, bdi_work *work)
{
	if (__atomic_sub_fetch(&work->pending.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	backing_dev_info *bdi = wb->bdi;
	spin_lock(&bdi->wb_lock);
	list_del_init(&work->list);
	spin_unlock(&bdi->wb_lock);

	// Threads look items up under wb_lock, so an unlinked item is no longer seen by any.
	if (work->state & WS_ONSTACK)
		bdi_work_clear(work);
	else
		kfree(work);
}

// Hands the item to the device's thread, or to the forker when the device has none yet.
// False when no thread exists to take it.
bool bdi_queue_work(backing_dev_info *bdi, bdi_work *work)
{
	work->seen = bdi->wb_mask;
	BUG_ON(!work->seen);
	__atomic_store_n(&work->pending.counter, (int)bdi->wb_cnt, __ATOMIC_SEQ_CST);
	BUG_ON(!bdi->wb_cnt);

	task_struct *task = bdi->wb.task;
	if (!task)
		task = default_backing_dev_info.wb.task;
	if (!task)
		return false;

	spin_lock(&bdi->wb_lock);
	list_add_tail(&work->list, &bdi->work_list);
	spin_unlock(&bdi->wb_lock);

	// The thread may have gone idle and exited meanwhile: the forker starts a new one.
	if (bdi->wb.task)
		wake_up_process(bdi->wb.task);
	else if (default_backing_dev_info.wb.task)
		wake_up_process(default_backing_dev_info.wb.task);
	return true;
}

long wb_writeback(bdi_writeback *wb, wb_writeback_args *args);

// Until the flusher threads run, the caller does the thread's work itself.
void bdi_run_work_here(backing_dev_info *bdi, bdi_work *work)
{
	wb_writeback_args args = work->args;
	wb_writeback(&bdi->wb, &args);
	if (work->state & WS_ONSTACK)
		bdi_work_clear(work);
	else
		kfree(work);
}

void bdi_alloc_queue_work(backing_dev_info *bdi, const wb_writeback_args *args)
{
	// A pass over a device that writes nothing back only requeues its inodes.
	if (!bdi_cap_writeback_dirty(bdi))
		return;
	auto *work = static_cast<bdi_work *>(kmalloc(sizeof(bdi_work), GFP_ATOMIC));
	if (!work) {
		// The thread's periodic pass will get to the data.
		if (bdi->wb.task)
			wake_up_process(bdi->wb.task);
		return;
	}
	bdi_work_init(work, args);
	if (!bdi_queue_work(bdi, work))
		bdi_run_work_here(bdi, work);
}

int bdi_sched_wait(void *)
{
	schedule();
	return 0;
}

// t counts as earlier than the inode's dirtying; a stale time in the future never does.
bool inode_dirtied_after(inode *inode, unsigned long t)
{
	return time_after(inode->dirtied_when, t) && time_before_eq(inode->dirtied_when, jiffies);
}

// Keeps b_dirty ordered by dirtied_when, newest at the head.
void redirty_tail(inode *inode)
{
	bdi_writeback *wb = inode_to_wb(inode);
	if (!list_empty(&wb->b_dirty)) {
		struct inode *tail = wb_inode(wb->b_dirty.next);
		if (time_before(inode->dirtied_when, tail->dirtied_when))
			inode->dirtied_when = jiffies;
	}
	list_move(&inode->i_list, &wb->b_dirty);
}

void requeue_io(inode *inode) { list_move(&inode->i_list, &inode_to_wb(inode)->b_more_io); }

void inode_sync_complete(inode *inode)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&inode->i_state, __I_SYNC);
}

// Called and returns with inode_lock held.
void inode_wait_for_writeback(inode *inode)
{
	DEFINE_WAIT_BIT(wq, &inode->i_state, __I_SYNC);
	wait_queue_head_t *wqh = bit_waitqueue(&inode->i_state, __I_SYNC);
	do {
		spin_unlock(&inode_lock);
		__wait_on_bit(wqh, &wq, inode_wait, TASK_UNINTERRUPTIBLE);
		spin_lock(&inode_lock);
	} while (inode->i_state & I_SYNC);
}

// Moves the expired inodes from the tail of delaying_queue to the head of dispatch_queue,
// oldest taken last, grouped by super block when there are several.
void move_expired_inodes(list_head *delaying_queue, list_head *dispatch_queue,
			 unsigned long *older_than_this)
{
	LIST_HEAD(tmp);
	super_block *sb = nullptr;
	bool do_sb_sort = false;

	while (!list_empty(delaying_queue)) {
		inode *inode = wb_inode(delaying_queue->prev);
		if (older_than_this && inode_dirtied_after(inode, *older_than_this))
			break;
		if (sb && sb != inode->i_sb)
			do_sb_sort = true;
		sb = inode->i_sb;
		list_move(&inode->i_list, &tmp);
	}

	if (!do_sb_sort) {
		list_splice_init(&tmp, dispatch_queue);
		return;
	}

	while (!list_empty(&tmp)) {
		sb = wb_inode(tmp.prev)->i_sb;
		list_head *pos = tmp.prev;
		while (pos != &tmp) {
			list_head *prev = pos->prev;
			inode *inode = wb_inode(pos);
			if (inode->i_sb == sb)
				list_move(&inode->i_list, dispatch_queue);
			pos = prev;
		}
	}
}

void queue_io(bdi_writeback *wb, unsigned long *older_than_this)
{
	// Retried inodes go behind the tail, so they are taken first.
	list_splice_init(&wb->b_more_io, wb->b_io.prev);
	move_expired_inodes(&wb->b_dirty, &wb->b_io, older_than_this);
}

int write_inode(inode *inode, int sync)
{
	if (inode->i_sb->s_op->write_inode && !is_bad_inode(inode))
		return inode->i_sb->s_op->write_inode(inode, sync);
	return 0;
}

// Writes one inode's pages and then the inode; called and returns with inode_lock held.
int writeback_single_inode(inode *inode, writeback_control *wbc)
{
	address_space *mapping = inode->i_mapping;
	int wait = wbc->sync_mode == WB_SYNC_ALL;

	if (!inode_count(inode))
		WARN_ON(!(inode->i_state & (I_WILL_FREE | I_FREEING)));
	else
		WARN_ON(inode->i_state & I_WILL_FREE);

	if (inode->i_state & I_SYNC) {
		// Someone else writes it: a data-integrity caller waits, others come back later.
		if (!wait) {
			requeue_io(inode);
			return 0;
		}
		inode_wait_for_writeback(inode);
	}
	BUG_ON(inode->i_state & I_SYNC);

	unsigned dirty = inode->i_state & I_DIRTY;
	inode->i_state |= I_SYNC;
	inode->i_state &= ~I_DIRTY;
	spin_unlock(&inode_lock);

	int ret = do_writepages(mapping, wbc);

	if (dirty & (I_DIRTY_SYNC | I_DIRTY_DATASYNC)) {
		int err = write_inode(inode, wait);
		if (ret == 0)
			ret = err;
	}
	if (wait) {
		int err = filemap_fdatawait(mapping);
		if (ret == 0)
			ret = err;
	}

	spin_lock(&inode_lock);
	inode->i_state &= ~I_SYNC;
	if (!(inode->i_state & (I_FREEING | I_CLEAR))) {
		bool slice_rule = false;
		if ((inode->i_state & I_DIRTY_PAGES) && wbc->for_kupdate) {
			slice_rule = true;
		} else if (inode->i_state & I_DIRTY) {
			redirty_tail(inode);
		} else if (mapping_tagged(mapping, PAGECACHE_TAG_DIRTY)) {
			// Pages dirtied through a mapping after the pass looked.
			inode->i_state |= I_DIRTY_PAGES;
			if (wbc->for_kupdate)
				slice_rule = true;
			else
				redirty_tail(inode);
		} else if (inode_count(inode)) {
			list_move(&inode->i_list, &inode_in_use);
		} else {
			list_move(&inode->i_list, &inode_unused);
		}
		if (slice_rule) {
			// A used-up slice means more of it waits: next turn; else back in time order.
			if (wbc->nr_to_write <= 0)
				requeue_io(inode);
			else
				redirty_tail(inode);
		}
	}
	inode_sync_complete(inode);
	return ret;
}

void unpin_sb_for_writeback(super_block **psb)
{
	super_block *sb = *psb;
	if (sb) {
		up_read(&sb->s_umount);
		put_super(sb);
		*psb = nullptr;
	}
}

// Keeps the inode's instance mounted for the write; nonzero when it cannot be pinned.
int pin_sb_for_writeback(writeback_control *wbc, inode *inode, super_block **psb)
{
	super_block *sb = inode->i_sb;

	if (sb == *psb)
		return 0;
	unpin_sb_for_writeback(psb);

	// A data-integrity caller holds s_umount already.
	if (wbc->sync_mode == WB_SYNC_ALL) {
		WARN_ON(!rwsem_is_locked(&sb->s_umount));
		return 0;
	}

	spin_lock(&sb_lock);
	sb->s_count++;
	if (down_read_trylock(&sb->s_umount)) {
		if (sb->s_root) {
			spin_unlock(&sb_lock);
			*psb = sb;
			return 0;
		}
		up_read(&sb->s_umount);
	}
	sb->s_count--;
	spin_unlock(&sb_lock);
	return 1;
}

void writeback_inodes_wb(bdi_writeback *wb, writeback_control *wbc)
{
	super_block *sb = wbc->sb, *pin_sb = nullptr;
	const bool is_blkdev_sb = sb_is_blkdev_sb(sb);
	const unsigned long start = jiffies;  // livelock guard

	spin_lock(&inode_lock);
	if (!wbc->for_kupdate || list_empty(&wb->b_io))
		queue_io(wb, wbc->older_than_this);

	while (!list_empty(&wb->b_io)) {
		inode *inode = wb_inode(wb->b_io.prev);

		if (sb && sb != inode->i_sb) {
			redirty_tail(inode);
			continue;
		}
		if (!bdi_cap_writeback_dirty(wb->bdi)) {
			redirty_tail(inode);
			if (is_blkdev_sb)
				continue;
			break;
		}
		if (inode->i_state & (I_NEW | I_WILL_FREE)) {
			requeue_io(inode);
			continue;
		}
		if (wbc->nonblocking && bdi_write_congested(wb->bdi)) {
			wbc->encountered_congestion = 1;
			if (!is_blkdev_sb)
				break;
			requeue_io(inode);
			continue;
		}
		if (inode_dirtied_after(inode, start))
			break;
		if (pin_sb_for_writeback(wbc, inode, &pin_sb)) {
			requeue_io(inode);
			continue;
		}

		BUG_ON(inode->i_state & (I_FREEING | I_CLEAR));
		__iget(inode);
		long pages_skipped = wbc->pages_skipped;
		writeback_single_inode(inode, wbc);
		if (wbc->pages_skipped != pages_skipped)
			redirty_tail(inode);
		spin_unlock(&inode_lock);
		iput(inode);
		cond_resched();
		spin_lock(&inode_lock);
		if (wbc->nr_to_write <= 0) {
			wbc->more_io = 1;
			break;
		}
		if (!list_empty(&wb->b_more_io))
			wbc->more_io = 1;
	}

	unpin_sb_for_writeback(&pin_sb);
	spin_unlock(&inode_lock);
}

bool over_bground_thresh(void)
{
	unsigned long background_thresh, dirty_thresh;
	get_dirty_limits(&background_thresh, &dirty_thresh, nullptr, nullptr);
	return (unsigned long)nr_dirty_pages() >= background_thresh;
}

long wb_writeback(bdi_writeback *wb, wb_writeback_args *args)
{
	writeback_control wbc = {};
	wbc.bdi = wb->bdi;
	wbc.sb = args->sb;
	wbc.sync_mode = args->sync_mode;
	wbc.older_than_this = nullptr;
	wbc.for_kupdate = args->for_kupdate;
	wbc.range_cyclic = args->range_cyclic;

	unsigned long oldest_jif;
	if (wbc.for_kupdate) {
		wbc.older_than_this = &oldest_jif;
		oldest_jif = jiffies - centisecs_to_jiffies(dirty_expire_interval);
	}
	if (!wbc.range_cyclic) {
		wbc.range_start = 0;
		wbc.range_end = LLONG_MAX;
	}

	long wrote = 0;
	for (;;) {
		if (args->nr_pages <= 0)
			break;
		if (args->for_background && !over_bground_thresh())
			break;

		wbc.more_io = 0;
		wbc.encountered_congestion = 0;
		wbc.nr_to_write = MAX_WRITEBACK_PAGES;
		wbc.pages_skipped = 0;
		writeback_inodes_wb(wb, &wbc);
		long written = MAX_WRITEBACK_PAGES - wbc.nr_to_write;
		args->nr_pages -= written;
		wrote += written;

		if (wbc.nr_to_write <= 0)
			continue;
		if (!wbc.more_io)
			break;
		if (written)
			continue;

		// Nothing written but more pending: wait for an inode under write-back. With none
		// under write-back another pass would find the same and only spin.
		bool waited = false;
		spin_lock(&inode_lock);
		if (!list_empty(&wb->b_more_io)) {
			inode *inode = wb_inode(wb->b_more_io.prev);
			if (inode->i_state & I_SYNC) {
				inode_wait_for_writeback(inode);
				waited = true;
			}
		}
		spin_unlock(&inode_lock);
		if (!waited)
			break;
	}
	return wrote;
}

// Under wb_lock: the next item this thread still has to run, its bit cleared.
bdi_work *get_next_work_item(backing_dev_info *bdi, bdi_writeback *wb)
{
	bdi_work *found = nullptr;
	spin_lock(&bdi->wb_lock);
	for (bdi_work *work : list_entries(&bdi->work_list, &bdi_work::list)) {
		if (!test_bit(wb->nr, &work->seen))
			continue;
		clear_bit(wb->nr, &work->seen);
		found = work;
		break;
	}
	spin_unlock(&bdi->wb_lock);
	return found;
}

long wb_check_old_data_flush(bdi_writeback *wb)
{
	if (!dirty_writeback_interval)
		return 0;
	unsigned long expired = wb->last_old_flush + centisecs_to_jiffies(dirty_writeback_interval);
	if (time_before(jiffies, expired))
		return 0;
	wb->last_old_flush = jiffies;

	long nr_pages = nr_dirty_pages() + nr_dirty_inodes();
	if (!nr_pages)
		return 0;
	wb_writeback_args args = {};
	args.nr_pages = nr_pages;
	args.sync_mode = WB_SYNC_NONE;
	args.for_kupdate = 1;
	args.range_cyclic = 1;
	return wb_writeback(wb, &args);
}

void block_dump___mark_inode_dirty(inode *inode)
{
	if (!inode->i_ino && !strcmp(inode->i_sb->s_id, "bdev"))
		return;
	const char *name = "?";
	spin_lock(&dcache_lock);
	if (!list_empty(&inode->i_dentry)) {
		dentry *d = list_first_entry(&inode->i_dentry, dentry, d_alias);
		if (d->d_name.name)
			name = (const char *)d->d_name.name;
	}
	printk("<7>%s(%d): dirtied inode %lu (%s) on %s\n", current->comm, current->pid,
	       inode->i_ino, name, inode->i_sb->s_id);
	spin_unlock(&dcache_lock);
}

void wait_sb_inodes(super_block *sb)
{
	WARN_ON(!rwsem_is_locked(&sb->s_umount));

	inode *old_inode = nullptr;
	spin_lock(&inode_lock);
	for (inode *inode : list_entries(&sb->s_inodes, &inode::i_sb_list)) {
		if (inode->i_state & (I_FREEING | I_CLEAR | I_WILL_FREE | I_NEW))
			continue;
		address_space *mapping = inode->i_mapping;
		if (mapping->nrpages == 0)
			continue;
		// The reference keeps it on s_inodes while the lock is dropped.
		__iget(inode);
		spin_unlock(&inode_lock);
		iput(old_inode);
		old_inode = inode;
		filemap_fdatawait(mapping);
		cond_resched();
		spin_lock(&inode_lock);
	}
	spin_unlock(&inode_lock);
	iput(old_inode);
}

} // namespace

extern "C" {

int writeback_in_progress(backing_dev_info *bdi) { return !list_empty(&bdi->work_list); }

void bdi_start_writeback(backing_dev_info *bdi, super_block *sb, long nr_pages)
{
	wb_writeback_args args = {};
	args.sb = sb;
	args.sync_mode = WB_SYNC_NONE;
	args.nr_pages = nr_pages;
	args.range_cyclic = 1;
	if (!nr_pages) {
		args.nr_pages = LONG_MAX;
		args.for_background = 1;
	}
	bdi_alloc_queue_work(bdi, &args);
}

void writeback_inodes_wbc(writeback_control *wbc)
{
	writeback_inodes_wb(&wbc->bdi->wb, wbc);
}

long wb_do_writeback(bdi_writeback *wb, int force_wait)
{
	backing_dev_info *bdi = wb->bdi;
	long wrote = 0;
	bdi_work *work;

	while ((work = get_next_work_item(bdi, wb)) != nullptr) {
		wb_writeback_args args = work->args;
		if (force_wait)
			work->args.sync_mode = args.sync_mode = WB_SYNC_ALL;
		// An asynchronous caller is not kept waiting; a data-integrity one is told at the end.
		if (args.sync_mode == WB_SYNC_NONE)
			wb_clear_pending(wb, work);
		wrote += wb_writeback(wb, &args);
		if (args.sync_mode == WB_SYNC_ALL)
			wb_clear_pending(wb, work);
	}
	wrote += wb_check_old_data_flush(wb);
	return wrote;
}

int bdi_writeback_task(bdi_writeback *wb)
{
	unsigned long last_active = jiffies;
	unsigned long wait_jiffies = -1UL;

	while (!kthread_should_stop()) {
		long pages_written = wb_do_writeback(wb, 0);
		if (pages_written) {
			last_active = jiffies;
		} else if (wait_jiffies != -1UL) {
			unsigned long max_idle = max(5UL * 60 * HZ, wait_jiffies);
			if (time_after(jiffies, max_idle + last_active))
				break;
		}

		set_current_state(TASK_INTERRUPTIBLE);
		// Work queued since the pass, or a stop request, must not wait for the timeout.
		if (!list_empty(&wb->bdi->work_list) || kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			continue;
		}
		if (dirty_writeback_interval) {
			wait_jiffies = centisecs_to_jiffies(dirty_writeback_interval);
			schedule_timeout(wait_jiffies);
		} else {
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		try_to_freeze();
	}
	return 0;
}

void wakeup_flusher_threads(long nr_pages)
{
	if (nr_pages == 0)
		nr_pages = nr_dirty_pages() + nr_dirty_inodes();

	wb_writeback_args args = {};
	args.nr_pages = nr_pages;
	args.sync_mode = WB_SYNC_NONE;

	spin_lock_bh(&bdi_lock);
	for (backing_dev_info *bdi : list_entries(&bdi_list, &backing_dev_info::bdi_list)) {
		if (!bdi_has_dirty_io(bdi))
			continue;
		bdi_alloc_queue_work(bdi, &args);
	}
	spin_unlock_bh(&bdi_lock);
}

void __mark_inode_dirty(inode *inode, int flags)
{
	super_block *sb = inode->i_sb;

	if (flags & (I_DIRTY_SYNC | I_DIRTY_DATASYNC)) {
		if (sb->s_op->dirty_inode)
			sb->s_op->dirty_inode(inode);
	}

	// Pairs with the barrier of the write-back that clears the flags.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if ((inode->i_state & flags) == (unsigned long)flags)
		return;

	if (block_dump)
		block_dump___mark_inode_dirty(inode);

	spin_lock(&inode_lock);
	if ((inode->i_state & flags) != (unsigned long)flags) {
		const int was_dirty = inode->i_state & I_DIRTY;
		inode->i_state |= flags;

		// Under write-back the write-back code requeues it.
		if (inode->i_state & I_SYNC)
			goto out;
		// Only hashed inodes are written back; block devices always are.
		if (!S_ISBLK(inode->i_mode) && hlist_unhashed(&inode->i_hash))
			goto out;
		if (inode->i_state & (I_FREEING | I_CLEAR))
			goto out;

		// An inode already dirty keeps its place: b_dirty stays in time order.
		if (!was_dirty) {
			backing_dev_info *bdi = inode_to_bdi(inode);
			if (bdi_cap_writeback_dirty(bdi) && !test_bit(BDI_registered, &bdi->state)) {
				WARN_ON(1);
				printk("<3>bdi-%s not registered\n", bdi->name);
			}
			inode->dirtied_when = jiffies;
			list_move(&inode->i_list, &bdi->wb.b_dirty);
		}
	}
out:
	spin_unlock(&inode_lock);
}

void writeback_inodes_sb(super_block *sb)
{
	if (!sb->s_bdi)
		return;
	bdi_start_writeback(sb->s_bdi, sb, nr_dirty_pages() + nr_dirty_inodes());
}

int writeback_inodes_sb_if_idle(super_block *sb)
{
	if (sb->s_bdi && !writeback_in_progress(sb->s_bdi)) {
		writeback_inodes_sb(sb);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(writeback_inodes_sb_if_idle);

void sync_inodes_sb(super_block *sb)
{
	backing_dev_info *bdi = sb->s_bdi;

	// A device that writes nothing back has no work to queue: only the pages are waited for.
	if (bdi && bdi_cap_writeback_dirty(bdi)) {
		wb_writeback_args args = {};
		args.sb = sb;
		args.sync_mode = WB_SYNC_ALL;
		args.nr_pages = LONG_MAX;
		args.range_cyclic = 0;

		bdi_work work;
		bdi_work_init(&work, &args);
		work.state |= WS_ONSTACK;
		if (bdi_queue_work(bdi, &work))
			wait_on_bit(&work.state, WS_USED_B, bdi_sched_wait, TASK_UNINTERRUPTIBLE);
		else
			bdi_run_work_here(bdi, &work);
	}
	wait_sb_inodes(sb);
}

int write_inode_now(inode *inode, int sync)
{
	writeback_control wbc = {};
	wbc.nr_to_write = LONG_MAX;
	wbc.sync_mode = sync ? WB_SYNC_ALL : WB_SYNC_NONE;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;

	if (!bdi_cap_writeback_dirty(inode_to_bdi(inode)))
		wbc.nr_to_write = 0;

	spin_lock(&inode_lock);
	int ret = writeback_single_inode(inode, &wbc);
	spin_unlock(&inode_lock);
	if (sync)
		wait_on_bit(&inode->i_state, __I_SYNC, inode_wait, TASK_UNINTERRUPTIBLE);
	return ret;
}

int sync_inode(inode *inode, writeback_control *wbc)
{
	spin_lock(&inode_lock);
	int ret = writeback_single_inode(inode, wbc);
	spin_unlock(&inode_lock);
	return ret;
}

}
