// Dirty buffers and the buffers an inode owns on its block device: dirtying a buffer and its
// page, the inode's list of associated buffers and its fsync, forgetting and discarding
// buffers, and the obsolete bdflush call.
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/radix-tree.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/writeback.h>

namespace {

// Warnings printed so far by sys_bdflush for the whole system, not per process; it stops at five.
int msg_count;

// An anonymous page does not keep a file's address space in its mapping field, so it is treated as
// having none.
address_space *page_file_map(page *pg) { return PageAnon(pg) ? nullptr : pg->mapping; }

void blk_run_address_space(address_space *mapping)
{
	backing_dev_info *bdi = mapping->backing_dev_info;
	if (bdi && bdi->unplug_io_fn)
		bdi->unplug_io_fn(bdi, nullptr);
}

// Taking the lock waits out I/O in flight. Afterwards the buffer names no disk block and is clean,
// so its old contents will not be written there.
void discard_buffer(buffer_head *bh)
{
	lock_buffer(bh);
	clear_buffer_dirty(bh);
	bh->b_bdev = nullptr;
	clear_buffer_mapped(bh);
	clear_buffer_req(bh);
	clear_buffer_new(bh);
	clear_buffer_delay(bh);
	clear_buffer_unwritten(bh);
	unlock_buffer(bh);
}

// Waits for the locked buffers left on the list, rescanning from its tail after each.
int osync_buffers_list(spinlock_t *lock, list_head *list)
{
	int err = 0;
	spin_lock(lock);
repeat:
	for (list_head *p = list->prev; p != list; p = p->prev) {
		buffer_head *bh = list_entry(p, buffer_head, b_assoc_buffers);
		if (buffer_locked(bh)) {
			get_bh(bh);
			spin_unlock(lock);
			wait_on_buffer(bh);
			if (!buffer_uptodate(bh))
				err = -EIO;
			brelse(bh);
			spin_lock(lock);
			// The lock was dropped for the wait, so p may have left the list; the scan starts
			// over.
			goto repeat;
		}
	}
	spin_unlock(lock);
	return err;
}

// The first loop moves dirty or locked buffers to tmp and starts the writes, the second waits for
// them. Emptying the list into tmp first keeps buffers that are dirtied again from prolonging the
// first loop.
int fsync_buffers_list(spinlock_t *lock, list_head *list)
{
	list_head tmp;
	address_space *prev_mapping = nullptr;
	int err = 0;
	INIT_LIST_HEAD(&tmp);
	spin_lock(lock);
	while (!list_empty(list)) {
		buffer_head *bh = list_entry(list->next, buffer_head, b_assoc_buffers);
		address_space *mapping = bh->b_assoc_map;
		__remove_assoc_queue(bh);
		// Pairs with mark_buffer_dirty_inode, which sets the dirty bit before reading b_assoc_map:
		// either the bit is seen here, or that caller sees null and queues the buffer again.
		__sync_synchronize();
		if (buffer_dirty(bh) || buffer_locked(bh)) {
			list_add(&bh->b_assoc_buffers, &tmp);
			bh->b_assoc_map = mapping;
			if (buffer_dirty(bh)) {
				get_bh(bh);
				spin_unlock(lock);
				// Waits for I/O already in flight on the buffer, then writes it.
				ll_rw_block(DIR_WRITE_WAIT_LOCK_SYNC, 1, &bh);
				if (prev_mapping && prev_mapping != mapping)
					blk_run_address_space(prev_mapping);
				prev_mapping = mapping;
				brelse(bh);
				spin_lock(lock);
			}
		}
	}
	while (!list_empty(&tmp)) {
		buffer_head *bh = list_entry(tmp.prev, buffer_head, b_assoc_buffers);
		// Once off tmp the buffer could otherwise be freed while the lock is dropped for the wait.
		get_bh(bh);
		address_space *mapping = bh->b_assoc_map;
		__remove_assoc_queue(bh);
		__sync_synchronize();
		// Dirtied again while being written: it stays the inode's.
		if (buffer_dirty(bh)) {
			list_add(&bh->b_assoc_buffers, &mapping->private_list);
			bh->b_assoc_map = mapping;
		}
		spin_unlock(lock);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			err = -EIO;
		brelse(bh);
		spin_lock(lock);
	}
	spin_unlock(lock);
	// Runs even after an error, so that locked buffers are waited for in either case; the first
	// error wins.
	int err2 = osync_buffers_list(lock, list);
	return err ? err : err2;
}

}  // namespace

extern "C" {

void __set_page_dirty(page *pg, address_space *mapping, int warn)
{
	unsigned long flags;
	int charged = 0;
	spin_lock_irqsave(&mapping->tree_lock, flags);
	// A page truncated meanwhile has lost its mapping: nothing to tag or charge.
	if (pg->mapping) {
		WARN_ON_ONCE(warn && !PageUptodate(pg));
		charged = account_page_dirtied(pg, mapping);
		radix_tree_tag_set(&mapping->page_tree, pg->index, PAGECACHE_TAG_DIRTY);
	}
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	if (charged) {
		ub_io_save_context(pg, PAGE_CACHE_SIZE);
		current->ioac.write_bytes += PAGE_CACHE_SIZE;
	}
	__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
}

void mark_buffer_dirty(buffer_head *bh)
{
	WARN_ON_ONCE(!buffer_uptodate(bh));
	// The plain test spares an atomic operation on a buffer already dirty. The barrier orders the
	// caller's data change before the second test, so if the bit is still set, the writer that
	// later clears it will see the new data.
	if (buffer_dirty(bh)) {
		__sync_synchronize();
		if (buffer_dirty(bh))
			return;
	}
	if (!test_set_buffer_dirty(bh)) {
		page *pg = bh->b_page;
		if (!TestSetPageDirty(pg)) {
			address_space *mapping = page_file_map(pg);
			if (mapping)
				__set_page_dirty(pg, mapping, 0);
		}
	}
}
EXPORT_SYMBOL(mark_buffer_dirty);

int __set_page_dirty_buffers(page *pg)
{
	address_space *const mapping = page_file_map(pg);
	if (unlikely(!mapping))
		return !TestSetPageDirty(pg);
	// Buffers are dirtied before the page. The other way round, writeback could meet a dirty page
	// with clean buffers and mark it clean without writing it.
	spin_lock(&mapping->private_lock);
	if (page_has_buffers(pg)) {
		buffer_head *head = page_buffers(pg);
		buffer_head *bh = head;
		do {
			set_buffer_dirty(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	int newly_dirty = !TestSetPageDirty(pg);
	spin_unlock(&mapping->private_lock);
	if (newly_dirty)
		__set_page_dirty(pg, mapping, 1);
	return newly_dirty;
}

void __remove_assoc_queue(buffer_head *bh)
{
	list_del_init(&bh->b_assoc_buffers);
	WARN_ON(!bh->b_assoc_map);
	// The write error moves to the owning inode's mapping before the link to it is cut, so its
	// fsync can still report it.
	if (buffer_write_io_error(bh) && bh->b_assoc_map)
		set_bit(AS_EIO, &bh->b_assoc_map->flags);
	bh->b_assoc_map = nullptr;
}

void mark_buffer_dirty_inode(buffer_head *bh, inode *inode)
{
	address_space *mapping = inode->i_mapping;
	address_space *buffer_mapping = bh->b_page->mapping;
	mark_buffer_dirty(bh);
	// The private_lock of one buffer mapping guards the whole list, so an inode's associated
	// buffers must share a single buffer mapping.
	if (!mapping->assoc_mapping)
		mapping->assoc_mapping = buffer_mapping;
	else
		BUG_ON(mapping->assoc_mapping != buffer_mapping);
	if (!bh->b_assoc_map) {
		spin_lock(&buffer_mapping->private_lock);
		list_move_tail(&bh->b_assoc_buffers, &mapping->private_list);
		bh->b_assoc_map = mapping;
		spin_unlock(&buffer_mapping->private_lock);
	}
}
EXPORT_SYMBOL(mark_buffer_dirty_inode);

int inode_has_buffers(inode *inode) { return !list_empty(&inode->i_data.private_list); }

// Returns 0 at the first dirty buffer and 1 if none is left. Clean buffers passed on the way stay
// removed even when the result is 0.
int remove_inode_buffers(inode *inode)
{
	int ret = 1;
	if (inode_has_buffers(inode)) {
		address_space *mapping = &inode->i_data;
		list_head *list = &mapping->private_list;
		address_space *buffer_mapping = mapping->assoc_mapping;
		spin_lock(&buffer_mapping->private_lock);
		while (!list_empty(list)) {
			buffer_head *bh = list_entry(list->next, buffer_head, b_assoc_buffers);
			if (buffer_dirty(bh)) {
				ret = 0;
				break;
			}
			__remove_assoc_queue(bh);
		}
		spin_unlock(&buffer_mapping->private_lock);
	}
	return ret;
}
EXPORT_SYMBOL(remove_inode_buffers);

void invalidate_inode_buffers(inode *inode)
{
	if (inode_has_buffers(inode)) {
		address_space *mapping = &inode->i_data;
		list_head *list = &mapping->private_list;
		address_space *buffer_mapping = mapping->assoc_mapping;
		spin_lock(&buffer_mapping->private_lock);
		// Dirty buffers are unlinked too, but keep their dirty bit; just the tie to the inode is
		// lost.
		while (!list_empty(list))
			__remove_assoc_queue(list_entry(list->next, buffer_head, b_assoc_buffers));
		spin_unlock(&buffer_mapping->private_lock);
	}
}
EXPORT_SYMBOL(invalidate_inode_buffers);

int sync_mapping_buffers(address_space *mapping)
{
	address_space *buffer_mapping = mapping->assoc_mapping;
	if (!buffer_mapping || list_empty(&mapping->private_list))
		return 0;
	return fsync_buffers_list(&buffer_mapping->private_lock, &mapping->private_list);
}

// Drops the pending change along with the caller's reference. A write already under way is not
// waited for.
void __bforget(buffer_head *bh)
{
	clear_buffer_dirty(bh);
	if (bh->b_assoc_map) {
		address_space *buffer_mapping = bh->b_page->mapping;
		spin_lock(&buffer_mapping->private_lock);
		list_del_init(&bh->b_assoc_buffers);
		bh->b_assoc_map = nullptr;
		spin_unlock(&buffer_mapping->private_lock);
	}
	__brelse(bh);
}
EXPORT_SYMBOL(__bforget);

void unmap_underlying_metadata(block_device *bdev, sector_t block)
{
	buffer_head *old_bh = __find_get_block_slow(bdev, block);
	if (old_bh) {
		// Clearing the dirty bit prevents a new write, and the wait lets a running one finish, so
		// stale metadata does not land on top of the block's new contents.
		clear_buffer_dirty(old_bh);
		wait_on_buffer(old_bh);
		clear_buffer_req(old_bh);
		__brelse(old_bh);
	}
}

void write_boundary_block(block_device *bdev, sector_t bblock, unsigned blocksize)
{
	// Looks at the block after the boundary, 101 for bblock 100, and writes it if it is cached and
	// dirty; nothing is read in or created.
	buffer_head *bh = __find_get_block(bdev, bblock + 1, blocksize);
	if (bh) {
		if (buffer_dirty(bh))
			ll_rw_block(WRITE, 1, &bh);
		put_bh(bh);
	}
}

void block_invalidatepage(page *pg, unsigned long offset)
{
	BUG_ON(!PageLocked(pg));
	if (!page_has_buffers(pg))
		return;
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	unsigned int curr_off = 0;
	do {
		unsigned int next_off = curr_off + (unsigned int)bh->b_size;
		buffer_head *next = bh->b_this_page;
		// Discards the buffers that begin at or after offset: with 1024-byte buffers, offset 1500
		// keeps those at 0 and 1024 and discards those at 2048 and 3072.
		if (offset <= curr_off)
			discard_buffer(bh);
		curr_off = next_off;
		bh = next;
	} while (bh != head);
	// With offset 0 every buffer was discarded, so the page can try to give up its ring as well.
	if (offset == 0)
		try_to_release_page(pg, 0);
}

long sys_bdflush(int func, long data)
{
	(void)data;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (msg_count < 5) {
		msg_count++;
		printk(KERN_INFO "warning: process `%s' used the obsolete bdflush system call\n", current->comm);
		printk(KERN_INFO "Fix your initscripts?\n");
	}
	// Function 1 ends the calling process; other values do nothing and report success.
	if (func == 1)
		do_exit(0);
	return 0;
}

}  // extern "C"
