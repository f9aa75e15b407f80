// Hibernation's architecture half: the kernel's no-save data, and the temporary page tables the
// last step of a restore runs on. They map low memory at the kernel's address from safe pages
// only, so that copying the image over memory cannot pull them from under it.
#include <asm/cpufeature.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/suspend.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/suspend.h>

extern "C" {

pgd_t *resume_pg_dir;

bool pfn_is_nosave(unsigned long pfn)
{
	unsigned long begin = __pa(__nosave_begin) >> PAGE_SHIFT;
	unsigned long end = PAGE_ALIGN(__pa(__nosave_end)) >> PAGE_SHIFT;
	return pfn >= begin && pfn < end;
}

static void *table_at(u64 entry) { return __va((unsigned long)entry & PAGE_MASK); }

static pmd_t *resume_one_md_table_init(pgd_t *pgd)
{
	pmd_t *table = static_cast<pmd_t *>(get_safe_page(GFP_ATOMIC));
	if (!table)
		return nullptr;
	pgd->pgd = __pa(table) | _PAGE_PRESENT;
	BUG_ON(table != table_at(pgd->pgd));
	return table;
}

static pte_t *resume_one_page_table_init(pmd_t *pmd)
{
	if (pmd->pmd & _PAGE_PRESENT)
		return static_cast<pte_t *>(table_at(pmd->pmd));
	pte_t *table = static_cast<pte_t *>(get_safe_page(GFP_ATOMIC));
	if (!table)
		return nullptr;
	pmd->pmd = __pa(table) | _PAGE_TABLE;
	BUG_ON(table != table_at(pmd->pmd));
	return table;
}

// Frames 0 .. max_low_pfn - 1 at PAGE_OFFSET, every mapping executable.
static int resume_physical_mapping_init(pgd_t *pgd_base)
{
	pmd_t *pmd = resume_one_md_table_init(pgd_base + pgd_index(PAGE_OFFSET));
	if (!pmd)
		return -ENOMEM;
	unsigned long pfn = 0;
	for (int pmd_idx = 0; pmd_idx < PTRS_PER_PMD && pfn < max_low_pfn; pmd++, pmd_idx++) {
		if (cpu_has_pse) {
			pmd->pmd = ((u64)pfn << PAGE_SHIFT) | (__PAGE_KERNEL_LARGE_EXEC & __supported_pte_mask);
			pfn += PTRS_PER_PTE;
			continue;
		}
		pte_t *pte = resume_one_page_table_init(pmd);
		if (!pte)
			return -ENOMEM;
		for (int pte_idx = 0; pte_idx < PTRS_PER_PTE && pfn < max_low_pfn; pte++, pfn++, pte_idx++)
			pte->pte = ((u64)pfn << PAGE_SHIFT) | (__PAGE_KERNEL_EXEC & __supported_pte_mask);
	}
	return 0;
}

int resume_set_up_mappings(pgd_t *pgd_base)
{
	for (int i = 0; i < PTRS_PER_PGD; i++)
		pgd_base[i].pgd = __pa(empty_zero_page) | _PAGE_PRESENT;
	return resume_physical_mapping_init(pgd_base);
}

int swsusp_arch_resume(void)
{
	resume_pg_dir = static_cast<pgd_t *>(get_safe_page(GFP_ATOMIC));
	if (!resume_pg_dir)
		return -ENOMEM;
	int error = resume_set_up_mappings(resume_pg_dir);
	if (error)
		return error;
	restore_image();
	return 0;
}

}  // extern "C"
