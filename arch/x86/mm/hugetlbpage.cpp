// The page-table side of huge pages: a huge page is one middle-level entry with the large-page
// bit, shared mappings of one file may share their middle-level tables, and huge mappings are
// placed at huge-page-aligned addresses.
#include <asm/pgalloc.h>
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

// The address in svma of the file page idx when svma could lend vma its middle-level table
// for addr (the same slot in the table, the same flags but for locking, the whole 1 GB
// range mapped), else 0.
unsigned long page_table_shareable(vm_area_struct *svma, vm_area_struct *vma, unsigned long addr, pgoff_t idx)
{
	unsigned long saddr = ((idx - svma->vm_pgoff) << PAGE_SHIFT) + svma->vm_start;
	unsigned long sbase = saddr & PGDIR_MASK;
	unsigned long s_end = sbase + PGDIR_SIZE;
	if (pmd_index(addr) != pmd_index(saddr) || (vma->vm_flags & ~VM_LOCKED) != (svma->vm_flags & ~VM_LOCKED) ||
	    sbase < svma->vm_start || svma->vm_end < s_end)
		return 0;
	return saddr;
}

// A shared mapping that covers the whole 1 GB range of addr.
bool vma_shareable(vm_area_struct *vma, unsigned long addr)
{
	unsigned long base = addr & PGDIR_MASK;
	return (vma->vm_flags & VM_MAYSHARE) && vma->vm_start <= base && base + PGDIR_SIZE <= vma->vm_end;
}

// Installs in the empty top-level entry pud the middle-level table of another mapping of the
// same file at the same file offset, when one qualifies; each sharer holds a reference on
// the table's page.
void huge_pmd_share(mm_struct *mm, unsigned long addr, pud_t *pud)
{
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || !vma->vm_file || !vma_shareable(vma, addr))
		return;
	address_space *mapping = vma->vm_file->f_mapping;
	pgoff_t idx = ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	prio_tree_iter iter;
	vm_area_struct *svma;
	pte_t *spte = nullptr;

	spin_lock(&mapping->i_mmap_lock);
	vma_prio_tree_foreach(svma, &iter, &mapping->i_mmap, idx, idx) {
		if (svma == vma)
			continue;
		unsigned long saddr = page_table_shareable(svma, vma, addr, idx);
		if (saddr) {
			spte = huge_pte_offset(svma->vm_mm, saddr);
			if (spte) {
				get_page(virt_to_page(spte));
				break;
			}
		}
	}
	if (spte) {
		spin_lock(&mm->page_table_lock);
		if (pud_none(*pud))
			pud_populate(mm, pud, (pmd_t *)((unsigned long)spte & PAGE_MASK));
		else
			put_page(virt_to_page(spte));
		spin_unlock(&mm->page_table_lock);
	}
	spin_unlock(&mapping->i_mmap_lock);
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
	if (pud_none(*pud))
		huge_pmd_share(mm, addr, pud);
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

// A middle-level table whose page has more than the one reference of its own address space is
// shared: this address space lets go of it, and *addr moves to the last huge page of its
// 1 GB range (the caller's loop steps past the range). 1 when unshared, else 0.
int huge_pmd_unshare(mm_struct *mm, unsigned long *addr, pte_t *ptep)
{
	pud_t *pud = pud_offset(pgd_offset(mm, *addr), *addr);
	page *table = virt_to_page(ptep);
	BUG_ON(page_count(table) == 0);
	if (page_count(table) == 1)
		return 0;
	set_pud(pud, pud_t{__pgd(0)});
	put_page(table);
	*addr = ALIGN(*addr, HPAGE_SIZE * PTRS_PER_PTE) - HPAGE_SIZE;
	return 1;
}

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
