// User page tables (PAE): the directory of an address space with its preallocated middle
// directories, page-table pages, their release through the TLB gather, and the entry helpers
// that test and change accessed and dirty state.
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/pte_map.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/vmstat.h>

extern "C" {
gfp_t __userpte_alloc_gfp = __USERPTE_ALLOC_GFP_DEFAULT;
}

namespace {

constexpr int PREALLOCATED_PMDS_MAX = PTRS_PER_PGD;

// With the kernel middle directory shared (native), only the three user entries get their own.
int preallocated_pmds() { return pv_info.shared_kernel_pmd ? KERNEL_PGD_BOUNDARY : PTRS_PER_PGD; }

void pgd_list_add(pgd_t *pgd) { list_add(&virt_to_page(pgd)->lru, &pgd_list); }
void pgd_list_del(pgd_t *pgd) { list_del(&virt_to_page(pgd)->lru); }

// With pgd_lock held: the kernel's part of the directory.
void pgd_ctor(pgd_t *pgd)
{
	if (pv_info.shared_kernel_pmd) {
		pgd[KERNEL_PGD_BOUNDARY] = swapper_pg_dir[KERNEL_PGD_BOUNDARY];
		paravirt_alloc_pmd_clone(__pa(pgd) >> PAGE_SHIFT, __pa(swapper_pg_dir) >> PAGE_SHIFT,
					 KERNEL_PGD_BOUNDARY, PTRS_PER_PGD - KERNEL_PGD_BOUNDARY);
	} else {
		pgd_list_add(pgd);
	}
}

void free_pmds(pmd_t **pmds, int n)
{
	for (int i = 0; i < n; i++)
		if (pmds[i])
			free_page((unsigned long)pmds[i]);
}

int preallocate_pmds(pmd_t **pmds, int n)
{
	bool failed = false;
	for (int i = 0; i < n; i++) {
		pmds[i] = (pmd_t *)__get_free_page(PGALLOC_GFP);
		if (!pmds[i])
			failed = true;
	}
	if (failed) {
		free_pmds(pmds, n);
		return -ENOMEM;
	}
	return 0;
}

void pgd_prepopulate_pmd(mm_struct *mm, pgd_t *pgd, pmd_t **pmds, int n)
{
	for (int i = 0; i < n; i++) {
		pmd_t *pmd = pmds[i];
		if (i >= KERNEL_PGD_BOUNDARY)
			memcpy(pmd, (pmd_t *)__va(pgd_page_paddr(swapper_pg_dir[i])), PTRS_PER_PMD * sizeof(pmd_t));
		pud_populate(mm, (pud_t *)&pgd[i], pmd);
	}
}

void pgd_mop_up_pmds(mm_struct *mm, pgd_t *pgd, int n)
{
	for (int i = 0; i < n; i++) {
		pgd_t entry = pgd[i];
		if (!pgd_present(entry))
			continue;
		pgd[i] = pgd_t{0};
		paravirt_release_pmd(pgd_page_paddr(entry) >> PAGE_SHIFT);
		free_page((unsigned long)__va(pgd_page_paddr(entry)));
	}
}

void pgtable_page_ctor(page *pte)
{
	pte_lock_init(pte);
	inc_zone_page_state(pte, NR_PAGETABLE);
}

void pgtable_page_dtor(page *pte)
{
	pte_lock_deinit(pte);
	set_page_private(pte, 0);
	dec_zone_page_state(pte, NR_PAGETABLE);
}

// "userpte=nohigh": user page tables from low memory only.
int setup_userpte(char *arg)
{
	if (!arg || strcmp(arg, "nohigh"))
		return -EINVAL;
	__userpte_alloc_gfp &= ~GFP_HIGHMEM;
	return 0;
}
early_param("userpte", setup_userpte);

}  // namespace

extern "C" {
pgd_t *pgd_alloc(mm_struct *mm)
{
	pmd_t *pmds[PREALLOCATED_PMDS_MAX] = {};
	int n = preallocated_pmds();
	pgd_t *pgd = (pgd_t *)__get_free_page(PGALLOC_GFP);
	if (!pgd)
		return nullptr;
	mm->pgd = pgd;
	if (preallocate_pmds(pmds, n))
		goto out_free_pgd;
	if (paravirt_pgd_alloc(mm) != 0)
		goto out_free_pmds;

	unsigned long flags;
	spin_lock_irqsave(&pgd_lock, flags);
	pgd_ctor(pgd);
	pgd_prepopulate_pmd(mm, pgd, pmds, n);
	spin_unlock_irqrestore(&pgd_lock, flags);
	return pgd;

out_free_pmds:
	free_pmds(pmds, n);
out_free_pgd:
	free_page((unsigned long)pgd);
	return nullptr;
}

void pgd_free(mm_struct *mm, pgd_t *pgd)
{
	pgd_mop_up_pmds(mm, pgd, preallocated_pmds());
	if (!pv_info.shared_kernel_pmd) {
		unsigned long flags;
		spin_lock_irqsave(&pgd_lock, flags);
		pgd_list_del(pgd);
		spin_unlock_irqrestore(&pgd_lock, flags);
	}
	paravirt_pgd_free(mm, pgd);
	free_page((unsigned long)pgd);
}

void pud_populate(mm_struct *mm, pud_t *pud, pmd_t *pmd)
{
	paravirt_alloc_pmd(mm, __pa(pmd) >> PAGE_SHIFT);
	set_pud(pud, pud_t{__pgd(__pa(pmd) | _PAGE_PRESENT)});
	// The processor caches the four top-level entries of the loaded directory.
	if (mm == __get_cpu_var(cpu_tlbstate).active_mm)
		write_cr3(read_cr3());
}

pte_t *pte_alloc_one_kernel(mm_struct *, unsigned long)
{
	return (pte_t *)__get_free_page(PGALLOC_KERNEL_GFP);
}

page *pte_alloc_one(mm_struct *, unsigned long)
{
	page *pte = alloc_pages(__userpte_alloc_gfp, 0);
	if (pte)
		pgtable_page_ctor(pte);
	return pte;
}

void pte_free_kernel(mm_struct *, pte_t *pte) { free_page((unsigned long)pte); }

void pte_free(mm_struct *, page *pte)
{
	pgtable_page_dtor(pte);
	__free_page(pte);
}

void pmd_populate(mm_struct *mm, pmd_t *pmd, page *pte)
{
	unsigned long pfn = page_to_pfn(pte);
	paravirt_alloc_pte(mm, pfn);
	set_pmd(pmd, __pmd(((pmdval_t)pfn << PAGE_SHIFT) | _PAGE_TABLE));
}

void pmd_populate_kernel(mm_struct *mm, pmd_t *pmd, pte_t *pte)
{
	paravirt_alloc_pte(mm, __pa(pte) >> PAGE_SHIFT);
	set_pmd(pmd, __pmd(__pa(pte) | _PAGE_TABLE));
}

void ___pte_free_tlb(mmu_gather *tlb, page *pte)
{
	pgtable_page_dtor(pte);
	paravirt_release_pte(page_to_pfn(pte));
	tlb_remove_page(tlb, pte);
}

void ___pmd_free_tlb(mmu_gather *tlb, pmd_t *pmd)
{
	paravirt_release_pmd(__pa(pmd) >> PAGE_SHIFT);
	tlb_remove_page(tlb, virt_to_page(pmd));
}

int ptep_test_and_clear_young(vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	if (!pte_young(*ptep))
		return 0;
	unsigned long old = __atomic_fetch_and(&ptep->pte_low, ~(unsigned long)_PAGE_ACCESSED, __ATOMIC_SEQ_CST);
	if (!(old & _PAGE_ACCESSED))
		return 0;
	pte_update(vma->vm_mm, addr, ptep);
	return 1;
}

int ptep_clear_flush_young(vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	int young = ptep_test_and_clear_young(vma, addr, ptep);
	if (young)
		flush_tlb_page(vma, addr);
	return young;
}

int ptep_set_access_flags(vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t entry, int dirty)
{
	int changed = !pte_same(*ptep, entry);
	if (changed && dirty) {
		*ptep = entry;
		pte_update_defer(vma->vm_mm, addr, ptep);
		flush_tlb_page(vma, addr);
	}
	return changed;
}

pte_t ptep_clear_flush(vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	pte_t pte = ptep_get_and_clear(vma->vm_mm, addr, ptep);
	flush_tlb_page(vma, addr);
	return pte;
}
}
