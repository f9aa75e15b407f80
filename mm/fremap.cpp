// remap_file_pages: pages of a shared file mapping rearranged inside it. The region becomes
// nonlinear and each entry carries the file page it shows until the page is faulted in.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/file.h>
#include <quorv/errno.h>
#include <quorv/backing-dev.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pagemap.h>
#include <quorv/pte_map.h>
#include <quorv/rmap.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/writeback.h>

#include "mmap_internal.h"

namespace {
// Takes out whatever the entry maps: a page leaves the reverse map and the space's count.
void zap_pte(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	pte_t pte = *ptep;
	if (pte_present(pte)) {
		pte = ptep_clear_flush(vma, addr, ptep);
		if (page *pg = vm_normal_page(vma, addr, pte)) {
			if (pte_dirty(pte))
				set_page_dirty(pg);
			page_remove_rmap(pg);
			pb_remove_ref(pg, mm);
			put_page(pg);
			update_hiwater_rss(mm);
			__atomic_sub_fetch(&mm->_file_rss.counter, 1, __ATOMIC_RELAXED);
		}
	} else {
		// Nothing is ever swapped out: a file entry is all a non-present entry can be.
		pte_clear(mm, addr, ptep);
	}
	ub_unused_privvm_add(mm, vma, 1);
}

// Makes the entry of addr show file page pgoff (not yet present).
int install_file_pte(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned long pgoff)
{
	spinlock_t *ptl;
	pte_t *pte = get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	if (!pte_none(*pte))
		zap_pte(mm, vma, addr, pte);
	set_pte_at(mm, addr, pte, pgoff_to_pte(pgoff));
	// No TLB entry exists for a non-present entry: nothing to flush.
	pte_unmap_unlock(pte, ptl);
	return 0;
}

int populate_range(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned long size,
		   unsigned long pgoff)
{
	do {
		int err = install_file_pte(mm, vma, addr, pgoff);
		if (err)
			return err;
		size -= PAGE_SIZE;
		addr += PAGE_SIZE;
		pgoff++;
	} while (size);
	return 0;
}
}  // namespace

extern "C" {
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags)
{
	mm_struct *mm = current->mm;
	int err = -EINVAL;
	bool has_write_lock = false;

	if (prot)
		return err;
	start &= PAGE_MASK;
	size &= PAGE_MASK;
	if (start + size <= start)
		return err;
	// The file offset must not wrap either.
	if (pgoff + (size >> PAGE_SHIFT) < pgoff)
		return err;

	down_read(&mm->mmap_sem);
retry:
	{
		vm_area_struct *vma = find_vma(mm, start);
		address_space *mapping;
		// Only shared file regions whose file allows it; private data (a driver's) only when
		// the region is nonlinear already.
		if (!vma || !(vma->vm_flags & VM_SHARED))
			goto out;
		if (vma->vm_private_data && !(vma->vm_flags & VM_NONLINEAR))
			goto out;
		if (!(vma->vm_flags & VM_CAN_NONLINEAR))
			goto out;
		if (!(start >= vma->vm_start && start + size - 1 < vma->vm_end))
			goto out;
		if (!vma->vm_file)
			goto out;

		if (!(vma->vm_flags & VM_NONLINEAR)) {
			// The identity offset changes nothing.
			if (pgoff == vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT)) {
				err = 0;
				goto out;
			}
			if (!has_write_lock) {
				up_read(&mm->mmap_sem);
				down_write(&mm->mmap_sem);
				has_write_lock = true;
				goto retry;
			}
			mapping = vma->vm_file->f_mapping;
			// Dirty accounting needs linear regions: a new linear mapping replaces the range.
			if (mapping_cap_account_dirty(mapping)) {
				file *f = vma->vm_file;
				vma_get_file(f);
				unsigned long addr =
					mmap_region(f, start, size, flags & MAP_NONBLOCK, vma->vm_flags, pgoff);
				fput(f);
				if (addr & ~PAGE_MASK) {
					err = (int)addr;
				} else {
					BUG_ON(addr != start);
					err = 0;
				}
				goto out;
			}
			spin_lock(&mapping->i_mmap_lock);
			vma->vm_flags |= VM_NONLINEAR;
			vma_prio_tree_remove(vma, &mapping->i_mmap);
			list_add_tail(&vma->shared.vm_set.list, &mapping->i_mmap_nonlinear);
			spin_unlock(&mapping->i_mmap_lock);
		}

		if (vma->vm_flags & VM_LOCKED) {
			// The pages leaving the range are unlocked; the region stays locked.
			unsigned long saved_flags = vma->vm_flags;
			__munlock_vma_pages_range(vma, start, start + size, 0);
			vma->vm_flags = saved_flags;
		}

		mmu_notifier_invalidate_range_start(mm, start, start + size);
		err = populate_range(mm, vma, start, size, pgoff);
		mmu_notifier_invalidate_range_end(mm, start, start + size);
		if (!err && !(flags & MAP_NONBLOCK)) {
			if (vma->vm_flags & VM_LOCKED) {
				__mlock_vma_pages_range(vma, start, start + size);
			} else {
				if (has_write_lock) {
					downgrade_write(&mm->mmap_sem);
					has_write_lock = false;
				}
				make_pages_present(start, start + size);
			}
		}
	}
out:
	if (has_write_lock)
		up_write(&mm->mmap_sem);
	else
		up_read(&mm->mmap_sem);
	return err;
}
}
