// Kernel mappings of high-memory pages on x86: kmap through the persistent window, and the
// per-CPU atomic slots in the fixed-mapping area (19 kinds per CPU).
#include <asm/fixmap.h>
#include <asm/highmem.h>
#include <asm/paravirt.h>
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/smp.h>
#include <quorv/uaccess.h>

namespace {

inline unsigned int kmap_slot(km_type type) { return type + KM_TYPE_NR * smp_processor_id(); }
inline unsigned long kmap_slot_vaddr(unsigned int idx) { return fix_to_virt(FIX_KMAP_BEGIN + idx); }

}  // namespace

extern "C" {

void *kmap(page *pg)
{
	if (!PageHighMem(pg))
		return page_address(pg);
	return kmap_high(pg);
}

void kunmap(page *pg)
{
	BUG_ON(in_interrupt());
	if (!PageHighMem(pg))
		return;
	kunmap_high(pg);
}

void *kmap_atomic_prot(page *pg, km_type type, pgprot_t prot)
{
	// While an atomic mapping is held the task may not sleep, so faults are not handled.
	pagefault_disable();
	if (!PageHighMem(pg))
		return page_address(pg);
	unsigned int idx = kmap_slot(type);
	pte_t *ptep = kmap_pte - idx;
	BUG_ON(ptep->pte != 0);
	set_pte(ptep, __pte(((pteval_t)page_to_pfn(pg) << PAGE_SHIFT) | (prot.pgprot & __supported_pte_mask)));
	return (void *)kmap_slot_vaddr(idx);
}

void *kmap_atomic(page *pg, km_type type) { return kmap_atomic_prot(pg, type, kmap_prot); }
EXPORT_SYMBOL(kmap_atomic);

void kunmap_atomic(void *kvaddr, km_type type)
{
	unsigned long vaddr = (unsigned long)kvaddr & PAGE_MASK;
	unsigned int idx = kmap_slot(type);
	// Only the kind's own slot is cleared; a low page's address touches nothing.
	if (vaddr == kmap_slot_vaddr(idx)) {
		pte_clear(nullptr, vaddr, kmap_pte - idx);
		__flush_tlb_single(vaddr);
	}
	pagefault_enable();
}
EXPORT_SYMBOL(kunmap_atomic);

void *kmap_atomic_prot_pfn(unsigned long pfn, km_type type, pgprot_t prot)
{
	pagefault_disable();
	unsigned int idx = kmap_slot(type);
	set_pte(kmap_pte - idx, __pte(((pteval_t)pfn << PAGE_SHIFT) | (prot.pgprot & __supported_pte_mask)));
	arch_flush_lazy_mmu_mode();
	return (void *)kmap_slot_vaddr(idx);
}

void *kmap_atomic_pfn(unsigned long pfn, km_type type) { return kmap_atomic_prot_pfn(pfn, type, kmap_prot); }
EXPORT_SYMBOL(kmap_atomic_pfn);

page *kmap_atomic_to_page(void *ptr)
{
	unsigned long vaddr = (unsigned long)ptr;
	if (vaddr < fix_to_virt(FIX_KMAP_END))
		return virt_to_page(ptr);
	BUG_ON(vaddr >= FIXADDR_TOP);
	unsigned int idx = (FIXADDR_TOP - (vaddr & PAGE_MASK)) >> PAGE_SHIFT;
	pte_t *pte = kmap_pte - (idx - FIX_KMAP_BEGIN);
	return pte_page(*pte);
}

}  // extern "C"
