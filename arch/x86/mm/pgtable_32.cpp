// Kernel page-table helpers: single mappings by virtual address, 2 MB mappings, and the
// fixed mappings under the movable top of the address space ("reservetop" lowers it).
#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/printk.h>

extern "C" {
int fixmaps_set;

void set_pte_vaddr(unsigned long vaddr, pte_t pteval)
{
	pmd_t *pmd = pmd_lookup(pgd_offset_k(vaddr), vaddr);
	BUG_ON(!pmd || !pmd_present(*pmd));
	pte_t *pte = pte_offset_kernel(pmd, vaddr);
	// The kernel's own space: a hypervisor may then change the entry by its address.
	if (pteval.pte)
		set_pte_at(&init_mm, vaddr, pte, pteval);
	else
		pte_clear(&init_mm, vaddr, pte);
	__flush_tlb_one(vaddr);
}

void set_pmd_pfn(unsigned long vaddr, unsigned long pfn, pgprot_t flags)
{
	if (vaddr & (PMD_SIZE - 1)) {
		printk(KERN_WARNING "set_pmd_pfn: vaddr misaligned\n");
		return;
	}
	if (pfn & (PTRS_PER_PTE - 1)) {
		printk(KERN_WARNING "set_pmd_pfn: pfn misaligned\n");
		return;
	}
	pmd_t *pmd = pmd_lookup(pgd_offset_k(vaddr), vaddr);
	if (!pmd)
		return;
	u64 prot = flags.pgprot;
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	set_pmd(pmd, __pmd(((u64)pfn << PAGE_SHIFT) | prot));
	__flush_tlb_one(vaddr);
}

void __native_set_fixmap(unsigned idx, pte_t pte)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	set_pte_vaddr(fix_to_virt(idx), pte);
	fixmaps_set++;
}

void native_set_fixmap(unsigned idx, phys_addr_t phys, pgprot_t flags)
{
	__native_set_fixmap(idx, pfn_pte(phys >> PAGE_SHIFT, flags.pgprot));
}

void reserve_top_address(unsigned long reserve)
{
	BUG_ON(fixmaps_set > 0);
	printk(KERN_INFO "Reserving virtual address space above 0x%08x\n", (int)-reserve);
	__FIXADDR_TOP = -reserve - PAGE_SIZE;
}

void *set_fixmap_nocache(unsigned int idx, phys_addr_t phys)
{
	if (idx >= __end_of_fixed_addresses)
		return nullptr;
	__set_fixmap(idx, phys, PAGE_KERNEL_IO_NOCACHE);
	return (void *)fix_to_virt(idx);
}

void *set_fixmap(unsigned int idx, phys_addr_t phys)
{
	if (idx >= __end_of_fixed_addresses)
		return nullptr;
	__set_fixmap(idx, phys, PAGE_KERNEL);
	return (void *)fix_to_virt(idx);
}

void clear_fixmap(unsigned int idx)
{
	__set_fixmap(idx, 0, __pgprot(0));
}
}

namespace {

constexpr unsigned long long RESERVETOP_MAX = 256ULL << 20;

int parse_reservetop(char *arg)
{
	if (!arg)
		return -EINVAL;
	unsigned long long address = memparse(arg, &arg);
	// More than this would push the fixmap and kmap window into the direct mapping's room.
	if (address > RESERVETOP_MAX)
		return -EINVAL;
	reserve_top_address((unsigned long)address);
	return 0;
}
early_param("reservetop", parse_reservetop);

}  // namespace
