// Kernel page tables (PAE): walking swapper_pg_dir, building entries, and the entry points
// that turn the boot mapping into the final one.
#pragma once

#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable_32_types.h>
#include <quorv/compiler.h>
#include <quorv/mm.h>
#include <quorv/types.h>

inline unsigned pgd_index(unsigned long addr) { return (addr >> PGDIR_SHIFT) & (PTRS_PER_PGD - 1); }
inline unsigned pmd_index(unsigned long addr) { return (addr >> PMD_SHIFT) & (PTRS_PER_PMD - 1); }
inline unsigned pte_index(unsigned long addr) { return (addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

inline pgd_t *pgd_offset_k(unsigned long addr) { return swapper_pg_dir + pgd_index(addr); }
inline pgd_t *pgd_offset(mm_struct *mm, unsigned long addr) { return mm->pgd + pgd_index(addr); }
inline bool pgd_present(pgd_t pgd) { return pgd.pgd & _PAGE_PRESENT; }
inline bool pmd_present(pmd_t pmd) { return pmd.pmd & _PAGE_PRESENT; }
inline bool pmd_large(pmd_t pmd) { return (pmd.pmd & (_PAGE_PSE | _PAGE_PRESENT)) == (_PAGE_PSE | _PAGE_PRESENT); }
inline bool pmd_none(pmd_t pmd) { return !pmd.pmd; }
inline bool pte_none(pte_t pte) { return !pte.pte; }
// An entry's frame is read through the paravirt value readers: a guest's entries may hold the
// hypervisor's frame numbers (natively the readers are patched away).
inline unsigned long pgd_page_paddr(pgd_t pgd) { return (unsigned long)(pgd_val(pgd) & PTE_PFN_MASK); }
inline unsigned long pmd_page_paddr(pmd_t pmd) { return (unsigned long)(pmd_val(pmd) & PTE_PFN_MASK); }

// The middle level sits directly under the top one (the pud level is folded).
inline pmd_t *pmd_offset(pgd_t *pgd, unsigned long addr)
{
	return (pmd_t *)__va(pgd_page_paddr(*pgd)) + pmd_index(addr);
}
inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long addr)
{
	return (pte_t *)__va(pmd_page_paddr(*pmd)) + pte_index(addr);
}

inline pte_t pfn_pte(u64 pfn, u64 prot)
{
	u64 p = prot;
	if (p & _PAGE_PRESENT)
		p &= __supported_pte_mask;
	return __pte((pfn << PAGE_SHIFT) | p);
}
inline pgprot_t __pgprot(pgprotval_t v) { return pgprot_t{v}; }
#define PAGE_KERNEL __pgprot(__PAGE_KERNEL)
#define PAGE_KERNEL_RO __pgprot(__PAGE_KERNEL_RO)
#define PAGE_KERNEL_EXEC __pgprot(__PAGE_KERNEL_EXEC)
#define PAGE_KERNEL_IO_NOCACHE __pgprot(__PAGE_KERNEL_IO_NOCACHE)

// The walk as the generic page-table code sees it: the level between the top level and the
// middle directories is folded into the top one, and table pages are reached through their
// frames' descriptors.
inline bool pgd_none(pgd_t) { return false; }
inline bool pgd_bad(pgd_t) { return false; }
inline pud_t *pud_offset(pgd_t *pgd, unsigned long) { return (pud_t *)pgd; }
inline bool pud_none(pud_t pud) { return !pud.pgd.pgd; }
inline bool pud_bad(pud_t pud) { return pud.pgd.pgd & ~(PTE_PFN_MASK | _KERNPG_TABLE | _PAGE_USER); }
inline pmd_t *pmd_offset(pud_t *pud, unsigned long addr) { return pmd_offset(&pud->pgd, addr); }
// The descent of one address to its middle-directory entry: null when the top-level entry
// holds no middle directory (empty, or not a table). The middle entry's own tests are the
// caller's: whether a large page, an empty or a bad entry ends its walk differs by caller.
inline pmd_t *pmd_lookup(pgd_t *pgd, unsigned long addr)
{
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud) || unlikely(pud_bad(*pud)))
		return nullptr;
	return pmd_offset(pud, addr);
}
// Anything but a page table (a large page included) is bad to a walker of page tables.
inline bool pmd_bad(pmd_t pmd) { return (pmd.pmd & ~(PTE_PFN_MASK | _PAGE_USER)) != _KERNPG_TABLE; }
inline page *pmd_page(pmd_t pmd) { return pfn_to_page(pmd_page_paddr(pmd) >> PAGE_SHIFT); }
inline bool pte_present(pte_t pte) { return pte.pte_low & (_PAGE_PRESENT | _PAGE_PROTNONE); }
inline unsigned long pte_pfn(pte_t pte) { return (unsigned long)((pte_val(pte) & PTE_PFN_MASK) >> PAGE_SHIFT); }
inline page *pte_page(pte_t pte) { return pfn_to_page(pte_pfn(pte)); }
inline pte_t mk_pte(page *pg, pgprot_t prot) { return pfn_pte(page_to_pfn(pg), prot.pgprot); }

// The end of the span [addr, end) that lies under one entry of a level.
inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}
inline unsigned long pud_addr_end(unsigned long, unsigned long end) { return end; }
inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PMD_SIZE) & PMD_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}

extern "C" {
// A page table for a kernel middle-directory entry that has none; 0 or -ENOMEM.
int __pte_alloc_kernel(pmd_t *pmd, unsigned long address);
// A middle directory for an empty top-level entry; 0 or -ENOMEM.
int __pmd_alloc(mm_struct *mm, pud_t *pud, unsigned long address);
// Report a corrupt upper-level entry and clear it.
void pud_clear_bad(pud_t *pud);
void pmd_clear_bad(pmd_t *pmd);
}

inline pud_t *pud_alloc(mm_struct *, pgd_t *pgd, unsigned long addr) { return pud_offset(pgd, addr); }
inline pmd_t *pmd_alloc(mm_struct *mm, pud_t *pud, unsigned long addr)
{
	return unlikely(pud_none(*pud)) && __pmd_alloc(mm, pud, addr) ? nullptr : pmd_offset(pud, addr);
}
inline pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long addr)
{
	return unlikely(pmd_none(*pmd)) && __pte_alloc_kernel(pmd, addr) ? nullptr : pte_offset_kernel(pmd, addr);
}

inline bool pgd_none_or_clear_bad(pgd_t *) { return false; }
inline bool pud_none_or_clear_bad(pud_t *pud)
{
	if (pud_none(*pud))
		return true;
	if (unlikely(pud_bad(*pud))) {
		pud_clear_bad(pud);
		return true;
	}
	return false;
}
inline bool pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(*pmd))
		return true;
	if (unlikely(pmd_bad(*pmd))) {
		pmd_clear_bad(pmd);
		return true;
	}
	return false;
}

extern "C" {
extern pgprot_t kmap_prot;
extern pte_t *kmap_pte;
extern pte_t *pkmap_page_table;
extern pgd_t swsusp_pg_dir[];
extern int nx_enabled;
extern int after_bootmem;
extern unsigned long highmem_pages;
extern unsigned long mmu_cr4_features;

void find_low_pfn_range(void);
unsigned long init_memory_mapping(unsigned long start, unsigned long end);
void kernel_physical_mapping_init(unsigned long start, unsigned long end, unsigned long page_size_mask);
void initmem_init(unsigned long start_pfn, unsigned long end_pfn);
void paging_init(void);
pmd_t *populate_extra_pmd(unsigned long vaddr);
pte_t *populate_extra_pte(unsigned long vaddr);
void set_pte_vaddr(unsigned long vaddr, pte_t pte);
void set_pmd_pfn(unsigned long vaddr, unsigned long pfn, pgprot_t flags);
void early_ioremap_page_table_range_init(void);
void zap_low_mappings(bool early);
void free_init_pages(const char *what, unsigned long begin, unsigned long end);
void free_initrd_mem(unsigned long start, unsigned long end);
void set_kernel_text_rw(void);
void set_kernel_text_ro(void);
int devmem_is_allowed(unsigned long pagenr);
struct file;
// The cache type of a /dev/mem mapping of [pfn, pfn + size) goes into *vma_prot; 0 refuses it.
int phys_mem_access_prot_allowed(file *file, unsigned long pfn, unsigned long size, pgprot_t *vma_prot);
pgprot_t phys_mem_access_prot(file *file, unsigned long pfn, unsigned long size, pgprot_t vma_prot);
bool __virt_addr_valid(unsigned long x);
#define virt_addr_valid(kaddr) __virt_addr_valid((unsigned long)(kaddr))
void set_nx(void);
// Maps [addr, end) of the kernel's tables onto consecutive frames from phys_addr.
int ioremap_page_range(unsigned long addr, unsigned long end, u64 phys_addr, pgprot_t prot);
// Frames of RAM as the firmware map and the BIOS area say.
int page_is_ram(unsigned long pagenr);
}

// User entries: the bits the memory manager tests and changes, and the encodings of
// entries that are not present.
#define _PAGE_SPECIAL 0x200ULL  // no normal page behind it (raw frames, the zero page)
#define _PAGE_FILE 0x040ULL  // not present: a nonlinear file entry, page offset in the high half
// What a change of protection keeps.
#define _PAGE_CHG_MASK (PTE_PFN_MASK | _PAGE_PCD | _PAGE_PWT | _PAGE_SPECIAL | _PAGE_ACCESSED | _PAGE_DIRTY)

inline bool pte_write(pte_t pte) { return pte.pte & _PAGE_RW; }
inline bool pte_dirty(pte_t pte) { return pte.pte & _PAGE_DIRTY; }
inline bool pte_young(pte_t pte) { return pte.pte & _PAGE_ACCESSED; }
inline bool pte_special(pte_t pte) { return pte.pte & _PAGE_SPECIAL; }
inline bool pte_user(pte_t pte) { return pte.pte & _PAGE_USER; }
// Only meaningful for an entry that is not present.
inline bool pte_file(pte_t pte) { return pte.pte_low & _PAGE_FILE; }
inline bool pte_same(pte_t a, pte_t b) { return a.pte == b.pte; }
inline pte_t pte_set_flags(pte_t pte, u64 set) { return pte_t{{.pte = pte.pte | set}}; }
inline pte_t pte_clear_flags(pte_t pte, u64 clear) { return pte_t{{.pte = pte.pte & ~clear}}; }
inline pte_t pte_mkwrite(pte_t pte) { return pte_set_flags(pte, _PAGE_RW); }
inline pte_t pte_wrprotect(pte_t pte) { return pte_clear_flags(pte, _PAGE_RW); }
inline pte_t pte_mkdirty(pte_t pte) { return pte_set_flags(pte, _PAGE_DIRTY); }
inline pte_t pte_mkclean(pte_t pte) { return pte_clear_flags(pte, _PAGE_DIRTY); }
inline pte_t pte_mkyoung(pte_t pte) { return pte_set_flags(pte, _PAGE_ACCESSED); }
inline pte_t pte_mkold(pte_t pte) { return pte_clear_flags(pte, _PAGE_ACCESSED); }
inline pte_t pte_mkspecial(pte_t pte) { return pte_set_flags(pte, _PAGE_SPECIAL); }
inline pte_t pte_modify(pte_t pte, pgprot_t newprot)
{
	u64 v = (pte.pte & _PAGE_CHG_MASK) | (newprot.pgprot & ~_PAGE_CHG_MASK & __supported_pte_mask);
	return pte_t{{.pte = v}};
}
inline pte_t pgoff_to_pte(unsigned long off) { return pte_t{{.pte = ((u64)off << 32) | _PAGE_FILE}}; }
inline unsigned long pte_to_pgoff(pte_t pte) { return pte.pte_high; }
inline pgprot_t pte_pgprot(pte_t pte) { return pgprot_t{pte.pte & PTE_FLAGS_MASK}; }

// The entry's old value, cleared atomically (the processor may set its accessed and dirty
// bits meanwhile): the low half holding the present bit goes first.
inline pte_t native_ptep_get_and_clear(pte_t *ptep)
{
	pte_t res;
	res.pte_low = __atomic_exchange_n(&ptep->pte_low, 0UL, __ATOMIC_SEQ_CST);
	res.pte_high = ptep->pte_high;
	ptep->pte_high = 0;
	return res;
}
inline pte_t ptep_get_and_clear(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	pte_t pte = native_ptep_get_and_clear(ptep);
	pte_update(mm, addr, ptep);
	return pte;
}
// Tearing down a whole address space: nobody else can use the entry, a plain clear will do.
inline pte_t ptep_get_and_clear_full(mm_struct *mm, unsigned long addr, pte_t *ptep, int full)
{
	if (full) {
		pte_t pte = *ptep;
		*ptep = pte_t{{.pte = 0}};
		return pte;
	}
	return ptep_get_and_clear(mm, addr, ptep);
}
inline void ptep_set_wrprotect(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	__atomic_and_fetch(&ptep->pte_low, ~(unsigned long)_PAGE_RW, __ATOMIC_SEQ_CST);
	pte_update(mm, addr, ptep);
}

extern "C" {
struct vm_area_struct;
// 1 when the accessed bit was set (cleared atomically, with the update hook).
int ptep_test_and_clear_young(vm_area_struct *vma, unsigned long addr, pte_t *ptep);
// The same, and the TLB entry flushed when it was young.
int ptep_clear_flush_young(vm_area_struct *vma, unsigned long addr, pte_t *ptep);
// Stores entry when it differs and dirty is set (deferred update hook, TLB entry flushed);
// whether it differed.
int ptep_set_access_flags(vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t entry, int dirty);
// Clears the entry and flushes its TLB entry everywhere; the old value.
pte_t ptep_clear_flush(vm_area_struct *vma, unsigned long addr, pte_t *ptep);
}
