// The page-table side of huge pages: a huge page is one middle-level entry with the large-page
// bit, and huge mappings are placed at huge-page-aligned addresses.
#include <asm/pgtable.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/dcache.h>
#include <quorv/fs.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/sched.h>

namespace {

constexpr unsigned long huge_floor = 0x40000000UL;  // where bottom-up searches start

// Bottom-up: from the cached free area (or 1 GB), each candidate aligned to the huge size.
unsigned long huge_area_bottomup(unsigned long len, unsigned long huge_mask)
{
	mm_struct *mm = current->mm;
	unsigned long start_addr;
	if (len > mm->cached_hole_size) {
		start_addr = mm->free_area_cache;
	} else {
		start_addr = huge_floor;
		mm->cached_hole_size = 0;
	}
full_search:
	unsigned long addr = (start_addr + ~huge_mask) & huge_mask;
	for (vm_area_struct *vma = find_vma(mm, addr);; vma = vma->vm_next) {
		if (TASK_SIZE - len < addr) {
			// Start a new search once, in case a hole opened below.
			if (start_addr != huge_floor) {
				start_addr = huge_floor;
				mm->cached_hole_size = 0;
				goto full_search;
			}
			return (unsigned long)-ENOMEM;
		}
		if (!vma || addr + len <= vma->vm_start) {
			mm->free_area_cache = addr + len;
			return addr;
		}
		if (addr + mm->cached_hole_size < vma->vm_start)
			mm->cached_hole_size = vma->vm_start - addr;
		addr = (vma->vm_end + ~huge_mask) & huge_mask;
	}
}

// Top-down: below the cached position (not above the mmap base), aligned down below each vma.
unsigned long huge_area_topdown(unsigned long len, unsigned long huge_mask)
{
	mm_struct *mm = current->mm;
	unsigned long base = mm->mmap_base;
	unsigned long largest_hole = mm->cached_hole_size;
	bool first_time = true;

	if (len <= largest_hole) {
		largest_hole = 0;
		mm->free_area_cache = base;
	}
try_again:
	unsigned long addr = mm->free_area_cache;
	if (addr > base)
		addr = base;
	if (addr >= len) {
		addr = (addr - len) & huge_mask;
		for (;;) {
			vm_area_struct *vma = find_vma(mm, addr);
			if (!vma || addr + len <= vma->vm_start) {
				mm->free_area_cache = addr;
				mm->cached_hole_size = largest_hole;
				return addr;
			}
			if (largest_hole < vma->vm_start - addr)
				largest_hole = vma->vm_start - addr;
			if (vma->vm_start < len)
				break;
			addr = (vma->vm_start - len) & huge_mask;
		}
	}
	if (first_time) {
		mm->free_area_cache = base;
		largest_hole = 0;
		first_time = false;
		goto try_again;
	}
	// Nothing below the base: search upwards, then restore the top-down cache.
	mm->free_area_cache = TASK_UNMAPPED_BASE;
	mm->cached_hole_size = ~0UL;
	addr = huge_area_bottomup(len, huge_mask);
	mm->free_area_cache = base;
	mm->cached_hole_size = ~0UL;
	return addr;
}

}  // namespace

extern "C" {

pte_t *huge_pte_alloc(mm_struct *mm, unsigned long addr, unsigned long sz)
{
	if (sz != HPAGE_SIZE)
		return nullptr;
	pud_t *pud = pud_alloc(mm, pgd_offset(mm, addr), addr);
	if (!pud)
		return nullptr;
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	BUG_ON(pmd && !pmd_none(*pmd) && !pmd_huge(*pmd));
	return reinterpret_cast<pte_t *>(pmd);
}

pte_t *huge_pte_offset(mm_struct *mm, unsigned long addr)
{
	pud_t *pud = pud_offset(pgd_offset(mm, addr), addr);
	if (pud_none(*pud))
		return nullptr;
	return reinterpret_cast<pte_t *>(pmd_offset(pud, addr));
}

// Middle-level tables are never shared between processes here: nothing to unshare.
int huge_pmd_unshare(mm_struct *, unsigned long *, pte_t *) { return 0; }

int pmd_huge(pmd_t pmd) { return (pmd.pmd & _PAGE_PSE) != 0; }

int pud_huge(pud_t) { return 0; }

page *follow_huge_pmd(mm_struct *, unsigned long address, pmd_t *pmd, int)
{
	page *pg = pte_page(*reinterpret_cast<pte_t *>(pmd));
	return pg + ((address & (HPAGE_SIZE - 1)) >> PAGE_SHIFT);
}

unsigned long hugetlb_get_unmapped_area(file *f, unsigned long addr, unsigned long len,
					unsigned long, unsigned long flags)
{
	hstate *h = hstate_inode(f->f_path.dentry->d_inode);
	unsigned long huge_mask = h->mask;
	mm_struct *mm = current->mm;
	if (len & ~huge_mask)
		return (unsigned long)-EINVAL;
	if (len > TASK_SIZE)
		return (unsigned long)-ENOMEM;
	if (flags & MAP_FIXED) {
		if (addr & ~huge_mask)
			return (unsigned long)-EINVAL;
		return addr;
	}
	if (addr) {
		addr = (addr + ~huge_mask) & huge_mask;
		vm_area_struct *vma = find_vma(mm, addr);
		if (TASK_SIZE - len >= addr && (!vma || addr + len <= vma->vm_start))
			return addr;
	}
	if (mm->get_unmapped_area == arch_get_unmapped_area)
		return huge_area_bottomup(len, huge_mask);
	return huge_area_topdown(len, huge_mask);
}

}  // extern "C"
