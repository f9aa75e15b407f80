// Attribute changes of the kernel's own mappings: entries are edited in place, a large page
// stays whole when all of it changes alike and is split for good otherwise, the direct
// mapping's alias of the same frames follows every change but no-execute, and the protections
// the kernel relies on (executable text and BIOS area, read-only data) are never removed.
#include <asm/cacheflush.h>
#include <asm/e820.h>
#include <asm/irqflags.h>
#include <asm/pat.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/tlbflush.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/vmalloc.h>

namespace {

// Changes protection and cache bits of kernel mappings. The set_memory and set_pages functions
// reduce a request to bits to set and bits to clear and pass it to change_page_attr_set_clr, which
// walks the pages with a cpa_data as cursor, repeats the change on the direct mapping where
// needed, and flushes at the end. Each step runs under cpa_lock, while large entries are replaced
// under pgd_lock. The variants that manage memory types reserve the new type before the change,
// and release it after a return to write-back or a failure.
constexpr int CPA_FLUSHTLB = 1;
// vaddr points to an array of unrelated addresses, one page each. Without this flag or the next,
// it points to the single start address of a contiguous range.
constexpr int CPA_ARRAY = 2;
constexpr int CPA_PAGES_ARRAY = 4;
// An array request this long writes back the whole cache instead of line by line.
constexpr int CPA_WBINVD_PAGES = 1024;
// The cache attribute bits: PAT of a large page, PAT of a small one, PCD, PWT.
constexpr u64 CPA_CACHE_BITS = 0x1000 | 0x80 | _PAGE_PCD | _PAGE_PWT;

// Request and cursor in one. numpages goes into a step as the pages wanted and comes out as the
// pages dealt with, pfn comes out as the frame of the first of them, and CPA_FLUSHTLB in flags
// records that an entry changed. In range mode the address behind vaddr itself moves forward.
struct cpa_data {
	unsigned long *vaddr;
	u64 mask_set;
	u64 mask_clr;
	int numpages;
	int flags;
	unsigned long pfn;
	unsigned force_split : 1;
	int curpage;
	page **pages;
};

// Held for one step at a time, and let go inside split_large_page while it allocates.
DEFINE_SPINLOCK(cpa_lock);

bool within(unsigned long addr, unsigned long start, unsigned long end) { return addr >= start && addr < end; }

bool in_direct_mapping(unsigned long addr)
{
	return addr >= PAGE_OFFSET && ((addr - PAGE_OFFSET) >> PAGE_SHIFT) < max_pfn_mapped;
}

// Takes the forbidden bits out of the wanted ones. The BIOS area and read-only data are recognised
// by frame, so the rule holds through an alias as well; kernel text is recognised by virtual
// address, so it covers that mapping alone.
u64 static_protections(u64 prot, unsigned long address, unsigned long pfn)
{
	u64 forbidden = 0;
	if (within(pfn, BIOS_BEGIN >> PAGE_SHIFT, BIOS_END >> PAGE_SHIFT))
		forbidden |= _PAGE_NX;
	if (within(address, (unsigned long)_text, (unsigned long)_etext))
		forbidden |= _PAGE_NX;
	if (within(pfn, __pa(__start_rodata) >> PAGE_SHIFT, __pa(__end_rodata) >> PAGE_SHIFT))
		forbidden |= _PAGE_RW;
	return prot & ~forbidden;
}

// Whether a region [start, end) begins or ends between the first and the last of a run of
// pages, so that the pages do not all lie on the same side of it.
bool crosses(unsigned long first, unsigned long last, unsigned long start, unsigned long end)
{
	// For pages 100 to 103, a region [102, 110) starts inside the run and gives true. The region
	// [100, 104) covers the run exactly and gives false, as its end is exclusive and lies past
	// 103.
	return (start > first && start <= last) || (end > first && end <= last);
}

// Whether static_protections can answer differently for some page of a run.
bool static_protections_vary(unsigned long address, unsigned long pfn, int numpages)
{
	unsigned long last_pfn = pfn + numpages - 1;
	return crosses(pfn, last_pfn, BIOS_BEGIN >> PAGE_SHIFT, BIOS_END >> PAGE_SHIFT) ||
	       crosses(address, address + (numpages - 1) * PAGE_SIZE, (unsigned long)_text, (unsigned long)_etext) ||
	       crosses(pfn, last_pfn, __pa(__start_rodata) >> PAGE_SHIFT, __pa(__end_rodata) >> PAGE_SHIFT);
}

// A locked instruction orders memory accesses like a fence, and adding 0 to the top of the stack
// changes no data.
inline void full_barrier() { asm volatile("lock; addl $0, 0(%%esp)" ::: "memory", "cc"); }
inline void clflush(volatile void *p) { asm volatile("clflush %0" : "+m"(*(volatile char *)p)); }

void __cpa_flush_all(void *arg)
{
	__flush_tlb_all();
	// arg is a flag carried in a pointer, not an address. The family test is there because wbinvd
	// first appeared with the 486.
	if (arg && boot_cpu_data.x86 >= 4)
		wbinvd();
}

void cpa_flush_all(bool cache)
{
	// on_each_cpu waits for the other processors to answer, which can deadlock if the caller has
	// interrupts off.
	BUG_ON(irqs_disabled());
	on_each_cpu(__cpa_flush_all, (void *)(unsigned long)cache, 1);
}

void flush_present_page(unsigned long addr)
{
	unsigned int level;
	pte_t *pte = lookup_address(addr, &level);
	// clflush faults on an address that is not mapped, so absent pages are passed over.
	if (pte && (pte->pte & _PAGE_PRESENT))
		clflush_cache_range((void *)addr, PAGE_SIZE);
}

void cpa_flush_range(unsigned long start, int numpages, bool cache)
{
	BUG_ON(irqs_disabled());
	WARN_ON(PAGE_ALIGN(start) != start);
	// Old translations go first on all processors; otherwise lines could be loaded again through a
	// stale cacheable entry after being flushed. The line flushes below need one processor only,
	// as clflush acts on the whole coherence domain.
	on_each_cpu(__cpa_flush_all, nullptr, 1);
	if (!cache)
		return;
	for (int i = 0; i < numpages; i++)
		flush_present_page(start + i * PAGE_SIZE);
}

void cpa_flush_array(unsigned long *addrs, int numpages, bool cache, int flags, page **pages)
{
	BUG_ON(irqs_disabled());
	bool whole = cache && numpages >= CPA_WBINVD_PAGES;
	on_each_cpu(__cpa_flush_all, (void *)(unsigned long)whole, 1);
	if (!cache || whole)
		return;
	for (int i = 0; i < numpages; i++) {
		if (flags & CPA_PAGES_ARRAY) {
			// A highmem page has no lasting kernel address to flush through.
			if (PageHighMem(pages[i]))
				continue;
			flush_present_page((unsigned long)page_address(pages[i]));
		} else {
			flush_present_page(addrs[i]);
		}
	}
}

// Writes a middle-directory entry in the kernel's table and, where directories do not share
// it, in every other directory.
void __set_pmd_pte(pte_t *kpte, unsigned long address, pte_t pte)
{
	set_pte_atomic(kpte, pte);
	// With shared middle directories, the write above is already seen by all address spaces.
	// Otherwise the loop visits each directory, and both callers hold pgd_lock so that pgd_list
	// stays still.
	if (pv_info.shared_kernel_pmd)
		return;
	page *pg;
	list_for_each_entry(pg, &pgd_list, lru) {
		pgd_t *pgd = (pgd_t *)page_address(pg) + pgd_index(address);
		set_pte_atomic((pte_t *)pmd_offset(pgd, address), pte);
	}
}

// 0: the large page took the change (or needed none); 1: it must be split.
int try_preserve_large_page(pte_t *kpte, unsigned long address, cpa_data *cpa)
{
	if (cpa->force_split)
		return 1;
	spin_irqsave_guard guard(&pgd_lock);
	unsigned int level;
	// The entry was looked up before the lock was taken and may have been split since. Returning 1
	// is harmless then: split_large_page makes the same test, changes nothing, and the caller
	// looks the address up again.
	if (lookup_address(address, &level) != kpte || level != PG_LEVEL_2M)
		return 1;
	// The step is cut at the end of the large page. From 0xc0345000 the next one begins at
	// 0xc0400000, which leaves 0xbb, or 187, pages.
	unsigned long nextpage_addr = (address + PMD_SIZE) & PMD_MASK;
	int numpages = (int)((nextpage_addr - address) >> PAGE_SHIFT);
	if (numpages < cpa->numpages)
		cpa->numpages = numpages;
	pte_t old_pte = *kpte;
	u64 old_prot = old_pte.pte & ~PTE_PFN_MASK;
	u64 new_prot = (old_prot & ~cpa->mask_clr) | cpa->mask_set;
	// The entry names the first frame of the large page; the address's offset inside it picks the
	// frame meant, 0x145 further on for 0xc0345000.
	unsigned long pfn = pte_pfn(old_pte) + ((address & (PMD_SIZE - 1)) >> PAGE_SHIFT);
	cpa->pfn = pfn;
	new_prot = static_protections(new_prot, address, pfn);
	// Every further page must get the same answer; only a protected region's edge
	// inside the run can make one differ.
	if (static_protections_vary(address, pfn, cpa->numpages)) {
		unsigned long addr = address + PAGE_SIZE, p = pfn;
		for (int i = 1; i < cpa->numpages; i++, addr += PAGE_SIZE)
			if (static_protections(new_prot, addr, ++p) != new_prot)
				return 1;
	}
	// Nothing differs for the whole run, so even a partial one needs no split, and cpa->numpages
	// lets the caller skip it in one step.
	if (new_prot == old_prot)
		return 0;
	// One entry can carry the change only if it applies to all 512 pages, from the first on.
	if (address == (address & PMD_MASK) && cpa->numpages == PTRS_PER_PMD) {
		__set_pmd_pte(kpte, address, pfn_pte(pte_pfn(old_pte), new_prot));
		cpa->flags |= CPA_FLUSHTLB;
		return 0;
	}
	return 1;
}

// Replaces a large entry by a table of 512 small ones with the same protection; with
// cpa_lock held, dropped around the allocation.
int split_large_page(pte_t *kpte, unsigned long address)
{
	// The allocation may sleep, which is not allowed under a spinlock. Another processor can
	// change the entry meanwhile, hence the second lookup below.
	spin_unlock(&cpa_lock);
	page *base = alloc_pages(GFP_KERNEL, 0);
	spin_lock(&cpa_lock);
	if (!base)
		return -ENOMEM;

	unsigned long flags;
	spin_lock_irqsave(&pgd_lock, flags);
	unsigned int level;
	if (lookup_address(address, &level) == kpte && level == PG_LEVEL_2M) {
		auto *pbase = (pte_t *)page_address(base);
		u64 prot = kpte->pte & ~PTE_PFN_MASK & ~_PAGE_PSE;
		unsigned long pfn = pte_pfn(*kpte);
		// The table is filled completely before it is linked, so that the range stays mapped with
		// the same frames throughout.
		for (int i = 0; i < PTRS_PER_PTE; i++)
			set_pte(&pbase[i], pfn_pte(pfn + i, prot));
		paravirt_alloc_pte(&init_mm, page_to_pfn(base));
		if (address >= PAGE_OFFSET && ((address - PAGE_OFFSET) >> PAGE_SHIFT) < max_low_pfn_mapped) {
			direct_pages_count[PG_LEVEL_2M]--;
			direct_pages_count[PG_LEVEL_4K] += PTRS_PER_PTE;
		}
		// The directory entry gets the broad table protection, because the processor combines both
		// levels and the small entries carry the real limits.
		__set_pmd_pte(kpte, address, __pte(((u64)page_to_pfn(base) << PAGE_SHIFT) | _KERNPG_TABLE));
		__flush_tlb_all();
		base = nullptr;
	}
	spin_unlock_irqrestore(&pgd_lock, flags);
	// base is still set if the entry was no longer the large one. The page goes back and 0 is
	// returned all the same, as the caller retries its lookup.
	if (base)
		__free_pages(base, 0);
	return 0;
}

int cpa_process_fault(cpa_data *cpa, unsigned long vaddr, int primary)
{
	// On the alias pass, a missing entry is no error.
	if (!primary)
		return 0;
	// A hole in the direct mapping has nothing to change.
	if (in_direct_mapping(vaddr)) {
		cpa->numpages = 1;
		cpa->pfn = __pa(vaddr) >> PAGE_SHIFT;
		return 0;
	}
	printk(KERN_WARNING "CPA: called for zero pte. vaddr = %lx cpa->vaddr = %lx\n", vaddr, *cpa->vaddr);
	return -EFAULT;
}

unsigned long cpa_address(const cpa_data *cpa)
{
	if (cpa->flags & CPA_PAGES_ARRAY)
		return (unsigned long)page_address(cpa->pages[cpa->curpage]);
	if (cpa->flags & CPA_ARRAY)
		return cpa->vaddr[cpa->curpage];
	return *cpa->vaddr;
}

int __change_page_attr(cpa_data *cpa, int primary)
{
	if (cpa->flags & CPA_PAGES_ARRAY) {
		page *pg = cpa->pages[cpa->curpage];
		// No permanent mapping exists to edit, so the page counts as done.
		if (PageHighMem(pg)) {
			cpa->numpages = 1;
			cpa->pfn = page_to_pfn(pg);
			return 0;
		}
	}
	unsigned long address = cpa_address(cpa);
	for (;;) {
		unsigned int level;
		pte_t *kpte = lookup_address(address, &level);
		if (!kpte || pte_none(*kpte))
			return cpa_process_fault(cpa, address, primary);

		if (level == PG_LEVEL_4K) {
			pte_t old_pte = *kpte;
			// Bits are cleared before others are set, so a bit in both masks ends up set.
			// _set_memory_wc depends on this when it clears the whole cache field and sets one
			// type in it.
			u64 new_prot = ((old_pte.pte & ~PTE_PFN_MASK) & ~cpa->mask_clr) | cpa->mask_set;
			unsigned long pfn = pte_pfn(old_pte);
			pte_t new_pte = pfn_pte(pfn, static_protections(new_prot, address, pfn));
			cpa->pfn = pfn;
			// An entry that already has the wanted value leaves CPA_FLUSHTLB alone; if that is so
			// throughout, the final flush is skipped.
			if (new_pte.pte != old_pte.pte) {
				set_pte_atomic(kpte, new_pte);
				cpa->flags |= CPA_FLUSHTLB;
			}
			cpa->numpages = 1;
			return 0;
		}

		int do_split = try_preserve_large_page(kpte, address, cpa);
		if (do_split <= 0)
			return do_split;
		int err = split_large_page(kpte, address);
		if (err)
			return err;
		// split_large_page flushed this processor only, and others may still hold the large
		// translation. The next turn of the loop finds small entries.
		flush_tlb_all();
	}
}

int __change_page_attr_set_clr(cpa_data *cpa, int checkalias);

// The direct mapping's view of frames just changed through another mapping.
int cpa_process_alias(cpa_data *cpa)
{
	// Nothing to do for a frame beyond the direct mapping, or when the address just changed was
	// itself in the direct mapping.
	if (cpa->pfn >= max_pfn_mapped || in_direct_mapping(cpa_address(cpa)))
		return 0;
	unsigned long laddr = (unsigned long)__va((unsigned long)cpa->pfn << PAGE_SHIFT);
	// Works on a copy with its own address, so the outer cursor does not move. numpages is what
	// the last step handled, a physically contiguous run, and the 0 passed below stops the alias
	// pass from starting another.
	cpa_data alias = *cpa;
	alias.vaddr = &laddr;
	alias.flags &= ~(CPA_PAGES_ARRAY | CPA_ARRAY);
	return __change_page_attr_set_clr(&alias, 0);
}

int __change_page_attr_set_clr(cpa_data *cpa, int checkalias)
{
	int numpages = cpa->numpages;
	while (numpages) {
		// Array entries need not be neighbours, so they go one by one; a range offers all that is
		// left and the step may take less.
		cpa->numpages = (cpa->flags & (CPA_ARRAY | CPA_PAGES_ARRAY)) ? 1 : numpages;
		spin_lock(&cpa_lock);
		int ret = __change_page_attr(cpa, checkalias);
		spin_unlock(&cpa_lock);
		// Pages handled by earlier steps keep their new attributes; nothing is rolled back here.
		if (ret)
			return ret;
		if (checkalias) {
			ret = cpa_process_alias(cpa);
			if (ret)
				return ret;
		}
		BUG_ON(cpa->numpages > numpages);
		numpages -= cpa->numpages;
		if (cpa->flags & (CPA_ARRAY | CPA_PAGES_ARRAY))
			cpa->curpage++;
		else
			*cpa->vaddr += cpa->numpages * PAGE_SIZE;
	}
	return 0;
}

int change_page_attr_set_clr(unsigned long *addr, int numpages, u64 mask_set, u64 mask_clr, int force_split,
			     int in_flag, page **pages)
{
	// Bits the processor lacks are dropped. If none remain and no split is asked for, the call
	// succeeds without touching anything.
	mask_set &= __supported_pte_mask;
	mask_clr &= __supported_pte_mask;
	if (!mask_set && !mask_clr && !force_split)
		return 0;

	unsigned long baddr = 0;
	if (in_flag & CPA_ARRAY) {
		for (int i = 0; i < numpages; i++) {
			if (addr[i] & ~PAGE_MASK) {
				addr[i] &= PAGE_MASK;
				WARN_ON_ONCE(1);
			}
		}
	} else if (!(in_flag & CPA_PAGES_ARRAY)) {
		if (*addr & ~PAGE_MASK) {
			*addr &= PAGE_MASK;
			WARN_ON_ONCE(1);
		}
		// Saved because the walk moves *addr to the end of the range, and the flush needs the
		// start.
		baddr = *addr;
	}

	// No stale alias of a page may survive in the kmap or lazy vmalloc windows.
	kmap_flush_unused();
	vm_unmap_aliases();

	cpa_data cpa = {};
	cpa.vaddr = addr;
	cpa.pages = pages;
	cpa.numpages = numpages;
	cpa.mask_set = mask_set;
	cpa.mask_clr = mask_clr;
	cpa.flags = in_flag & (CPA_ARRAY | CPA_PAGES_ARRAY);
	cpa.force_split = force_split ? 1 : 0;
	// Exact comparison: a request that combines no-execute with another bit does reach the alias.
	int checkalias = (mask_set | mask_clr) != _PAGE_NX;
	int ret = __change_page_attr_set_clr(&cpa, checkalias);
	if (!(cpa.flags & CPA_FLUSHTLB))
		return ret;

	// Cache contents are written back when cache bits are being set; clearing them, the way to
	// write-back, needs the TLB flush only.
	bool cache = mask_set & CPA_CACHE_BITS;
	if (!ret && cpu_has_clflush) {
		if (in_flag & (CPA_ARRAY | CPA_PAGES_ARRAY))
			cpa_flush_array(addr, numpages, cache, in_flag, pages);
		else
			cpa_flush_range(baddr, numpages, cache);
	} else {
		// After an error it is not known here how far the walk came, and without clflush single
		// lines cannot be flushed, so everything is.
		cpa_flush_all(cache);
	}
	return ret;
}

int change_set(unsigned long addr, int numpages, u64 mask)
{
	// addr is this function's own copy, so the walk may advance it without the caller noticing.
	return change_page_attr_set_clr(&addr, numpages, mask, 0, 0, 0, nullptr);
}

int change_clear(unsigned long addr, int numpages, u64 mask)
{
	return change_page_attr_set_clr(&addr, numpages, 0, mask, 0, 0, nullptr);
}

u64 range_start(unsigned long addr) { return __pa(addr); }
// Widened to 64 bits before the sum, so that the exclusive end cannot wrap.
u64 range_end(unsigned long addr, int numpages) { return (u64)__pa(addr) + (u64)numpages * PAGE_SIZE; }

}  // namespace

extern "C" {

// Returns the entry that decides the address's mapping, with its level. For a large page that is a
// middle-directory entry cast to pte_t, so callers must check level before treating it as a small
// one. Null means no entry at the middle level, while a small entry that is returned may itself be
// empty.
pte_t *lookup_address(unsigned long address, unsigned int *level)
{
	*level = PG_LEVEL_NONE;
	pmd_t *pmd = pmd_lookup(pgd_offset_k(address), address);
	if (!pmd || pmd_none(*pmd))
		return nullptr;
	*level = PG_LEVEL_2M;
	if (pmd_large(*pmd) || !pmd_present(*pmd))
		return (pte_t *)pmd;
	*level = PG_LEVEL_4K;
	return pte_offset_kernel(pmd, address);
}

void clflush_cache_range(void *vaddr, unsigned int size)
{
	char *p = (char *)vaddr;
	char *vend = p + size - 1;
	full_barrier();
	for (; p < vend; p += boot_cpu_data.x86_clflush_size)
		clflush(p);
	// The loop steps from an address that need not be line-aligned and can stop before the last
	// line. With 64-byte lines, 0x1030 and size 0x40, it flushes the line at 0x1000 only, and this
	// reaches the one at 0x1040 through 0x106f.
	clflush(vend);
	full_barrier();
}

// Without array, *addr is the start of a range, and the walk leaves the caller's variable advanced
// by the pages handled.
int change_page_attr_set(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, mask.pgprot, 0, 0, array ? CPA_ARRAY : 0, nullptr);
}

int change_page_attr_clear(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, 0, mask.pgprot, 0, array ? CPA_ARRAY : 0, nullptr);
}

// The underscore forms only edit mappings; the reservation is up to the caller.
int _set_memory_uc(unsigned long addr, int numpages) { return change_set(addr, numpages, _PAGE_CACHE_UC_MINUS); }

int set_memory_uc(unsigned long addr, int numpages)
{
	// The type is reserved before any entry changes, so a conflict with another user of the range
	// is found while there is nothing to undo.
	if (reserve_memtype(range_start(addr), range_end(addr, numpages), _PAGE_CACHE_UC_MINUS, nullptr))
		return -EINVAL;
	int ret = _set_memory_uc(addr, numpages);
	if (ret)
		free_memtype(range_start(addr), range_end(addr, numpages));
	return ret;
}

// Through uncached first, so that no mapping is ever write-combining and cached at once.
int _set_memory_wc(unsigned long addr, int numpages)
{
	int ret = change_set(addr, numpages, _PAGE_CACHE_UC_MINUS);
	if (ret)
		return ret;
	unsigned long addr_copy = addr;
	// Setting bits alone would leave the uncached-minus bits of the first pass in place, so the
	// whole cache field is cleared in the same update.
	return change_page_attr_set_clr(&addr_copy, numpages, _PAGE_CACHE_WC, _PAGE_CACHE_MASK, 0, 0, nullptr);
}

int set_memory_wc(unsigned long addr, int numpages)
{
	if (!pat_enabled)
		return set_memory_uc(addr, numpages);
	if (reserve_memtype(range_start(addr), range_end(addr, numpages), _PAGE_CACHE_WC, nullptr))
		return -EINVAL;
	int ret = _set_memory_wc(addr, numpages);
	if (ret)
		free_memtype(range_start(addr), range_end(addr, numpages));
	return ret;
}

int _set_memory_wb(unsigned long addr, int numpages) { return change_clear(addr, numpages, _PAGE_CACHE_MASK); }

int set_memory_wb(unsigned long addr, int numpages)
{
	// The mapping returns to write-back first and the reservation goes afterwards, so the range is
	// not free for others while still mapped with the old type. On failure the reservation is
	// kept.
	int ret = _set_memory_wb(addr, numpages);
	if (ret)
		return ret;
	free_memtype(range_start(addr), range_end(addr, numpages));
	return 0;
}

int set_memory_array_uc(unsigned long *addr, int addrinarray)
{
	// Declared outside the loop because the cleanup needs it: i is the number of reservations
	// made, whether the loop stopped early or the attribute change failed after all of them.
	int i;
	for (i = 0; i < addrinarray; i++)
		if (reserve_memtype(__pa(addr[i]), (u64)__pa(addr[i]) + PAGE_SIZE, _PAGE_CACHE_UC_MINUS, nullptr))
			goto out;
	if (!change_page_attr_set_clr(addr, addrinarray, _PAGE_CACHE_UC_MINUS, 0, 0, CPA_ARRAY, nullptr))
		return 0;
out:
	for (int j = 0; j < i; j++)
		free_memtype(__pa(addr[j]), (u64)__pa(addr[j]) + PAGE_SIZE);
	return -EINVAL;
}

int set_memory_array_wb(unsigned long *addr, int addrinarray)
{
	int ret = change_page_attr_set_clr(addr, addrinarray, 0, _PAGE_CACHE_MASK, 0, CPA_ARRAY, nullptr);
	if (ret)
		return ret;
	for (int i = 0; i < addrinarray; i++)
		free_memtype(__pa(addr[i]), (u64)__pa(addr[i]) + PAGE_SIZE);
	return 0;
}

int set_memory_x(unsigned long addr, int numpages) { return change_clear(addr, numpages, _PAGE_NX); }
int set_memory_nx(unsigned long addr, int numpages) { return change_set(addr, numpages, _PAGE_NX); }
int set_memory_ro(unsigned long addr, int numpages) { return change_clear(addr, numpages, _PAGE_RW); }
int set_memory_rw(unsigned long addr, int numpages) { return change_set(addr, numpages, _PAGE_RW); }
int set_memory_np(unsigned long addr, int numpages) { return change_clear(addr, numpages, _PAGE_PRESENT); }

int set_memory_4k(unsigned long addr, int numpages)
{
	// Both masks are empty; the force flag alone gets past the early return, and it makes
	// try_preserve_large_page ask for a split at once.
	return change_page_attr_set_clr(&addr, numpages, 0, 0, 1, 0, nullptr);
}

int set_pages_array_uc(page **pages, int addrinarray)
{
	int i;
	for (i = 0; i < addrinarray; i++) {
		if (PageHighMem(pages[i]))
			continue;
		// Taken from the frame number, so no kernel address is needed.
		u64 start = (u64)page_to_pfn(pages[i]) << PAGE_SHIFT;
		if (reserve_memtype(start, start + PAGE_SIZE, _PAGE_CACHE_UC_MINUS, nullptr))
			goto err_out;
	}
	if (!change_page_attr_set_clr(nullptr, addrinarray, _PAGE_CACHE_UC_MINUS, 0, 0, CPA_PAGES_ARRAY, pages))
		return 0;
err_out:
	for (int j = 0; j < i; j++) {
		// Skips the same pages as the reserving loop, so that only ranges reserved there are
		// released.
		if (PageHighMem(pages[j]))
			continue;
		u64 start = (u64)page_to_pfn(pages[j]) << PAGE_SHIFT;
		free_memtype(start, start + PAGE_SIZE);
	}
	return -EINVAL;
}

int set_pages_array_wb(page **pages, int addrinarray)
{
	// Entries change first and reservations are dropped only on success, as in set_memory_wb.
	int ret = change_page_attr_set_clr(nullptr, addrinarray, 0, _PAGE_CACHE_MASK, 0, CPA_PAGES_ARRAY, pages);
	if (ret)
		return ret;
	for (int i = 0; i < addrinarray; i++) {
		if (PageHighMem(pages[i]))
			continue;
		u64 start = (u64)page_to_pfn(pages[i]) << PAGE_SHIFT;
		free_memtype(start, start + PAGE_SIZE);
	}
	return 0;
}

// These wrappers take numpages physically consecutive pages starting at pg, which must have a
// kernel address in the direct mapping.
int set_pages_uc(page *pg, int numpages) { return set_memory_uc((unsigned long)page_address(pg), numpages); }
int set_pages_wb(page *pg, int numpages) { return set_memory_wb((unsigned long)page_address(pg), numpages); }
int set_pages_x(page *pg, int numpages) { return set_memory_x((unsigned long)page_address(pg), numpages); }
int set_pages_nx(page *pg, int numpages) { return set_memory_nx((unsigned long)page_address(pg), numpages); }
int set_pages_ro(page *pg, int numpages) { return set_memory_ro((unsigned long)page_address(pg), numpages); }
int set_pages_rw(page *pg, int numpages) { return set_memory_rw((unsigned long)page_address(pg), numpages); }
}
