// Until paging is initialised for real: the end of the direct mapping is the end of the boot
// mapping, the boot memory handed over is the page allocator's own pool, and a TLB flush is
// the boot CPU's alone (no other CPU runs yet).
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <quorv/bootmem.h>
#include <quorv/boot_services.h>

extern "C" {
extern unsigned long max_pfn_mapped;

void *high_memory;
unsigned long __FIXADDR_TOP = 0xfffff000UL;
pteval_t __supported_pte_mask = ~(_PAGE_NX | _PAGE_GLOBAL);

void mem_init(void)
{
	totalram_pages += free_all_bootmem();
	if (!high_memory)
		high_memory = __va(max_pfn_mapped << PAGE_SHIFT);
}

void flush_tlb_all(void) { __flush_tlb_global(); }
}
