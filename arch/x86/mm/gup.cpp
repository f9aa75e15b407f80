// get_user_pages without mmap_sem: the current address space's tables are walked with
// interrupts off, which holds off the TLB shootdown that must precede freeing a table or a
// page. Whatever the walk cannot take goes to the slow path.
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/thread_info.h>
#include <quorv/compiler.h>
#include <quorv/mm.h>
#include <quorv/pte_map.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/errno.h>
#include <quorv/uaccess.h>

namespace {

// A 64-bit entry cannot be read at once: low, high, and low again until the low half held.
pte_t gup_get_pte(pte_t *ptep)
{
	pte_t pte;
	do {
		pte.pte_low = __atomic_load_n(&ptep->pte_low, __ATOMIC_SEQ_CST);
		pte.pte_high = __atomic_load_n(&ptep->pte_high, __ATOMIC_SEQ_CST);
	} while (unlikely(pte.pte_low != __atomic_load_n(&ptep->pte_low, __ATOMIC_SEQ_CST)));
	return pte;
}

// The special bit is in the mask but not in the wanted value, so a special entry never matches.
// For a write, a present user entry without _PAGE_RW fails too and is left to the slow path.
u64 gup_mask(int write) { return _PAGE_PRESENT | _PAGE_USER | _PAGE_SPECIAL | (write ? _PAGE_RW : 0); }
u64 gup_want(int write) { return _PAGE_PRESENT | _PAGE_USER | (write ? _PAGE_RW : 0); }

// Stops at the first entry it can't take; pages already stored keep their references and stay
// counted in *nr. The range must be non-empty and lie within one table, since the loop tests only
// at its end.
bool gup_pte_range(pmd_t pmd, unsigned long addr, unsigned long end, int write, page **pages, int *nr)
{
	pte_t *ptep = (pte_t *)kmap_atomic_pte(pfn_to_page(pmd_page_paddr(pmd) >> PAGE_SHIFT), KM_PTE0) + pte_index(addr);
	// Kept for the unmap: after the table's last entry, ptep points past the mapped page.
	pte_t *orig = ptep;
	bool ok = true;
	do {
		pte_t pte = gup_get_pte(ptep);
		if ((pte.pte & gup_mask(write)) != gup_want(write) || !pfn_valid(pte_pfn(pte))) {
			ok = false;
			break;
		}
		page *pg = pte_page(pte);
		get_page(pg);
		pages[*nr] = pg;
		(*nr)++;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
	kunmap_atomic(orig, KM_PTE0);
	return ok;
}

bool gup_huge_pmd(pmd_t pmd, unsigned long addr, unsigned long end, int write, page **pages, int *nr)
{
	if ((pmd.pmd & gup_mask(write)) != gup_want(write))
		return false;
	unsigned long pfn = pmd_page_paddr(pmd) >> PAGE_SHIFT;
	if (!pfn_valid(pfn))
		return false;
	page *head = pfn_to_page(pfn);
	// The offset inside the large page picks the first small page: for addr 0xa03000 the offset is
	// 0x3000, so pg is head + 3.
	page *pg = head + ((addr & ~PMD_MASK) >> PAGE_SHIFT);
	int refs = 0;
	do {
		pages[*nr] = pg;
		(*nr)++;
		pg++;
		refs++;
	} while (addr += PAGE_SIZE, addr != end);
	// The head page carries the references for all the small pages, added in one step.
	__atomic_add_fetch(&head->_count.counter, refs, __ATOMIC_SEQ_CST);
	return true;
}

bool gup_pmd_range(pud_t pud, unsigned long addr, unsigned long end, int write, page **pages, int *nr)
{
	pmd_t *pmdp = (pmd_t *)__va(pgd_page_paddr(pud.pgd)) + pmd_index(addr);
	unsigned long next;
	do {
		pmd_t pmd = *pmdp;
		// Clipped to this entry's span, so the helpers never run past one table or one large page.
		next = pmd_addr_end(addr, end);
		if (pmd_none(pmd))
			return false;
		if (pmd_large(pmd)) {
			if (!gup_huge_pmd(pmd, addr, next, write, pages, nr))
				return false;
		} else if (!gup_pte_range(pmd, addr, next, write, pages, nr)) {
			return false;
		}
	} while (pmdp++, addr = next, addr != end);
	return true;
}

// The walk itself, with interrupts already off; the number of pages found.
int gup_walk(mm_struct *mm, unsigned long addr, unsigned long end, int write, page **pages)
{
	// Counts an unbroken run from addr, because every failure below ends the walk; callers can
	// therefore resume at page nr.
	int nr = 0;
	pgd_t *pgdp = pgd_offset(mm, addr);
	unsigned long next;
	do {
		pud_t pud{*pgdp};
		next = pgd_addr_end(addr, end);
		if (pud_none(pud))
			break;
		if (!gup_pmd_range(pud, addr, next, write, pages, &nr))
			break;
	} while (pgdp++, addr = next, addr != end);
	return nr;
}

}  // namespace

extern "C" {
// Doesn't fall back to the slow path, so the result may be short or 0, but never negative.
// Interrupt state is saved and restored, so callers may already have interrupts off.
int __get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages)
{
	mm_struct *mm = current->mm;
	start &= PAGE_MASK;
	unsigned long len = (unsigned long)nr_pages << PAGE_SHIFT;
	unsigned long end = start + len;
	if (nr_pages <= 0 || end < start || end > current_thread_info()->addr_limit || !mm)
		return 0;
	unsigned long flags = arch_local_irq_save();
	int nr = gup_walk(mm, start, end, write, pages);
	arch_local_irq_restore(flags);
	return nr;
}

// Call with interrupts on: they are enabled unconditionally after the walk, and the slow path may
// sleep on mmap_sem.
int get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages)
{
	mm_struct *mm = current->mm;
	start &= PAGE_MASK;
	unsigned long len = (unsigned long)nr_pages << PAGE_SHIFT;
	unsigned long end = start + len;
	int nr = 0;
	if (nr_pages > 0 && end > start && mm) {
		arch_local_irq_disable();
		nr = gup_walk(mm, start, end, write, pages);
		arch_local_irq_enable();
		if (nr == nr_pages)
			return nr;
	}
	if (!mm || nr_pages <= 0)
		return nr ? nr : -EFAULT;
	// The rest through the fault path, which also breaks copy-on-write.
	start += (unsigned long)nr << PAGE_SHIFT;
	down_read(&mm->mmap_sem);
	int ret = get_user_pages(current, mm, start, nr_pages - nr, write, 0, pages + nr, nullptr);
	up_read(&mm->mmap_sem);
	// Pages from the walk already hold references, so a later error is hidden behind their count:
	// with nr 3, -EFAULT gives 3 and a ret of 2 gives 5.
	if (nr > 0)
		return ret < 0 ? nr : ret + nr;
	return ret;
}
}
