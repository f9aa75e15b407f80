// The paravirt MMU operations of a Xen guest: entries converted between pseudo-physical and
// machine frames, updates of pinned tables through the hypervisor, control registers and TLB
// flushes as hypercalls, batched while the CPU is in a lazy mode.
#pragma once

#include <asm/kmap_types.h>
#include <asm/paravirt_types.h>
#include <asm/pgtable_32_types.h>
#include <asm/pgtable_types.h>
#include <quorv/percpu.h>
#include <quorv/types.h>
#include <stddef.h>

#define MMU_NORMAL_PT_UPDATE 0
#define MMU_PT_UPDATE_PRESERVE_AD 2
#define MMUEXT_PIN_L1_TABLE 0
#define MMUEXT_PIN_L3_TABLE 2
#define MMUEXT_UNPIN_TABLE 4
#define MMUEXT_NEW_BASEPTR 5
#define MMUEXT_TLB_FLUSH_LOCAL 6
#define MMUEXT_INVLPG_LOCAL 7
#define MMUEXT_TLB_FLUSH_MULTI 8
#define MMUEXT_INVLPG_MULTI 9
#define MMUEXT_SET_LDT 13
#define UVMF_INVLPG 1
// The kernel protections a table page's mapping changes between (no-execute in both).
#define XEN_PAGE_KERNEL_RO (0x161ULL | _PAGE_NX)
#define XEN_PAGE_KERNEL_RW (0x163ULL | _PAGE_NX)

extern "C" {
struct cpumask;
struct mm_struct;

struct mmu_update {
	u64 ptr;  // machine address of the entry; low 2 bits: the command
	u64 val;
};
static_assert(sizeof(mmu_update) == 16);

struct mmuext_op {
	u32 cmd;
	u32 arg1;  // mfn or linear address
	u32 arg2;  // entry count, or a pointer to the vcpu mask
};
static_assert(sizeof(mmuext_op) == 12);

#define HVMOP_pagetable_dying 9
struct xen_hvm_pagetable_dying {
	u16 domid;
	u16 pad[3];
	u64 gpa __attribute__((aligned(8)));
};
static_assert(sizeof(xen_hvm_pagetable_dying) == 16 && offsetof(xen_hvm_pagetable_dying, gpa) == 8);

// The levels the pin walkers are called for.
enum xen_pt_level {
	PT_PGD,
	PT_PUD,
	PT_PMD,
	PT_PTE,
};

DECLARE_PER_CPU(unsigned long, xen_cr3);
DECLARE_PER_CPU(unsigned long, xen_current_cr3);

pteval_t __regparm3 xen_pte_val(pteval_t pte);
pteval_t __regparm3 xen_make_pte(pteval_t pte);
pmdval_t __regparm3 xen_pmd_val(pmdval_t pmd);
pmdval_t __regparm3 xen_make_pmd(pmdval_t pmd);
pgdval_t __regparm3 xen_pgd_val(pgdval_t pgd);
pgdval_t __regparm3 xen_make_pgd(pgdval_t pgd);

void xen_extend_mmu_update(const mmu_update *u);
// One extended operation or one mapping change queued in the batch (interrupts off).
void xen_queue_mmuext(u32 cmd, u32 arg1, u32 arg2);
void xen_queue_va_mapping(unsigned long va, u64 pte, unsigned long flags);
void xen_set_pte(pte_t *ptep, pteval_t pte);
void __regparm3 xen_set_pte_atomic(pte_t *ptep, pteval_t pte);
void __regparm3 xen_pte_clear(mm_struct *mm, unsigned long addr, pte_t *ptep);
void __regparm3 xen_set_pmd_hyper(pmd_t *ptr, pmdval_t val);
void __regparm3 xen_set_pmd(pmd_t *ptr, pmdval_t val);
void __regparm3 xen_set_pud_hyper(pud_t *ptr, pudval_t val);
void __regparm3 xen_set_pud(pud_t *ptr, pudval_t val);

unsigned long __regparm3 xen_read_cr2(void);
void __regparm3 xen_write_cr2(unsigned long cr2);
unsigned long __regparm3 xen_read_cr3(void);
void __regparm3 xen_write_cr3(unsigned long cr3);
void __regparm3 xen_flush_tlb(void);
void __regparm3 xen_flush_tlb_single(unsigned long addr);
void __regparm3 xen_flush_tlb_others(const cpumask *cpus, mm_struct *mm, unsigned long va);
void __regparm3 xen_leave_lazy_mmu(void);
void __regparm3 xen_hvm_exit_mmap(mm_struct *mm);

struct page;
struct pgd_t;
int xen_pin_page(mm_struct *mm, page *pg, xen_pt_level level);
int xen_unpin_page(mm_struct *mm, page *pg, xen_pt_level level);
int __xen_pgd_walk(mm_struct *mm, pgd_t *pgd, int (*func)(mm_struct *, page *, xen_pt_level), unsigned long limit);
void __xen_pgd_pin(mm_struct *mm, pgd_t *pgd);
void __xen_pgd_unpin(mm_struct *mm, pgd_t *pgd);
void __regparm3 xen_activate_mm(mm_struct *prev, mm_struct *next);
void __regparm3 xen_dup_mmap(mm_struct *oldmm, mm_struct *mm);
// Around a suspend: every page directory pinned, then those pinned only for it unpinned.
void xen_mm_pin_all(void);
void xen_mm_unpin_all(void);
// Start of day: the kernel's page directory from the domain builder's tables, mapping low
// memory up to max_pfn; the builder's are unpinned and the kernel's loaded and pinned.
pgd_t *xen_setup_kernel_pagetable(pgd_t *pgd, unsigned long max_pfn);
// The top of the guest's address space is Xen's; the fixmap ends below it.
void xen_reserve_top(void);
void __regparm3 xen_exit_mmap(mm_struct *mm);
int xen_mark_pinned(mm_struct *mm, page *pg, xen_pt_level level);
pte_t *xen_lookup_kernel_pte(unsigned long addr);

// Table pages of a Xen guest: read-only mappings, pins, and the slots that keep them so.
void pin_pagetable_pfn(unsigned int cmd, unsigned long pfn);
void set_page_prot(void *addr, u64 prot);
void make_lowmem_page_readonly(void *vaddr);
void make_lowmem_page_readwrite(void *vaddr);
void __regparm3 xen_set_pte_init(pte_t *ptep, pteval_t pte);
void __regparm3 xen_set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t pte);
void __regparm3 xen_pmd_clear(pmd_t *pmdp);
pteval_t __regparm3 xen_ptep_modify_prot_start(mm_struct *mm, unsigned long addr, pte_t *ptep);
void __regparm3 xen_ptep_modify_prot_commit(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t pte);
void __regparm3 xen_alloc_pte_init(mm_struct *mm, unsigned long pfn);
void __regparm3 xen_alloc_pmd_init(mm_struct *mm, unsigned long pfn);
void __regparm3 xen_release_pte_init(unsigned long pfn);
void __regparm3 xen_release_pmd_init(unsigned long pfn);
void __regparm3 xen_alloc_pte(mm_struct *mm, unsigned long pfn);
void __regparm3 xen_alloc_pmd(mm_struct *mm, unsigned long pfn);
void __regparm3 xen_release_pte(unsigned long pfn);
void __regparm3 xen_release_pmd(unsigned long pfn);
int __regparm3 xen_pgd_alloc(mm_struct *mm);
void __regparm3 xen_pgd_free(mm_struct *mm, pgd_t *pgd);
void __regparm3 xen_set_fixmap(unsigned idx, phys_addr_t phys, pgprot_t prot);
void __regparm3 xen_set_pte_slot(pte_t *ptep, pteval_t pte);
void xen_setup_shared_info(void);
void xen_pagetable_setup_start(void *base);
void xen_pagetable_setup_done(void *base);
void xen_init_mmu_ops(void);
void *__regparm3 xen_kmap_atomic_pte(page *pg, km_type type);
void drop_other_mm_ref(void *info);
}
