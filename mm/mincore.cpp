// mincore: which pages of a range are resident, one byte per page.
#include <asm/pgtable.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/pte_map.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/swap.h>
#include <quorv/swapops.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {
// Pages of a range without a page table: a file asks its page cache, anonymous memory is not
// resident.
void mincore_unmapped_range(vm_area_struct *vma, unsigned long addr, unsigned long end, unsigned char *vec)
{
	unsigned long nr = (end - addr) >> PAGE_SHIFT;
	if (vma->vm_file) {
		unsigned long pgoff = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
		for (unsigned long i = 0; i < nr; i++)
			vec[i] = mincore_page(vma->vm_file->f_mapping, pgoff + i);
	} else {
		for (unsigned long i = 0; i < nr; i++)
			vec[i] = 0;
	}
}

void mincore_pte_range(vm_area_struct *vma, pmd_t *pmd, unsigned long addr, unsigned long end, unsigned char *vec)
{
	spinlock_t *ptl;
	pte_t *start = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	pte_t *ptep = start;
	for (; addr != end; ptep++, addr += PAGE_SIZE, vec++) {
		pte_t pte = *ptep;
		if (pte_none(pte)) {
			mincore_unmapped_range(vma, addr, addr + PAGE_SIZE, vec);
		} else if (pte_present(pte)) {
			*vec = 1;
		} else if (pte_file(pte)) {
			*vec = vma->vm_file ? mincore_page(vma->vm_file->f_mapping, pte_to_pgoff(pte)) : 0;
		} else {
			// Swapped out: resident while the swap cache still holds it.
			*vec = mincore_page(&swapper_space, pte_to_swp_entry(pte).val);
		}
	}
	pte_unmap_unlock(start, ptl);
}

// A huge-page region: every page of a populated huge entry is resident. The pages done.
unsigned long mincore_huge_range(vm_area_struct *vma, unsigned long addr, unsigned long pages, unsigned char *vec)
{
	hstate *h = hstate_vma(vma);
	unsigned long nr = (vma->vm_end - addr) >> PAGE_SHIFT;
	if (nr > pages)
		nr = pages;
	for (unsigned long i = 0; i < nr;) {
		pte_t *ptep = huge_pte_offset(vma->vm_mm, addr & h->mask);
		unsigned char present = ptep && !pte_none(*ptep);
		do {
			vec[i++] = present;
			addr += PAGE_SIZE;
		} while (i < nr && (addr & ~h->mask));
	}
	return nr;
}

// One round: the bytes of at most pages pages from addr, stopping at the end of the region
// and of the page table. The number of pages done, or -ENOMEM for an unmapped address.
long do_mincore(unsigned long addr, unsigned long pages, unsigned char *vec)
{
	mm_struct *mm = current->mm;
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || addr < vma->vm_start)
		return -ENOMEM;
	// A huge entry is no page-table pointer: the walk below would take it for a bad one.
	if (vma->vm_flags & VM_HUGETLB)
		return (long)mincore_huge_range(vma, addr, pages, vec);
	unsigned long end = vma->vm_end;
	if (pages < ((end - addr) >> PAGE_SHIFT))
		end = addr + (pages << PAGE_SHIFT);
	end = pmd_addr_end(addr, end);

	pmd_t *pmd = pmd_lookup(pgd_offset(mm, addr), addr);
	if (!pmd || pmd_none_or_clear_bad(pmd))
		mincore_unmapped_range(vma, addr, end, vec);
	else
		mincore_pte_range(vma, pmd, addr, end, vec);
	return (long)((end - addr) >> PAGE_SHIFT);
}
}  // namespace

extern "C" {
unsigned char mincore_page(address_space *mapping, unsigned long pgoff)
{
	unsigned char present = 0;
	page *pg = find_get_page(mapping, pgoff);
	if (pg) {
		present = PageUptodate(pg) ? 1 : 0;
		put_page(pg);
	}
	return present;
}

long sys_mincore(unsigned long start, size_t len, unsigned char __user *vec)
{
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (len > TASK_SIZE || start > TASK_SIZE - len)
		return -ENOMEM;
	unsigned long pages = len >> PAGE_SHIFT;
	pages += (len & ~PAGE_MASK) != 0;
	if (!access_ok(VERIFY_WRITE, vec, pages))
		return -EFAULT;
	unsigned char *tmp = (unsigned char *)__get_free_page(GFP_USER);
	if (!tmp)
		return -EAGAIN;

	long retval = 0;
	mm_struct *mm = current->mm;
	while (pages) {
		down_read(&mm->mmap_sem);
		long done = do_mincore(start, pages < PAGE_SIZE ? pages : PAGE_SIZE, tmp);
		up_read(&mm->mmap_sem);
		if (done <= 0) {
			retval = done;
			break;
		}
		if (copy_to_user(vec, tmp, (unsigned long)done)) {
			retval = -EFAULT;
			break;
		}
		pages -= (unsigned long)done;
		vec += done;
		start += (unsigned long)done << PAGE_SHIFT;
	}
	free_page((unsigned long)tmp);
	return retval;
}
}
