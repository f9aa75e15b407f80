// The paravirt operation tables: every privileged processor operation is a slot here, filled
// with the native version and overwritten by a hypervisor guest during early boot. The slot
// index within the seven tables laid end to end is the patch type of a call site.
#pragma once

#include <asm/desc_defs.h>
#include <asm/kmap_types.h>
#include <asm/paravirt_irq.h>
#include <asm/pgtable_types.h>
#include <quorv/compiler.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <stddef.h>

extern "C" {
struct cpumask;
struct mm_struct;
struct page;
struct task_struct;
struct thread_struct;
struct tss_struct;

struct pv_info {
	unsigned int kernel_rpl;   // ring the kernel runs in
	int shared_kernel_pmd;     // one kernel middle directory shared by all page directories
	int paravirt_enabled;      // running under a hypervisor guest
	const char *name;
};

// Every slot holds a function of the kernel's register convention (__regparm3): the first
// three argument words in EAX, EDX and ECX, the rest on the stack, the result in EAX or
// EDX:EAX. Call sites and guests' replacements keep to it, so a site can become a direct call.

struct pv_lazy_ops {
	void (__regparm3 *enter)(void);
	void (__regparm3 *leave)(void);
};

struct pv_init_ops {
	// Rewrites one call site in buf; returns the bytes used (the rest becomes NOPs).
	unsigned (__regparm3 *patch)(u8 type, u16 clobbers, void *buf, unsigned long addr, unsigned len);
};

struct pv_time_ops {
	unsigned long long (__regparm3 *sched_clock)(void);
	unsigned long (__regparm3 *get_tsc_khz)(void);
};

struct pv_cpu_ops {
	unsigned long (__regparm3 *get_debugreg)(int regno);
	void (__regparm3 *set_debugreg)(int regno, unsigned long value);
	void (__regparm3 *clts)(void);
	unsigned long (__regparm3 *read_cr0)(void);
	void (__regparm3 *write_cr0)(unsigned long value);
	unsigned long (__regparm3 *read_cr4_safe)(void);
	unsigned long (__regparm3 *read_cr4)(void);
	void (__regparm3 *write_cr4)(unsigned long value);
	void (__regparm3 *load_tr_desc)(void);
	void (__regparm3 *load_gdt)(const desc_ptr *dtr);
	void (__regparm3 *load_idt)(const desc_ptr *dtr);
	void (__regparm3 *store_gdt)(desc_ptr *dtr);
	void (__regparm3 *store_idt)(desc_ptr *dtr);
	void (__regparm3 *set_ldt)(const void *addr, unsigned entries);
	unsigned long (__regparm3 *store_tr)(void);
	void (__regparm3 *load_tls)(thread_struct *t, unsigned int cpu);
	void (__regparm3 *write_ldt_entry)(desc_struct *ldt, int entry, const void *desc);
	void (__regparm3 *write_gdt_entry)(desc_struct *gdt, int entry, const void *desc, int type);
	void (__regparm3 *write_idt_entry)(gate_desc *idt, int entry, const gate_desc *gate);
	void (__regparm3 *alloc_ldt)(desc_struct *ldt, unsigned entries);
	void (__regparm3 *free_ldt)(desc_struct *ldt, unsigned entries);
	void (__regparm3 *load_sp0)(tss_struct *tss, thread_struct *t);
	void (__regparm3 *set_iopl_mask)(unsigned mask);
	void (__regparm3 *wbinvd)(void);
	void (__regparm3 *io_delay)(void);
	void (__regparm3 *cpuid)(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx);
	u64 (__regparm3 *read_msr)(unsigned int msr, int *err);
	int (__regparm3 *rdmsr_regs)(u32 *regs);
	int (__regparm3 *write_msr)(unsigned int msr, unsigned low, unsigned high);
	int (__regparm3 *wrmsr_regs)(u32 *regs);
	u64 (__regparm3 *read_tsc)(void);
	u64 (__regparm3 *read_pmc)(int counter);
	unsigned long long (__regparm3 *read_tscp)(unsigned int *aux);
	// Entry-code exits: reached by a jump, they do not return.
	void (__regparm3 *irq_enable_sysexit)(void);
	void (__regparm3 *usergs_sysret64)(void);
	void (__regparm3 *usergs_sysret32)(void);
	void (__regparm3 *iret)(void);
	void (__regparm3 *swapgs)(void);
	void (__regparm3 *start_context_switch)(task_struct *prev);
	void (__regparm3 *end_context_switch)(task_struct *next);
};

struct pv_apic_ops {
	void (__regparm3 *startup_ipi_hook)(int phys_apicid, unsigned long start_eip, unsigned long start_esp);
};

// Page-table values travel as 64-bit integers (two 32-bit halves, EDX:EAX on return).
struct pv_mmu_ops {
	unsigned long (__regparm3 *read_cr2)(void);
	void (__regparm3 *write_cr2)(unsigned long value);
	unsigned long (__regparm3 *read_cr3)(void);
	void (__regparm3 *write_cr3)(unsigned long value);
	void (__regparm3 *activate_mm)(mm_struct *prev, mm_struct *next);
	void (__regparm3 *dup_mmap)(mm_struct *oldmm, mm_struct *mm);
	void (__regparm3 *exit_mmap)(mm_struct *mm);
	void (__regparm3 *flush_tlb_user)(void);
	void (__regparm3 *flush_tlb_kernel)(void);
	void (__regparm3 *flush_tlb_single)(unsigned long addr);
	void (__regparm3 *flush_tlb_others)(const cpumask *cpus, mm_struct *mm, unsigned long va);
	int (__regparm3 *pgd_alloc)(mm_struct *mm);
	void (__regparm3 *pgd_free)(mm_struct *mm, pgd_t *pgd);
	void (__regparm3 *alloc_pte)(mm_struct *mm, unsigned long pfn);
	void (__regparm3 *alloc_pmd)(mm_struct *mm, unsigned long pfn);
	void (__regparm3 *alloc_pmd_clone)(unsigned long pfn, unsigned long clonepfn, unsigned long start,
				unsigned long count);
	void (__regparm3 *alloc_pud)(mm_struct *mm, unsigned long pfn);
	void (__regparm3 *release_pte)(unsigned long pfn);
	void (__regparm3 *release_pmd)(unsigned long pfn);
	void (__regparm3 *release_pud)(unsigned long pfn);
	void (__regparm3 *set_pte)(pte_t *ptep, pteval_t pteval);
	void (__regparm3 *set_pte_at)(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t pteval);
	void (__regparm3 *set_pmd)(pmd_t *pmdp, pmdval_t pmdval);
	void (__regparm3 *pte_update)(mm_struct *mm, unsigned long addr, pte_t *ptep);
	void (__regparm3 *pte_update_defer)(mm_struct *mm, unsigned long addr, pte_t *ptep);
	pteval_t (__regparm3 *ptep_modify_prot_start)(mm_struct *mm, unsigned long addr, pte_t *ptep);
	void (__regparm3 *ptep_modify_prot_commit)(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t pte);
	paravirt_callee_save pte_val;   // pteval_t (pteval_t)
	paravirt_callee_save make_pte;  // pteval_t (pteval_t)
	paravirt_callee_save pgd_val;   // pgdval_t (pgdval_t)
	paravirt_callee_save make_pgd;  // pgdval_t (pgdval_t)
	void (__regparm3 *set_pte_atomic)(pte_t *ptep, pteval_t pteval);
	void (__regparm3 *pte_clear)(mm_struct *mm, unsigned long addr, pte_t *ptep);
	void (__regparm3 *pmd_clear)(pmd_t *pmdp);
	void (__regparm3 *set_pud)(pud_t *pudp, pudval_t pudval);
	paravirt_callee_save pmd_val;   // pmdval_t (pmdval_t)
	paravirt_callee_save make_pmd;  // pmdval_t (pmdval_t)
	void *(__regparm3 *kmap_atomic_pte)(page *pg, km_type type);
	pv_lazy_ops lazy_mode;
	void (__regparm3 *set_fixmap)(unsigned idx, phys_addr_t phys, pgprot_t flags);
};

// A type only: spinlocks are always native, so no table of this type exists. Its slots keep
// their place in the patch-type numbering.
struct pv_lock_ops {
	int (__regparm3 *spin_is_locked)(raw_spinlock_t *lock);
	int (__regparm3 *spin_is_contended)(raw_spinlock_t *lock);
	void (__regparm3 *spin_lock)(raw_spinlock_t *lock);
	void (__regparm3 *spin_lock_flags)(raw_spinlock_t *lock, unsigned long flags);
	int (__regparm3 *spin_trylock)(raw_spinlock_t *lock);
	void (__regparm3 *spin_unlock)(raw_spinlock_t *lock);
};

// The seven tables end to end; a slot's patch type is its offset here divided by 4.
struct paravirt_patch_template {
	::pv_init_ops pv_init_ops;
	::pv_time_ops pv_time_ops;
	::pv_cpu_ops pv_cpu_ops;
	struct pv_irq_ops pv_irq_ops;
	::pv_apic_ops pv_apic_ops;
	::pv_mmu_ops pv_mmu_ops;
	::pv_lock_ops pv_lock_ops;
};

// One patchable call site, recorded in .parainstructions.
struct paravirt_patch_site {
	u8 *instr;
	u8 instrtype;  // patch type
	u8 len;        // bytes at instr, at most 254
	u16 clobbers;  // CLBR_* registers the replacement may change
};
static_assert(sizeof(paravirt_patch_site) == 8);
static_assert(offsetof(paravirt_patch_site, instrtype) == 4 && offsetof(paravirt_patch_site, len) == 5 &&
	      offsetof(paravirt_patch_site, clobbers) == 6);

enum paravirt_lazy_mode {
	PARAVIRT_LAZY_NONE,
	PARAVIRT_LAZY_MMU,
	PARAVIRT_LAZY_CPU,
};

extern pv_info pv_info;
extern pv_init_ops pv_init_ops;
extern pv_time_ops pv_time_ops;
extern pv_cpu_ops pv_cpu_ops;
extern pv_apic_ops pv_apic_ops;
extern pv_mmu_ops pv_mmu_ops;

// Patchers: each returns the number of bytes of buf it filled (0 to len).
unsigned __regparm3 native_patch(u8 type, u16 clobbers, void *buf, unsigned long addr, unsigned len);
unsigned paravirt_patch_default(u8 type, u16 clobbers, void *buf, unsigned long addr, unsigned len);
unsigned paravirt_patch_insns(void *buf, unsigned len, const char *start, const char *end);
unsigned paravirt_patch_call(void *buf, const void *target, u16 tgt_clobbers, unsigned long addr,
			     u16 site_clobbers, unsigned len);
unsigned paravirt_patch_jmp(void *buf, const void *target, unsigned long addr, unsigned len);
unsigned paravirt_patch_nop(void);
unsigned paravirt_patch_ignore(unsigned len);
unsigned paravirt_patch_ident_32(void *buf, unsigned len);
unsigned paravirt_patch_ident_64(void *buf, unsigned len);
void *get_call_destination(u8 type);

// Marker functions: doing nothing, and returning the argument unchanged.
// They follow the callee-save convention, so any slot may hold them.
void __regparm3 _paravirt_nop(void);
u32 __regparm3 _paravirt_ident_32(u32 x);
u64 __regparm3 _paravirt_ident_64(u64 x);

// The lazy MMU mode of this CPU, for guests that batch page-table updates.
void paravirt_enter_lazy_mmu(void);
void paravirt_leave_lazy_mmu(void);
// A switch away from prev in lazy MMU mode flushes the batch and remembers it in prev's
// thread flags; the switch to next resumes next's batch.
void paravirt_start_context_switch(task_struct *prev);
void paravirt_end_context_switch(task_struct *next);
// PARAVIRT_LAZY_NONE in interrupt context, else this CPU's mode.
paravirt_lazy_mode paravirt_get_lazy_mode(void);
void arch_flush_lazy_mmu_mode(void);

int paravirt_disable_iospace(void);
void default_banner(void);

// Native operations owned by neighbouring code that the tables start out with.
void __regparm3 native_io_delay(void);
int __regparm3 native_rdmsr_safe_regs(u32 *regs);
int __regparm3 native_wrmsr_safe_regs(u32 *regs);
}

#define PARAVIRT_PATCH(x) (offsetof(paravirt_patch_template, x) / sizeof(void *))
#define PARAVIRT_NR_PATCH_TYPES (sizeof(paravirt_patch_template) / sizeof(void *))

static_assert(PARAVIRT_NR_PATCH_TYPES == 97);
static_assert(PARAVIRT_PATCH(pv_init_ops.patch) == 0);
static_assert(PARAVIRT_PATCH(pv_time_ops.sched_clock) == 1 && PARAVIRT_PATCH(pv_time_ops.get_tsc_khz) == 2);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.get_debugreg) == 3 && PARAVIRT_PATCH(pv_cpu_ops.clts) == 5);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.load_tls) == 18 && PARAVIRT_PATCH(pv_cpu_ops.io_delay) == 27);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.read_tsc) == 33 && PARAVIRT_PATCH(pv_cpu_ops.irq_enable_sysexit) == 36);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.iret) == 39 && PARAVIRT_PATCH(pv_cpu_ops.end_context_switch) == 42);
static_assert(PARAVIRT_PATCH(pv_irq_ops.save_fl) == PARAVIRT_PATCH_SAVE_FL &&
	      PARAVIRT_PATCH(pv_irq_ops.restore_fl) == PARAVIRT_PATCH_RESTORE_FL);
static_assert(PARAVIRT_PATCH(pv_irq_ops.irq_disable) == PARAVIRT_PATCH_IRQ_DISABLE &&
	      PARAVIRT_PATCH(pv_irq_ops.irq_enable) == PARAVIRT_PATCH_IRQ_ENABLE);
static_assert(PARAVIRT_PATCH(pv_irq_ops.halt) == 48 && PARAVIRT_PATCH(pv_apic_ops.startup_ipi_hook) == 49);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.read_cr2) == 50 && PARAVIRT_PATCH(pv_mmu_ops.read_cr3) == 52);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.write_cr3) == 53 && PARAVIRT_PATCH(pv_mmu_ops.flush_tlb_user) == 57);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.set_pte) == 70 && PARAVIRT_PATCH(pv_mmu_ops.pte_val) == 77);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.make_pmd) == 86 && PARAVIRT_PATCH(pv_mmu_ops.kmap_atomic_pte) == 87);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.lazy_mode.enter) == 88 && PARAVIRT_PATCH(pv_mmu_ops.lazy_mode.leave) == 89);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.set_fixmap) == 90);
static_assert(PARAVIRT_PATCH(pv_lock_ops.spin_is_locked) == 91 && PARAVIRT_PATCH(pv_lock_ops.spin_unlock) == 96);
static_assert(sizeof(pv_cpu_ops) == 40 * 4 && sizeof(pv_irq_ops) == 6 * 4 && sizeof(pv_mmu_ops) == 41 * 4);

// The native operations of the tables. The ones that execute privileged instructions have
// host versions in the host test build.
extern "C" {
unsigned long __regparm3 native_get_debugreg(int regno);
void __regparm3 native_set_debugreg(int regno, unsigned long value);
void __regparm3 native_clts(void);
unsigned long __regparm3 native_read_cr0(void);
void __regparm3 native_write_cr0(unsigned long value);
unsigned long __regparm3 native_read_cr2(void);
void __regparm3 native_write_cr2(unsigned long value);
unsigned long __regparm3 native_read_cr3(void);
void __regparm3 native_write_cr3(unsigned long value);
unsigned long __regparm3 native_read_cr4(void);
unsigned long __regparm3 native_read_cr4_safe(void);
void __regparm3 native_write_cr4(unsigned long value);
void __regparm3 native_wbinvd(void);
void __regparm3 native_load_tr_desc(void);
void __regparm3 native_load_gdt(const desc_ptr *dtr);
void __regparm3 native_load_idt(const desc_ptr *dtr);
void __regparm3 native_store_gdt(desc_ptr *dtr);
void __regparm3 native_store_idt(desc_ptr *dtr);
unsigned long __regparm3 native_store_tr(void);
void native_load_ldt_selector(unsigned short selector);
void __regparm3 native_set_iopl_mask(unsigned mask);
void __regparm3 native_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx);
u64 __regparm3 native_read_msr_safe(unsigned int msr, int *err);
int __regparm3 native_write_msr_safe(unsigned int msr, unsigned low, unsigned high);
u64 __regparm3 native_read_pmc(int counter);
unsigned long long __regparm3 native_read_tscp(unsigned int *aux);
void __regparm3 native_safe_halt(void);
void __regparm3 native_halt(void);
void __regparm3 native_flush_tlb_single(unsigned long addr);
}
