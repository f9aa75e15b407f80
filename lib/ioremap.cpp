// Fills the kernel's page tables for an ioremap area: consecutive frames from a physical
// start, with the middle and last level tables made on demand. Every entry must be empty.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>

namespace {

int ioremap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, u64 phys_addr, pgprot_t prot)
{
	pte_t *pte = pte_alloc_kernel(pmd, addr);
	if (!pte)
		return -ENOMEM;
	u64 pfn = phys_addr >> PAGE_SHIFT;
	do {
		BUG_ON(!pte_none(*pte));
		set_pte_at(nullptr, addr, pte, pfn_pte(pfn, prot.pgprot));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	return 0;
}

}  // namespace

extern "C" int ioremap_page_range(unsigned long addr, unsigned long end, u64 phys_addr, pgprot_t prot)
{
	BUG_ON(addr >= end);
	u64 offset = phys_addr - addr;
	do {
		// Kernel addresses all lie under the last top-level entry, made at boot.
		pmd_t *pmd = pmd_lookup(pgd_offset_k(addr), addr);
		if (!pmd)
			return -ENOMEM;
		unsigned long next = (addr + PMD_SIZE) & PMD_MASK;
		if (next - 1 >= end - 1)
			next = end;
		int err = ioremap_pte_range(pmd, addr, next, offset + addr, prot);
		if (err)
			return err;
		addr = next;
	} while (addr != end);
	return 0;
}
