// Per-CPU atomic mappings of device frames, for drivers that reach their memory a page at a
// time (the aperture's write-combining reservation is iomap_create_wc, with the other I/O
// reservations).
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <quorv/highmem.h>

namespace {

constexpr pgprotval_t kernel_wc = __PAGE_KERNEL | _PAGE_CACHE_WC;

}  // namespace

extern "C" {

// Without the attribute table the entry bits cannot say write-combining: uncached-minus is
// the nearest type the range registers may still improve.
void *iomap_atomic_prot_pfn(unsigned long pfn, km_type type, pgprot_t prot)
{
	if (!pat_enabled && prot.pgprot == kernel_wc)
		prot = __pgprot(__PAGE_KERNEL | _PAGE_CACHE_UC_MINUS);
	return kmap_atomic_prot_pfn(pfn, type, prot);
}

void iounmap_atomic(void *kvaddr, km_type type) { kunmap_atomic(kvaddr, type); }
}
