// tmpfs page store: file pages live in the page cache; a per-file swap vector records which page
// indexes have a slot, and the mount's block limit counts data and vector pages alike.
// There are no swap areas yet, so no slot ever holds a swap entry: pages stay in memory.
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
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/shmem_fs.h>
#include <quorv/splice.h>
#include <quorv/swap.h>
#include <quorv/uaccess.h>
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

// Frees vector pages from page index `from` on (truncation to the end); pages below stay.
// Returns the number of vector pages freed. No slot holds a swap entry without swap areas.
unsigned long shmem_truncate_vector(shmem_inode_info *info, unsigned long from, unsigned long limit)
{
	if (!info->i_indirect || limit <= SHMEM_NR_DIRECT)
		return 0;
	unsigned long freed = 0;
	auto free_entries = [&](page **slot, unsigned long base) {
		// base: the first page index the entry page covers
		if (*slot && base >= from) {
			__free_page(*slot);
			*slot = nullptr;
			freed++;
		}
	};
	page **top = dir_slots(info->i_indirect);
	for (unsigned long s = 0; s < SHMEM_DIR_SLOTS_DIRECT; s++) {
		unsigned long base = SHMEM_NR_DIRECT + s * ENTRIES_PER_PAGE;
		if (base >= limit)
			break;
		free_entries(&top[s], base);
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
			free_entries(&mid[j], base);
		}
		if (mbase >= from) {
			__free_page(*mslot);
			*mslot = nullptr;
			freed++;
		}
	}
	if (from <= SHMEM_NR_DIRECT) {
		__free_page(info->i_indirect);
		info->i_indirect = nullptr;
		freed++;
	}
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

extern "C" {

int is_shmem_mapping(address_space *mapping) { return mapping && mapping->a_ops == &shmem_aops; }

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
		// a swap entry needs the swap areas, which do not exist
		spin_unlock(&info->lock);
		error = -EIO;
		goto failed;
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

// Swap entries never exist without swap areas: no file holds the one asked about.
int shmem_unuse(shmem_swp_t, page *)
{
	mutex_lock(&shmem_swaplist_mutex);
	int found = 0;
	mutex_unlock(&shmem_swaplist_mutex);
	return found;
}

int shmem_writepage(page *pg, writeback_control *wbc)
{
	BUG_ON(!PageLocked(pg));
	shmem_inode_info *info = SHMEM_I(pg->mapping->host);
	// Locked segments keep their pages; so does every file while no swap area exists, and
	// with none the page cannot leave memory at all.
	(void)((info->flags & VM_LOCKED) || !total_swap_pages);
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
	// Vector pages wholly past the new end go when truncating to the end; a hole keeps the
	// vector (its slots are empty without swap) so that next_index and the charge stay put.
	unsigned long vector_freed = punch ? 0 : shmem_truncate_vector(info, idx, limit);
	spin_unlock(&info->lock);

	if ((info->flags & SHMEM_PAGEIN) && inode->i_mapping->nrpages) {
		if (punch)
			unmap_mapping_range(inode->i_mapping, start, end - start + 1, 1);
		truncate_inode_pages_range(inode->i_mapping, start, end);
	}

	spin_lock(&info->lock);
	info->flags &= ~SHMEM_TRUNCATE;
	shmem_free_blocks(inode, (long)vector_freed);
	shmem_recalc_inode(inode, 0);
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
