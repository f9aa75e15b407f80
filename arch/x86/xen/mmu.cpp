// Page-table entries and the TLB of a paravirtualised Xen guest: frames in entries are machine
// frames, pinned tables change only through mmu_update, and the base pointer and flushes are
// hypercalls queued in the multicall batch.
#include <asm/atomic64.h>
#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <asm/paravirt.h>
#include <asm/pgtable_32_types.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/multicalls.h>
#include <asm/xen/xen_ops.h>
#include <asm/xen/page.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/printk.h>
#include <quorv/smp.h>

extern "C" {
DEFINE_PER_CPU(unsigned long, xen_cr3);
DEFINE_PER_CPU(unsigned long, xen_current_cr3);
}

namespace {

u64 pte_pfn_to_mfn(u64 val)
{
	if (!(val & _PAGE_PRESENT))
		return val;
	unsigned long pfn = (unsigned long)((val & XEN_PTE_MFN_MASK) >> PAGE_SHIFT);
	return (val & ~XEN_PTE_MFN_MASK) | ((u64)pfn_to_mfn(pfn) << PAGE_SHIFT);
}

u64 pte_mfn_to_pfn(u64 val)
{
	if (!(val & _PAGE_PRESENT))
		return val;
	unsigned long mfn = (unsigned long)((val & XEN_PTE_MFN_MASK) >> PAGE_SHIFT);
	return (val & ~XEN_PTE_MFN_MASK) | ((u64)mfn_to_pfn(mfn) << PAGE_SHIFT);
}

bool page_pinned(const void *ptr) { return PagePinned(virt_to_page(ptr)); }

// The value is an entry as the table holds it, machine frame and all.
void queue_mmu_update(void *ptr, u64 val)
{
	xen_mc_batch();
	mmu_update u = {virt_to_machine(ptr), val};
	xen_extend_mmu_update(&u);
	xen_mc_issue(PARAVIRT_LAZY_MMU);
}

void set_current_cr3(void *v) { __get_cpu_var(xen_current_cr3) = (unsigned long)v; }

}  // namespace

extern "C" {

void xen_queue_mmuext(u32 cmd, u32 arg1, u32 arg2)
{
	multicall_space mcs = __xen_mc_entry(sizeof(mmuext_op));
	auto *op = (mmuext_op *)mcs.args;
	*op = {cmd, arg1, arg2};
	*mcs.mc = {};
	mcs.mc->op = __HYPERVISOR_mmuext_op;
	mcs.mc->args[0] = (unsigned long)op;
	mcs.mc->args[1] = 1;
	mcs.mc->args[3] = DOMID_SELF;
}

void xen_queue_va_mapping(unsigned long va, u64 pte, unsigned long flags)
{
	multicall_space mcs = __xen_mc_entry(0);
	*mcs.mc = {};
	mcs.mc->op = __HYPERVISOR_update_va_mapping;
	mcs.mc->args[0] = va;
	mcs.mc->args[1] = xen_lo(pte);
	mcs.mc->args[2] = xen_hi(pte);
	mcs.mc->args[3] = flags;
}

pteval_t __regparm3 xen_pte_val(pteval_t pte) { return pte_mfn_to_pfn(pte); }
pteval_t __regparm3 xen_make_pte(pteval_t pte) { return pte_pfn_to_mfn(pte); }
pmdval_t __regparm3 xen_pmd_val(pmdval_t pmd) { return pte_mfn_to_pfn(pmd); }
pmdval_t __regparm3 xen_make_pmd(pmdval_t pmd) { return pte_pfn_to_mfn(pmd); }
pgdval_t __regparm3 xen_pgd_val(pgdval_t pgd) { return pte_mfn_to_pfn(pgd); }
pgdval_t __regparm3 xen_make_pgd(pgdval_t pgd) { return pte_pfn_to_mfn(pgd); }

// Appends to the batch's last mmu_update when it has room, so a run of updates is one entry.
void xen_extend_mmu_update(const mmu_update *u)
{
	multicall_space mcs = xen_mc_extend_args(__HYPERVISOR_mmu_update, sizeof(mmu_update));
	if (mcs.mc) {
		mcs.mc->args[1]++;
	} else {
		mcs = __xen_mc_entry(sizeof(mmu_update));
		*mcs.mc = {};
		mcs.mc->op = __HYPERVISOR_mmu_update;
		mcs.mc->args[0] = (unsigned long)mcs.args;
		mcs.mc->args[1] = 1;
		mcs.mc->args[2] = 0;
		mcs.mc->args[3] = DOMID_SELF;
	}
	*(mmu_update *)mcs.args = *u;
}

// The kernel's entry for a virtual address, walking tables whose entries hold machine
// frames; null when none maps it.
pte_t *xen_lookup_kernel_pte(unsigned long addr)
{
	pgd_t pgd = *pgd_offset_k(addr);
	if (!pgd_present(pgd))
		return nullptr;
	auto *pmds = (pmd_t *)__va(pte_mfn_to_pfn(pgd.pgd) & XEN_PTE_MFN_MASK);
	pmd_t *pmd = &pmds[pmd_index(addr)];
	if (!pmd_present(*pmd))
		return nullptr;
	if (pmd_large(*pmd))
		return (pte_t *)pmd;
	auto *ptes = (pte_t *)__va(pte_mfn_to_pfn(pmd->pmd) & XEN_PTE_MFN_MASK);
	pte_t *pte = &ptes[pte_index(addr)];
	return (pte->pte & _PAGE_PRESENT) ? pte : nullptr;
}

// The direct map translates through the p2m; any other address through the kernel's tables.
u64 arbitrary_virt_to_machine(void *vaddr)
{
	unsigned long addr = (unsigned long)vaddr;
	if (addr - PAGE_OFFSET < (unsigned long)high_memory - PAGE_OFFSET)
		return virt_to_machine(vaddr);
	pte_t *pte = xen_lookup_kernel_pte(addr);
	BUG_ON(!pte);
	bool large = pmd_large(pmd_t{pte->pte});
	u64 span = large ? (u64)PMD_SIZE - 1 : (u64)~PAGE_MASK;
	return (pte->pte & XEN_PTE_MFN_MASK & ~span) | (addr & span);
}

unsigned long arbitrary_virt_to_mfn(void *vaddr) { return (unsigned long)(arbitrary_virt_to_machine(vaddr) >> PAGE_SHIFT); }

// The frame is a machine frame already, so it goes into the entry unconverted; the kernel's
// single-entry path has Xen write it when the table is pinned.
void set_pte_mfn(unsigned long vaddr, unsigned long mfn, pgprot_t flags)
{
	u64 prot = flags.pgprot;
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	set_pte_vaddr(vaddr, pte_t{{.pte = ((u64)mfn << PAGE_SHIFT) | prot}});
}

void xen_set_pte(pte_t *ptep, pteval_t pte)
{
	ptep->pte_high = (unsigned long)(pte >> 32);
	barrier();
	ptep->pte_low = (unsigned long)pte;
}

void __regparm3 xen_set_pte_atomic(pte_t *ptep, pteval_t pte)
{
	u64 old = ptep->pte;
	for (;;) {
		u64 found = cmpxchg8b(&ptep->pte, old, pte);
		if (found == old)
			return;
		old = found;
	}
}

void __regparm3 xen_pte_clear(mm_struct *, unsigned long, pte_t *ptep)
{
	ptep->pte_low = 0;
	barrier();
	ptep->pte_high = 0;
}

void __regparm3 xen_set_pmd_hyper(pmd_t *ptr, pmdval_t val) { queue_mmu_update(ptr, val); }

void __regparm3 xen_set_pmd(pmd_t *ptr, pmdval_t val)
{
	// An unpinned table is ordinary memory; Xen has made a pinned one read-only.
	if (!page_pinned(ptr)) {
		ptr->pmd = val;
		return;
	}
	xen_set_pmd_hyper(ptr, val);
}

void __regparm3 xen_set_pud_hyper(pud_t *ptr, pudval_t val) { queue_mmu_update(ptr, val); }

void __regparm3 xen_set_pud(pud_t *ptr, pudval_t val)
{
	if (!page_pinned(ptr)) {
		ptr->pgd.pgd = val;
		return;
	}
	xen_set_pud_hyper(ptr, val);
}

unsigned long __regparm3 xen_read_cr2(void) { return __get_cpu_var(xen_vcpu)->arch.cr2; }
void __regparm3 xen_write_cr2(unsigned long cr2) { __get_cpu_var(xen_vcpu)->arch.cr2 = cr2; }
unsigned long __regparm3 xen_read_cr3(void) { return __get_cpu_var(xen_cr3); }

// xen_current_cr3 changes only once the batch that loads the base has been issued.
void __regparm3 xen_write_cr3(unsigned long cr3)
{
	xen_mc_batch();
	__get_cpu_var(xen_cr3) = cr3;
	unsigned long mfn = cr3 ? pfn_to_mfn(PFN_DOWN(cr3)) : 0;
	WARN_ON(mfn == 0);
	xen_queue_mmuext(MMUEXT_NEW_BASEPTR, (u32)mfn, 0);
	__get_cpu_var(xen_cr3) = cr3;
	xen_mc_callback(set_current_cr3, (void *)cr3);
	xen_mc_issue(PARAVIRT_LAZY_CPU);
}

void __regparm3 xen_flush_tlb(void)
{
	xen_mc_batch();
	xen_queue_mmuext(MMUEXT_TLB_FLUSH_LOCAL, 0, 0);
	xen_mc_issue(PARAVIRT_LAZY_MMU);
}

void __regparm3 xen_flush_tlb_single(unsigned long addr)
{
	xen_mc_batch();
	xen_queue_mmuext(MMUEXT_INVLPG_LOCAL, (u32)(addr & PAGE_MASK), 0);
	xen_mc_issue(PARAVIRT_LAZY_MMU);
}

// The vcpu mask travels beside the record: the other online CPUs of the set.
void __regparm3 xen_flush_tlb_others(const cpumask *cpus, mm_struct *, unsigned long va)
{
	struct args {
		mmuext_op op;
		u32 mask;
	};
	static_assert(sizeof(args) == 16);
	if (cpumask_empty(cpus))
		return;
	multicall_space mcs = xen_mc_entry(sizeof(args));
	auto *a = (args *)mcs.args;
	a->mask = 0;
	for (unsigned int cpu = 0; cpu < 32 && cpu < nr_cpu_ids; cpu++)
		if (cpumask_test_cpu(cpu, cpus) && cpu_online(cpu) && cpu != smp_processor_id())
			a->mask |= 1u << cpu;
	if (va == ~0UL)
		a->op = {MMUEXT_TLB_FLUSH_MULTI, 0, (u32)(unsigned long)&a->mask};
	else
		a->op = {MMUEXT_INVLPG_MULTI, (u32)va, (u32)(unsigned long)&a->mask};
	*mcs.mc = {};
	mcs.mc->op = __HYPERVISOR_mmuext_op;
	mcs.mc->args[0] = (unsigned long)&a->op;
	mcs.mc->args[1] = 1;
	mcs.mc->args[3] = DOMID_SELF;
	xen_mc_issue(PARAVIRT_LAZY_MMU);
}

// An HVM guest tells Xen which page directory is going, so Xen drops its shadow of it at once.
void __regparm3 xen_hvm_exit_mmap(mm_struct *mm)
{
	xen_hvm_pagetable_dying a = {DOMID_SELF, {}, __pa(mm->pgd)};
	WARN_ONCE(HYPERVISOR_hvm_op(HVMOP_pagetable_dying, &a) < 0, "xen_hvm_exit_mmap: pagetable_dying failed\n");
}

void xen_hvm_init_mmu_ops(void)
{
	xen_hvm_pagetable_dying a = {DOMID_SELF, {}, 0};
	if (HYPERVISOR_hvm_op(HVMOP_pagetable_dying, &a) < 0) {
		printk(KERN_DEBUG "HVMOP_pagetable_dying not supported\n");
		return;
	}
	pv_mmu_ops.exit_mmap = xen_hvm_exit_mmap;
}

void __regparm3 xen_leave_lazy_mmu(void)
{
	xen_mc_flush();
	paravirt_leave_lazy_mmu();
}
}

// Xen keeps the top of every address space; the fixmap goes right below what it keeps.
extern "C" void xen_reserve_top(void)
{
	xen_platform_parameters pp;
	unsigned long top = MACH2PHYS_VIRT_START;  // where Xen's space begins when it does not say
	if (HYPERVISOR_xen_version(XENVER_platform_parameters, &pp) == 0)
		top = pp.virt_start;
	reserve_top_address(-top);
}
