// The privileged processor operations, each a call through its paravirt table slot: in the
// image a recorded site that code patching rewrites.
#pragma once

#include <asm/paravirt_site.h>

// Control registers.
inline unsigned long read_cr0(void) { return (unsigned long)PVOP_CALL(pv_cpu_ops.read_cr0); }
inline void write_cr0(unsigned long x) { PVOP_CALL(pv_cpu_ops.write_cr0, x); }
inline unsigned long read_cr2(void) { return (unsigned long)PVOP_CALL(pv_mmu_ops.read_cr2); }
inline void write_cr2(unsigned long x) { PVOP_CALL(pv_mmu_ops.write_cr2, x); }
inline unsigned long read_cr3(void) { return (unsigned long)PVOP_CALL(pv_mmu_ops.read_cr3); }
inline void write_cr3(unsigned long x) { PVOP_CALL(pv_mmu_ops.write_cr3, x); }
inline unsigned long read_cr4(void) { return (unsigned long)PVOP_CALL(pv_cpu_ops.read_cr4); }
inline unsigned long read_cr4_safe(void) { return (unsigned long)PVOP_CALL(pv_cpu_ops.read_cr4_safe); }
inline void write_cr4(unsigned long x) { PVOP_CALL(pv_cpu_ops.write_cr4, x); }
inline void clts(void) { PVOP_CALL(pv_cpu_ops.clts); }
inline void wbinvd(void) { PVOP_CALL(pv_cpu_ops.wbinvd); }

inline unsigned long paravirt_get_debugreg(int reg) { return (unsigned long)PVOP_CALL(pv_cpu_ops.get_debugreg, reg); }
inline void paravirt_set_debugreg(unsigned long val, int reg) { PVOP_CALL(pv_cpu_ops.set_debugreg, reg, val); }
#define get_debugreg(var, reg) ((var) = paravirt_get_debugreg(reg))
#define set_debugreg(val, reg) paravirt_set_debugreg(val, reg)

inline void load_sp0(tss_struct *tss, thread_struct *thread) { PVOP_CALL(pv_cpu_ops.load_sp0, tss, thread); }
inline void set_iopl_mask(unsigned mask) { PVOP_CALL(pv_cpu_ops.set_iopl_mask, mask); }
inline void slow_down_io(void) { PVOP_CALL(pv_cpu_ops.io_delay); }

inline void __cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	PVOP_CALL(pv_cpu_ops.cpuid, eax, ebx, ecx, edx);
}

inline u64 paravirt_read_msr(unsigned msr, int *err) { return PVOP_CALL(pv_cpu_ops.read_msr, msr, err); }
inline int paravirt_write_msr(unsigned msr, unsigned low, unsigned high)
{
	return (int)PVOP_CALL(pv_cpu_ops.write_msr, msr, low, high);
}
inline u64 paravirt_read_tsc(void) { return PVOP_CALL(pv_cpu_ops.read_tsc); }
inline unsigned long long paravirt_sched_clock(void) { return PVOP_CALL(pv_time_ops.sched_clock); }
inline u64 paravirt_read_pmc(int counter) { return PVOP_CALL(pv_cpu_ops.read_pmc, counter); }
inline unsigned long long paravirt_rdtscp(unsigned int *aux) { return PVOP_CALL(pv_cpu_ops.read_tscp, aux); }

// Descriptor tables.
inline void load_TR_desc(void) { PVOP_CALL(pv_cpu_ops.load_tr_desc); }
inline void load_gdt(const desc_ptr *dtr) { PVOP_CALL(pv_cpu_ops.load_gdt, dtr); }
inline void load_idt(const desc_ptr *dtr) { PVOP_CALL(pv_cpu_ops.load_idt, dtr); }
inline void store_gdt(desc_ptr *dtr) { PVOP_CALL(pv_cpu_ops.store_gdt, dtr); }
inline void store_idt(desc_ptr *dtr) { PVOP_CALL(pv_cpu_ops.store_idt, dtr); }
inline void set_ldt(const void *addr, unsigned entries) { PVOP_CALL(pv_cpu_ops.set_ldt, addr, entries); }
inline unsigned long paravirt_store_tr(void) { return (unsigned long)PVOP_CALL(pv_cpu_ops.store_tr); }
#define store_tr(tr) ((tr) = paravirt_store_tr())
inline void load_TLS(thread_struct *t, unsigned cpu) { PVOP_CALL(pv_cpu_ops.load_tls, t, cpu); }
inline void write_ldt_entry(desc_struct *dt, int entry, const void *desc)
{
	PVOP_CALL(pv_cpu_ops.write_ldt_entry, dt, entry, desc);
}
inline void write_gdt_entry(desc_struct *dt, int entry, const void *desc, int type)
{
	PVOP_CALL(pv_cpu_ops.write_gdt_entry, dt, entry, desc, type);
}
inline void write_idt_entry(gate_desc *dt, int entry, const gate_desc *g)
{
	PVOP_CALL(pv_cpu_ops.write_idt_entry, dt, entry, g);
}
inline void paravirt_alloc_ldt(desc_struct *ldt, unsigned entries) { PVOP_CALL(pv_cpu_ops.alloc_ldt, ldt, entries); }
inline void paravirt_free_ldt(desc_struct *ldt, unsigned entries) { PVOP_CALL(pv_cpu_ops.free_ldt, ldt, entries); }

inline void arch_start_context_switch(task_struct *prev) { PVOP_CALL(pv_cpu_ops.start_context_switch, prev); }
inline void arch_end_context_switch(task_struct *next) { PVOP_CALL(pv_cpu_ops.end_context_switch, next); }

// Halting.
inline void raw_safe_halt(void) { PVOP_CALL(pv_irq_ops.safe_halt); }
inline void safe_halt(void) { PVOP_CALL(pv_irq_ops.safe_halt); }
inline void halt(void) { PVOP_CALL(pv_irq_ops.halt); }

inline void startup_ipi_hook(int phys_apicid, unsigned long start_eip, unsigned long start_esp)
{
	PVOP_CALL(pv_apic_ops.startup_ipi_hook, phys_apicid, start_eip, start_esp);
}

// TLB.
inline void __flush_tlb(void) { PVOP_CALL(pv_mmu_ops.flush_tlb_user); }
inline void __flush_tlb_global(void) { PVOP_CALL(pv_mmu_ops.flush_tlb_kernel); }
inline void __flush_tlb_single(unsigned long addr) { PVOP_CALL(pv_mmu_ops.flush_tlb_single, addr); }
inline void flush_tlb_others(const cpumask *cpus, mm_struct *mm, unsigned long va)
{
	PVOP_CALL(pv_mmu_ops.flush_tlb_others, cpus, mm, va);
}

// Address-space life cycle and page-table page bookkeeping.
inline void paravirt_activate_mm(mm_struct *prev, mm_struct *next) { PVOP_CALL(pv_mmu_ops.activate_mm, prev, next); }
inline void arch_dup_mmap(mm_struct *oldmm, mm_struct *mm) { PVOP_CALL(pv_mmu_ops.dup_mmap, oldmm, mm); }
inline void arch_exit_mmap(mm_struct *mm) { PVOP_CALL(pv_mmu_ops.exit_mmap, mm); }
inline int paravirt_pgd_alloc(mm_struct *mm) { return (int)PVOP_CALL(pv_mmu_ops.pgd_alloc, mm); }
inline void paravirt_pgd_free(mm_struct *mm, pgd_t *pgd) { PVOP_CALL(pv_mmu_ops.pgd_free, mm, pgd); }
inline void paravirt_alloc_pte(mm_struct *mm, unsigned long pfn) { PVOP_CALL(pv_mmu_ops.alloc_pte, mm, pfn); }
inline void paravirt_alloc_pmd(mm_struct *mm, unsigned long pfn) { PVOP_CALL(pv_mmu_ops.alloc_pmd, mm, pfn); }
inline void paravirt_alloc_pmd_clone(unsigned long pfn, unsigned long clonepfn, unsigned long start,
				     unsigned long count)
{
	PVOP_CALL(pv_mmu_ops.alloc_pmd_clone, pfn, clonepfn, start, count);
}
inline void paravirt_alloc_pud(mm_struct *mm, unsigned long pfn) { PVOP_CALL(pv_mmu_ops.alloc_pud, mm, pfn); }
inline void paravirt_release_pte(unsigned long pfn) { PVOP_CALL(pv_mmu_ops.release_pte, pfn); }
inline void paravirt_release_pmd(unsigned long pfn) { PVOP_CALL(pv_mmu_ops.release_pmd, pfn); }
inline void paravirt_release_pud(unsigned long pfn) { PVOP_CALL(pv_mmu_ops.release_pud, pfn); }

// Page-table values: the callee-save slots hold functions of one 64-bit value (natively the
// identity, patched to nothing at all).
inline pte_t __pte(pteval_t v) { return pte_t{{.pte = PVOP_CALLEE64(u64, pv_mmu_ops.make_pte, v)}}; }
inline pteval_t pte_val(pte_t p) { return PVOP_CALLEE64(u64, pv_mmu_ops.pte_val, p.pte); }
inline pmd_t __pmd(pmdval_t v) { return pmd_t{PVOP_CALLEE64(u64, pv_mmu_ops.make_pmd, v)}; }
inline pmdval_t pmd_val(pmd_t p) { return PVOP_CALLEE64(u64, pv_mmu_ops.pmd_val, p.pmd); }
inline pgd_t __pgd(pgdval_t v) { return pgd_t{PVOP_CALLEE64(u64, pv_mmu_ops.make_pgd, v)}; }
inline pgdval_t pgd_val(pgd_t p) { return PVOP_CALLEE64(u64, pv_mmu_ops.pgd_val, p.pgd); }

inline void set_pte(pte_t *ptep, pte_t pte) { PVOP_CALL(pv_mmu_ops.set_pte, ptep, pte.pte); }
inline void set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	PVOP_CALL(pv_mmu_ops.set_pte_at, mm, addr, ptep, pte.pte);
}
inline void set_pte_atomic(pte_t *ptep, pte_t pte) { PVOP_CALL(pv_mmu_ops.set_pte_atomic, ptep, pte.pte); }
inline void set_pmd(pmd_t *pmdp, pmd_t pmd) { PVOP_CALL(pv_mmu_ops.set_pmd, pmdp, pmd.pmd); }
inline void set_pud(pud_t *pudp, pud_t pud) { PVOP_CALL(pv_mmu_ops.set_pud, pudp, pud.pgd.pgd); }
inline void pte_clear(mm_struct *mm, unsigned long addr, pte_t *ptep) { PVOP_CALL(pv_mmu_ops.pte_clear, mm, addr, ptep); }
inline void pmd_clear(pmd_t *pmdp) { PVOP_CALL(pv_mmu_ops.pmd_clear, pmdp); }
inline void pte_update(mm_struct *mm, unsigned long addr, pte_t *ptep) { PVOP_CALL(pv_mmu_ops.pte_update, mm, addr, ptep); }
inline void pte_update_defer(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	PVOP_CALL(pv_mmu_ops.pte_update_defer, mm, addr, ptep);
}
inline pte_t ptep_modify_prot_start(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	return pte_t{{.pte = PVOP_CALL(pv_mmu_ops.ptep_modify_prot_start, mm, addr, ptep)}};
}
inline void ptep_modify_prot_commit(mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	PVOP_CALL(pv_mmu_ops.ptep_modify_prot_commit, mm, addr, ptep, pte.pte);
}
inline void *kmap_atomic_pte(page *pg, km_type type)
{
	return (void *)(unsigned long)PVOP_CALL(pv_mmu_ops.kmap_atomic_pte, pg, type);
}
inline void __set_fixmap(unsigned idx, phys_addr_t phys, pgprot_t flags)
{
	PVOP_CALL(pv_mmu_ops.set_fixmap, idx, phys, flags);
}

inline void arch_enter_lazy_mmu_mode(void) { PVOP_CALL(pv_mmu_ops.lazy_mode.enter); }
inline void arch_leave_lazy_mmu_mode(void) { PVOP_CALL(pv_mmu_ops.lazy_mode.leave); }
