// Looking up user pages for the kernel: one page behind an address, a range faulted in and
// pinned (get_user_pages), and debugger access to another task's memory.
#include <asm/io.h>
#include <asm/pgtable.h>
#include <asm/vdso.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/highmem.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>
#include <quorv/pte_map.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/writeback.h>

namespace {

// The page follow_page gives for a hole of a region without a fault operation when dumping.
page *no_page_table(vm_area_struct *vma, unsigned int flags)
{
	if ((flags & FOLL_DUMP) && (!vma->vm_ops || !vma->vm_ops->fault))
		return (page *)ERR_PTR(-EFAULT);
	return nullptr;
}

bool is_zero_pfn(unsigned long pfn) { return pfn == zero_pfn; }

// The gate page (the vDSO at its fixed address) has no region of the address space: its
// entry is read from the tables directly, the kernel's own above the user range. Answers
// the page count after it, or the count so far (-EFAULT when none) when it cannot be had.
int get_gate_page(task_struct *tsk, mm_struct *mm, unsigned long start, unsigned int gup_flags,
		  page **pages, vm_area_struct **vmas, int i)
{
	if (gup_flags & FOLL_WRITE)
		return i ? i : -EFAULT;
	pgd_t *pgd = start >= PAGE_OFFSET ? pgd_offset_k(start) : pgd_offset(mm, start);
	pmd_t *pmd = pmd_lookup(pgd, start);
	if (!pmd || pmd_none(*pmd))
		return i ? i : -EFAULT;
	pte_t *pte = pte_offset_map(pmd, start);
	if (pte_none(*pte)) {
		pte_unmap(pte);
		return i ? i : -EFAULT;
	}
	vm_area_struct *gate_vma = get_gate_vma(tsk);
	if (pages) {
		page *pg = vm_normal_page(gate_vma, start, *pte);
		if (!pg && !(gup_flags & FOLL_DUMP) && is_zero_pfn(pte_pfn(*pte)))
			pg = pte_page(*pte);
		if (!pg) {
			pte_unmap(pte);
			return i ? i : -EFAULT;
		}
		get_page(pg);
		pages[i] = pg;
	}
	pte_unmap(pte);
	if (vmas)
		vmas[i] = gate_vma;
	return i + 1;
}

}  // namespace

extern "C" {
page *follow_page(vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	mm_struct *mm = vma->vm_mm;
	pmd_t *pmd = pmd_lookup(pgd_offset(mm, address), address);
	if (pmd && pmd_huge(*pmd)) {
		page *pg = follow_huge_pmd(mm, address, pmd, flags & FOLL_WRITE);
		if (flags & FOLL_GET)
			get_page(pg);
		return pg;
	}
	if (!pmd || pmd_none(*pmd) || unlikely(pmd_bad(*pmd)))
		return no_page_table(vma, flags);

	spinlock_t *ptl;
	pte_t *ptep = pte_offset_map_lock(mm, pmd, address, &ptl);
	pte_t pte = *ptep;
	page *pg = nullptr;
	if (!pte_present(pte)) {
		pte_unmap_unlock(ptep, ptl);
		// An empty entry is a hole like a missing table; anything else is faulted in.
		return pte_none(pte) ? no_page_table(vma, flags) : nullptr;
	}
	if ((flags & FOLL_WRITE) && !pte_write(pte))
		goto unlock;
	pg = vm_normal_page(vma, address, pte);
	if (unlikely(!pg)) {
		if ((flags & FOLL_DUMP) || !is_zero_pfn(pte_pfn(pte))) {
			pg = (page *)ERR_PTR(-EFAULT);
			goto unlock;
		}
		pg = pte_page(pte);
	}
	if (flags & FOLL_GET)
		get_page(pg);
	if (flags & FOLL_TOUCH) {
		if ((flags & FOLL_WRITE) && !pte_dirty(pte) && !PageDirty(pg))
			set_page_dirty(pg);
		mark_page_accessed(pg);
	}
unlock:
	pte_unmap_unlock(ptep, ptl);
	return pg;
}

int __get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages,
		     unsigned int gup_flags, page **pages, vm_area_struct **vmas)
{
	if (nr_pages <= 0)
		return 0;
	// One of these flags must be set on the region: the VM_MAY* ones suffice when forced.
	unsigned long vm_flags = (gup_flags & FOLL_WRITE) ? (VM_WRITE | VM_MAYWRITE) : (VM_READ | VM_MAYREAD);
	vm_flags &= (gup_flags & FOLL_FORCE) ? (VM_MAYREAD | VM_MAYWRITE) : (VM_READ | VM_WRITE);

	int i = 0;
	do {
		vm_area_struct *vma = find_extend_vma(mm, start);
		if (!vma && in_gate_area(tsk, start)) {
			int got = get_gate_page(tsk, mm, start, gup_flags, pages, vmas, i);
			if (got <= i)
				return got;
			i = got;
			start += PAGE_SIZE;
			nr_pages--;
			continue;
		}
		if (!vma || (vma->vm_flags & (VM_IO | VM_PFNMAP)) || !(vm_flags & vma->vm_flags))
			return i ? i : -EFAULT;
		if (vma->vm_flags & VM_HUGETLB) {
			i = follow_hugetlb_page(mm, vma, pages, vmas, &start, &nr_pages, i, gup_flags);
			continue;
		}

		unsigned int foll_flags = gup_flags;
		do {
			// A task being killed stops pinning its memory.
			if (unlikely(fatal_signal_pending(current)))
				return i ? i : -ERESTARTSYS;
			cond_resched();
			page *pg;
			while (!(pg = follow_page(vma, start, foll_flags))) {
				int ret = handle_mm_fault(mm, vma, start, (foll_flags & FOLL_WRITE) ? FAULT_FLAG_WRITE : 0);
				if (ret & VM_FAULT_ERROR) {
					if (ret & VM_FAULT_OOM)
						return i ? i : -ENOMEM;
					if (ret & (VM_FAULT_HWPOISON | VM_FAULT_SIGBUS))
						return i ? i : -EFAULT;
					BUG();
				}
				if (tsk) {
					if (ret & VM_FAULT_MAJOR)
						tsk->maj_flt++;
					else
						tsk->min_flt++;
				}
				// A forced write into a read-only private region got its private copy:
				// looking for a writable entry again would loop for ever.
				if ((ret & VM_FAULT_WRITE) && !(vma->vm_flags & VM_WRITE))
					foll_flags &= ~FOLL_WRITE;
				cond_resched();
			}
			if (IS_ERR(pg))
				return i ? i : (int)PTR_ERR(pg);
			if (pages)
				pages[i] = pg;
			if (vmas)
				vmas[i] = vma;
			i++;
			start += PAGE_SIZE;
			nr_pages--;
		} while (nr_pages && start < vma->vm_end);
	} while (nr_pages);
	return i;
}

int get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write, int force,
		   page **pages, vm_area_struct **vmas)
{
	unsigned int flags = FOLL_TOUCH;
	if (pages)
		flags |= FOLL_GET;
	if (write)
		flags |= FOLL_WRITE;
	if (force)
		flags |= FOLL_FORCE;
	return __get_user_pages(tsk, mm, start, nr_pages, flags, pages, vmas);
}

page *get_dump_page(unsigned long addr)
{
	vm_area_struct *vma;
	page *pg;
	if (__get_user_pages(current, current->mm, addr, 1, FOLL_FORCE | FOLL_DUMP | FOLL_GET, &pg, &vma) < 1)
		return nullptr;
	return pg;
}

int make_pages_present(unsigned long addr, unsigned long end)
{
	vm_area_struct *vma = find_vma(current->mm, addr);
	if (!vma)
		return -ENOMEM;
	int write = (vma->vm_flags & VM_WRITE) != 0;
	BUG_ON(addr >= end);
	BUG_ON(end > vma->vm_end);
	int len = (int)(((end + PAGE_SIZE - 1) & PAGE_MASK) - addr) >> PAGE_SHIFT;
	int ret = get_user_pages(current, current->mm, addr, len, write, 0, nullptr, nullptr);
	if (ret < 0)
		return ret;
	return ret == len ? 0 : -EFAULT;
}

int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, int write)
{
	mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	char *p = (char *)buf;
	down_read(&mm->mmap_sem);
	while (len) {
		page *pg;
		vm_area_struct *vma;
		int bytes, ret;
		int offset = addr & (PAGE_SIZE - 1);
		ret = get_user_pages(tsk, mm, addr, 1, write, 1, &pg, &vma);
		if (ret <= 0) {
			// A mapping without page descriptors may still be reached through its owner.
			vma = find_vma(mm, addr);
			if (!vma || vma->vm_start > addr || !vma->vm_ops || !vma->vm_ops->access)
				break;
			ret = vma->vm_ops->access(vma, addr, p, len, write);
			if (ret <= 0)
				break;
			bytes = ret;
		} else {
			bytes = len;
			if (bytes > (int)PAGE_SIZE - offset)
				bytes = PAGE_SIZE - offset;
			char *maddr = (char *)kmap(pg);
			if (write) {
				memcpy(maddr + offset, p, bytes);
				set_page_dirty_lock(pg);
			} else {
				memcpy(p, maddr + offset, bytes);
			}
			kunmap(pg);
			put_page(pg);
		}
		len -= bytes;
		p += bytes;
		addr += bytes;
	}
	up_read(&mm->mmap_sem);
	mmput(mm);
	return (int)(p - (char *)buf);
}

int follow_pte(mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp)
{
	pmd_t *pmd = pmd_lookup(pgd_offset(mm, address), address);
	if (!pmd || pmd_none(*pmd) || pmd_large(*pmd) || unlikely(pmd_bad(*pmd)))
		return -EINVAL;
	pte_t *ptep = pte_offset_map_lock(mm, pmd, address, ptlp);
	if (!pte_present(*ptep)) {
		pte_unmap_unlock(ptep, *ptlp);
		return -EINVAL;
	}
	*ptepp = ptep;
	return 0;
}

int follow_pfn(vm_area_struct *vma, unsigned long address, unsigned long *pfn)
{
	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	pte_t *ptep;
	spinlock_t *ptl;
	int ret = follow_pte(vma->vm_mm, address, &ptep, &ptl);
	if (ret)
		return ret;
	*pfn = pte_pfn(*ptep);
	pte_unmap_unlock(ptep, ptl);
	return 0;
}

int follow_phys(vm_area_struct *vma, unsigned long address, unsigned int flags, unsigned long *prot, u64 *phys)
{
	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	pte_t *ptep;
	spinlock_t *ptl;
	if (follow_pte(vma->vm_mm, address, &ptep, &ptl))
		return -EINVAL;
	pte_t pte = *ptep;
	int ret = -EINVAL;
	if (!((flags & FOLL_WRITE) && !pte_write(pte))) {
		*prot = (unsigned long)(pte.pte & 0xfff);
		*phys = pte.pte & 0x00000ffffffff000ULL;
		ret = 0;
	}
	pte_unmap_unlock(ptep, ptl);
	return ret;
}

int generic_access_phys(vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	unsigned long prot = 0;
	u64 phys_addr = 0;
	if (follow_phys(vma, addr, write ? FOLL_WRITE : 0, &prot, &phys_addr))
		return -EINVAL;
	int offset = addr & (PAGE_SIZE - 1);
	// Never past the page the entry maps.
	if (len > (int)PAGE_SIZE - offset)
		len = PAGE_SIZE - offset;
	void *maddr = ioremap_prot((resource_size_t)phys_addr, PAGE_SIZE, prot);
	if (!maddr)
		return -EINVAL;
	if (write)
		memcpy((char *)maddr + offset, buf, len);
	else
		memcpy(buf, (char *)maddr + offset, len);
	iounmap(maddr);
	return len;
}
}
