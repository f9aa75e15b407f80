// The kernel's virtual layout bounds and the split of RAM into directly mapped low memory and
// high memory, with the options that move them ("highmem=", "vmalloc="), and the boot-time
// reservation entry of the architecture.
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <quorv/bootmem.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/printk.h>


namespace {

unsigned long pages_to_mb(unsigned long pages) { return pages >> (20 - PAGE_SHIFT); }

void lowmem_pfn_init()
{
	max_low_pfn = max_pfn;
	if (highmem_pages == ~0UL)
		highmem_pages = 0;
	if (highmem_pages >= max_pfn) {
		printk(KERN_ERR "highmem size (%luMB) is bigger than pages available (%luMB)!\n",
		       pages_to_mb(highmem_pages), pages_to_mb(max_pfn));
		highmem_pages = 0;
	}
	if (highmem_pages) {
		if (max_low_pfn - highmem_pages < 64 * 1024 * 1024 / PAGE_SIZE) {
			printk(KERN_ERR "highmem size (%luMB) results in <64MB lowmem, ignoring it!\n",
			       pages_to_mb(highmem_pages));
			highmem_pages = 0;
		}
		max_low_pfn -= highmem_pages;
	}
}

void highmem_pfn_init()
{
	max_low_pfn = MAXMEM_PFN;
	if (highmem_pages == ~0UL)
		highmem_pages = max_pfn - MAXMEM_PFN;
	if (highmem_pages + MAXMEM_PFN < max_pfn)
		max_pfn = MAXMEM_PFN + highmem_pages;
	if (highmem_pages + MAXMEM_PFN > max_pfn) {
		printk(KERN_WARNING "only %luMB highmem pages available, ignoring highmem size of %luMB!\n",
		       pages_to_mb(max_pfn - MAXMEM_PFN), pages_to_mb(highmem_pages));
		highmem_pages = 0;
	}
}

int parse_highmem(char *arg)
{
	if (!arg)
		return -EINVAL;
	highmem_pages = (unsigned long)(memparse(arg, &arg) >> PAGE_SHIFT);
	return 0;
}
early_param("highmem", parse_highmem);

// Sizes beyond the 4 GB address space are cut so the layout arithmetic cannot wrap.
int parse_vmalloc(char *arg)
{
	if (!arg)
		return -EINVAL;
	unsigned long long size = memparse(arg, &arg);
	if (size > 0xc0000000ULL)
		size = 0xc0000000ULL;
	__VMALLOC_RESERVE = (unsigned long)size + VMALLOC_OFFSET;
	return 0;
}
early_param("vmalloc", parse_vmalloc);

}  // namespace

extern "C" {

void find_low_pfn_range(void)
{
	// A vmalloc reserve that leaves almost no direct mapping would wrap the layout.
	if (__VMALLOC_RESERVE > VMALLOC_END - PAGE_OFFSET - (64UL << 20)) {
		printk(KERN_WARNING "vmalloc area too large, using the default of %luMB\n", 128UL);
		__VMALLOC_RESERVE = 128UL << 20;
	}
	if (max_pfn <= MAXMEM_PFN)
		lowmem_pfn_init();
	else
		highmem_pfn_init();
}

// Removes the boot mapping's 4 KB entries beyond low memory, up to the first hole.
void native_pagetable_setup_start(void *base_v)
{
	pgd_t *base = (pgd_t *)base_v;
	for (unsigned long pfn = max_low_pfn + 1; pfn < (1UL << (32 - PAGE_SHIFT)); pfn++) {
		unsigned long va = PAGE_OFFSET + (pfn << PAGE_SHIFT);
		if (va < PAGE_OFFSET)
			break;
		pgd_t *pgd = base + pgd_index(va);
		if (!pgd_present(*pgd))
			break;
		pmd_t *pmd = pmd_offset(pgd, va);
		if (!pmd_present(*pmd) || pmd_large(*pmd))
			break;
		pte_t *pte = pte_offset_kernel(pmd, va);
		if (!(pte->pte & (_PAGE_PRESENT | _PAGE_PROTNONE)))
			break;
		pte_clear(nullptr, va, pte);
	}
	paravirt_alloc_pmd(nullptr, __pa(base) >> PAGE_SHIFT);
}

void native_pagetable_setup_done(void *) {}

int reserve_bootmem_generic(unsigned long phys, unsigned long len, int flags)
{
	return reserve_bootmem(phys, len, flags);
}
}
