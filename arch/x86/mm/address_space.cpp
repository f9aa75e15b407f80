// The kernel's address-space bounds and the frame counts the paging set-up fills in; kept
// apart from the code so that readers of these values need none of it.
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <quorv/mm.h>

extern "C" {
void *high_memory;
u64 __supported_pte_mask = ~(_PAGE_NX | _PAGE_GLOBAL);
unsigned long __FIXADDR_TOP = 0xfffff000UL;
unsigned long __VMALLOC_RESERVE = 128UL << 20;
// "highmem=": pages to put in high memory (~0: not given).
unsigned long highmem_pages = ~0UL;
unsigned long max_low_pfn_mapped;
unsigned long highstart_pfn;
unsigned long highend_pfn;
unsigned long num_physpages;
unsigned long max_mapnr;
}
