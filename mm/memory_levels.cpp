// Page-table levels made on demand for the kernel's own tables and for middle directories,
// and the reports of corrupt upper-level entries. Apart from the fault core so that users of
// kernel mappings do not reach it.
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>

namespace {
// Until address spaces have their own page-table lock, one lock serialises the kernel's.
DEFINE_SPINLOCK(kernel_page_table_lock);

constexpr gfp_t PGTABLE_GFP = GFP_KERNEL | GFP_REPEAT;
// Middle directories are charged to the container.
constexpr gfp_t PMD_GFP = GFP_KERNEL | GFP_REPEAT | GFP_COLD | GFP_UBC;
static_assert(PMD_GFP == 0x1005d0);
}  // namespace

extern "C" {

int __pte_alloc_kernel(pmd_t *pmd, unsigned long)
{
	unsigned long table = get_zeroed_page(PGTABLE_GFP);
	if (!table)
		return -ENOMEM;
	spin_lock(&kernel_page_table_lock);
	if (pmd_none(*pmd)) {
		paravirt_alloc_pte(&init_mm, __pa(table) >> PAGE_SHIFT);
		set_pmd(pmd, __pmd(__pa(table) | _PAGE_TABLE));
		table = 0;
	}
	spin_unlock(&kernel_page_table_lock);
	if (table)
		free_page(table);
	return 0;
}

int __pmd_alloc(mm_struct *mm, pud_t *pud, unsigned long)
{
	unsigned long table = get_zeroed_page(PMD_GFP);
	if (!table)
		return -ENOMEM;
	spin_lock(&kernel_page_table_lock);
	if (pud_none(*pud)) {
		paravirt_alloc_pmd(mm, __pa(table) >> PAGE_SHIFT);
		set_pud(pud, pud_t{__pgd(__pa(table) | _PAGE_PRESENT)});
		// The processor caches the four top-level entries: reload them.
		write_cr3(read_cr3());
		table = 0;
	}
	spin_unlock(&kernel_page_table_lock);
	if (table)
		free_page(table);
	return 0;
}

void pgd_clear_bad(pgd_t *pgd)
{
	printk("%s:%d: bad pgd %p(%016Lx).\n", __FILE__, __LINE__, (void *)pgd, pgd->pgd);
	pgd->pgd = 0;
}

void pud_clear_bad(pud_t *pud)
{
	printk("%s:%d: bad pgd %p(%016Lx).\n", __FILE__, __LINE__, (void *)pud, pud->pgd.pgd);
	set_pud(pud, pud_t{__pgd(0)});
}

void pmd_clear_bad(pmd_t *pmd)
{
	printk("%s:%d: bad pmd %p(%016Lx).\n", __FILE__, __LINE__, (void *)pmd, pmd_val(*pmd));
	pmd_clear(pmd);
}

}
