// What the page allocator needs of the paging set-up until that set-up exists: no frame has
// a descriptor, no memory is directly mapped, the fixed mappings keep their native top, no
// page table backs the kmap windows, and no-execute is not used.
#include <asm/fixmap.h>
#include <asm/highmem.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>

extern "C" {
unsigned long max_mapnr;
unsigned long num_physpages;
void *high_memory;
unsigned long __FIXADDR_TOP = 0xfffff000UL;
pte_t *kmap_pte;
pte_t *pkmap_page_table;
pgprot_t kmap_prot = {__PAGE_KERNEL_EXEC};
u64 __supported_pte_mask = ~_PAGE_NX;

// No page tables can be added for a page-sized first chunk.
pte_t *populate_extra_pte(unsigned long) { return nullptr; }

// No high memory is set up, so there is nothing to hand over.
void add_highpages_with_active_regions(int, unsigned long, unsigned long) {}
}
