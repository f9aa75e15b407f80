// The kernel's own page tables at start of day: the domain builder's kernel middle directory is
// copied, low memory is mapped straight through it up to the domain's size, and the kernel's
// page directory takes over from the builder's (which goes back to being ordinary memory).
#include <asm/e820.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/setup.h>
#include <asm/suspend.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>
#include <quorv/kernel.h>
#include <quorv/string.h>
#include <quorv/xen/xen.h>

#define LEVEL1_IDENT_PAGES 4

extern "C" {
// Table pages the kernel owns from the start: its middle directory, and the PTE pages that map
// low memory where the builder left no mapping.
__attribute__((aligned(PAGE_SIZE))) pmd_t level2_kernel_pgt[PTRS_PER_PMD];
__attribute__((aligned(PAGE_SIZE))) pte_t level1_ident_pgt[LEVEL1_IDENT_PAGES * PTRS_PER_PTE];
}

namespace {

// The kernel address of the table a (machine) entry points at.
void *table_of(u64 entry) { return __va(mfn_to_pfn((unsigned long)((entry & XEN_PTE_MFN_MASK) >> PAGE_SHIFT)) << PAGE_SHIFT); }

void map_identity_early(pmd_t *pmd, unsigned long max_pfn)
{
	unsigned int ident_pages = 0;
	unsigned long pfn = 0;
	for (unsigned int i = 0; i < PTRS_PER_PMD && pfn < max_pfn; i++) {
		pte_t *ptes;
		if (pmd[i].pmd & _PAGE_PRESENT) {
			ptes = (pte_t *)table_of(pmd[i].pmd);
		} else {
			if (ident_pages == LEVEL1_IDENT_PAGES)
				break;
			ptes = &level1_ident_pgt[ident_pages++ * PTRS_PER_PTE];
			pmd[i].pmd = xen_make_pmd(__pa(ptes) | _PAGE_TABLE);
		}
		for (unsigned int j = 0; j < PTRS_PER_PTE; j++, pfn++) {
			if (pfn > max_pfn_mapped)
				max_pfn_mapped = pfn;
			if (!ptes[j].pte)
				ptes[j].pte = xen_make_pte(((u64)pfn << PAGE_SHIFT) | 0x163);
		}
	}
	for (unsigned int p = 0; p < ident_pages; p++)
		set_page_prot(&level1_ident_pgt[p * PTRS_PER_PTE], XEN_PAGE_KERNEL_RO);
	set_page_prot(pmd, XEN_PAGE_KERNEL_RO);
}

}  // namespace

extern "C" pgd_t *xen_setup_kernel_pagetable(pgd_t *pgd, unsigned long max_pfn)
{
	unsigned long pt_end = __pa(xen_start_info->pt_base) + xen_start_info->nr_pt_frames * PAGE_SIZE;
	max_pfn_mapped = PFN_DOWN(pt_end + 512 * 1024);

	memcpy(level2_kernel_pgt, table_of(pgd[KERNEL_PGD_BOUNDARY].pgd), PAGE_SIZE);
	map_identity_early(level2_kernel_pgt, max_pfn);

	memcpy(swapper_pg_dir, pgd, sizeof(pgd_t) * PTRS_PER_PGD);
	pv_mmu_ops.set_pud((pud_t *)&swapper_pg_dir[KERNEL_PGD_BOUNDARY],
			   xen_make_pgd(__pa(level2_kernel_pgt) | _PAGE_PRESENT));

	set_page_prot(level2_kernel_pgt, XEN_PAGE_KERNEL_RO);
	set_page_prot(swapper_pg_dir, XEN_PAGE_KERNEL_RO);
	set_page_prot(empty_zero_page, XEN_PAGE_KERNEL_RO);

	pin_pagetable_pfn(MMUEXT_UNPIN_TABLE, PFN_DOWN(__pa(pgd)));
	xen_write_cr3(__pa(swapper_pg_dir));
	pin_pagetable_pfn(MMUEXT_PIN_L3_TABLE, PFN_DOWN(__pa(swapper_pg_dir)));

	reserve_early(__pa(xen_start_info->pt_base), pt_end, "XEN PAGETABLES");
	return swapper_pg_dir;
}
