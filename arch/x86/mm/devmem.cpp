// What /dev/mem may reach: decided per frame from the memory map and the claimed ranges.
#include <asm/cpufeature.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <quorv/file.h>
#include <quorv/ioport.h>

extern "C" {

// /dev/mem reaches the first megabyte (and one page) and whatever is not RAM, unless a
// driver claimed it exclusively.
int devmem_is_allowed(unsigned long pagenr)
{
	if (pagenr <= 256)
		return 1;
	if (iomem_is_exclusive((u64)pagenr << PAGE_SHIFT))
		return 0;
	return !page_is_ram(pagenr);
}

// Cached unless the file asks for synchronous access. Without the attribute table or any
// memory-type registers, nothing marks memory past the direct mapping uncacheable, so the
// mapping does.
int phys_mem_access_prot_allowed(file *file, unsigned long pfn, unsigned long, pgprot_t *vma_prot)
{
	u64 flags = (file->f_flags & O_SYNC) ? _PAGE_CACHE_UC_MINUS : _PAGE_CACHE_WB;
	if (!pat_enabled && !boot_cpu_has(X86_FEATURE_MTRR) && !boot_cpu_has(X86_FEATURE_K6_MTRR) &&
	    !boot_cpu_has(X86_FEATURE_CYRIX_ARR) && !boot_cpu_has(X86_FEATURE_CENTAUR_MCR) &&
	    ((u64)pfn << PAGE_SHIFT) >= __pa(high_memory))
		flags = _PAGE_CACHE_UC;
	vma_prot->pgprot = (vma_prot->pgprot & ~_PAGE_CACHE_MASK) | flags;
	return 1;
}

pgprot_t phys_mem_access_prot(file *, unsigned long, unsigned long, pgprot_t vma_prot)
{
	return vma_prot;
}
}
