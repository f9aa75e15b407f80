// The remaining page-table operations of a Xen guest and the table that installs them: entry
// writes that go through Xen when the table may be pinned, table pages made read-only and
// pinned as they join a pinned address space, fixed mappings of machine pages.
#include <asm/fixmap.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/x86_init.h>
#include <asm/xen/callee_save.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/multicalls.h>
#include <asm/xen/page.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/vmalloc.h>

#ifdef QUORV_IMAGE
// The converters take and give their value in EDX:EAX.
__asm__(".pushsection .text\n" XEN_THUNK_KEEP_ECX(xen_pte_val) XEN_THUNK_KEEP_ECX(xen_make_pte)
	XEN_THUNK_KEEP_ECX(xen_pgd_val) XEN_THUNK_KEEP_ECX(xen_make_pgd) XEN_THUNK_KEEP_ECX(xen_pmd_val)
	XEN_THUNK_KEEP_ECX(xen_make_pmd) ".popsection");
extern "C" {
void __callee_save_xen_pte_val(void);
void __callee_save_xen_make_pte(void);
void __callee_save_xen_pgd_val(void);
void __callee_save_xen_make_pgd(void);
void __callee_save_xen_pmd_val(void);
void __callee_save_xen_make_pmd(void);
}
#endif

namespace {

bool fixmap_is_ram(unsigned idx)
{
	return idx == FIX_VDSO || idx == FIX_APIC_BASE || (idx >= FIX_KMAP_BEGIN && idx <= FIX_KMAP_END) ||
	       idx == FIX_TEXT_POKE0 || idx == FIX_TEXT_POKE1 || (idx >= FIX_BTMAP_END && idx <= FIX_BTMAP_BEGIN) ||
	       idx == FIX_WP_TEST;
}

void set_lowmem_writable(void *vaddr, bool writable)
{
	pte_t *pte = xen_lookup_kernel_pte((unsigned long)vaddr);
	BUG_ON(!pte);
	u64 val = writable ? (pte->pte | _PAGE_RW) : (pte->pte & ~_PAGE_RW);
	if (HYPERVISOR_update_va_mapping((unsigned long)vaddr, val, 0))
		BUG();
}

void alloc_table(mm_struct *mm, unsigned long pfn, xen_pt_level level)
{
	if (!PagePinned(virt_to_page(mm->pgd)))
		return;
	page *pg = pfn_to_page(pfn);
	SetPagePinned(pg);
	vm_unmap_aliases();
	if (PageHighMem(pg)) {
		kmap_flush_unused();
		return;
	}
	set_page_prot(__va(pfn << PAGE_SHIFT), XEN_PAGE_KERNEL_RO);
	if (level == PT_PTE)
		pin_pagetable_pfn(MMUEXT_PIN_L1_TABLE, pfn);
}

void release_table(unsigned long pfn, xen_pt_level level)
{
	page *pg = pfn_to_page(pfn);
	if (!PagePinned(pg))
		return;
	if (!PageHighMem(pg)) {
		if (level == PT_PTE)
			pin_pagetable_pfn(MMUEXT_UNPIN_TABLE, pfn);
		set_page_prot(__va(pfn << PAGE_SHIFT), XEN_PAGE_KERNEL_RW);
	}
	ClearPagePinned(pg);
}

// The boot-time table hooks serve only until the page array exists: from then on the tracked
// variants, which record each page's pinned state, are in the table.
void boot_table_hook_only(void) { BUG_ON(mem_map); }

}  // namespace

extern "C" {

void pin_pagetable_pfn(unsigned int cmd, unsigned long pfn)
{
	mmuext_op op = {cmd, (u32)pfn_to_mfn(pfn), 0};
	if (HYPERVISOR_mmuext_op(&op, 1, nullptr, DOMID_SELF) < 0)
		BUG();
}

void set_page_prot(void *addr, u64 prot)
{
	unsigned long pfn = __pa(addr) >> PAGE_SHIFT;
	u64 pte = xen_make_pte(((u64)pfn << PAGE_SHIFT) | prot);
	if (HYPERVISOR_update_va_mapping((unsigned long)addr, pte, 0))
		BUG();
}

void make_lowmem_page_readonly(void *vaddr) { set_lowmem_writable(vaddr, false); }
void make_lowmem_page_readwrite(void *vaddr) { set_lowmem_writable(vaddr, true); }

// Before the allocator is up a new entry never gains write access its old one lacked: those
// are the page tables Xen has already made read-only.
void __regparm3 xen_set_pte_init(pte_t *ptep, pteval_t pte)
{
	if ((ptep->pte & _PAGE_PRESENT) && !(ptep->pte & _PAGE_RW))
		pte &= ~_PAGE_RW;
	xen_set_pte(ptep, pte);
}

void __regparm3 xen_set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t pte)
{
	if (mm == current->mm || mm == &init_mm) {
		if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU) {
			xen_mc_batch();
			xen_queue_va_mapping(addr, pte, 0);
			xen_mc_issue(PARAVIRT_LAZY_MMU);
			return;
		}
		if (HYPERVISOR_update_va_mapping(addr, pte, 0) == 0)
			return;
	}
	// Xen traps and validates a write into a pinned table.
	xen_set_pte(ptep, pte);
}

void __regparm3 xen_pmd_clear(pmd_t *pmdp) { PVOP_CALL(pv_mmu_ops.set_pmd, pmdp, (pmdval_t)0); }

pteval_t __regparm3 xen_ptep_modify_prot_start(mm_struct *, unsigned long, pte_t *ptep) { return ptep->pte; }

void __regparm3 xen_ptep_modify_prot_commit(mm_struct *, unsigned long, pte_t *ptep, pteval_t pte)
{
	xen_mc_batch();
	mmu_update u = {arbitrary_virt_to_machine(ptep) | MMU_PT_UPDATE_PRESERVE_AD, pte};
	xen_extend_mmu_update(&u);
	xen_mc_issue(PARAVIRT_LAZY_MMU);
}

void *__regparm3 xen_kmap_atomic_pte(page *pg, km_type type)
{
	BUG_ON(PageHighMem(pg));  // page tables never come from high memory here
	pgprot_t prot = {PagePinned(pg) ? XEN_PAGE_KERNEL_RO : XEN_PAGE_KERNEL_RW};
	return kmap_atomic_prot(pg, type, prot);
}

void __regparm3 xen_alloc_pte_init(mm_struct *, unsigned long pfn)
{
	boot_table_hook_only();
	make_lowmem_page_readonly(__va(pfn << PAGE_SHIFT));
	pin_pagetable_pfn(MMUEXT_PIN_L1_TABLE, pfn);
}

void __regparm3 xen_alloc_pmd_init(mm_struct *, unsigned long pfn)
{
	boot_table_hook_only();
	make_lowmem_page_readonly(__va(pfn << PAGE_SHIFT));
}

void __regparm3 xen_release_pte_init(unsigned long pfn)
{
	boot_table_hook_only();
	pin_pagetable_pfn(MMUEXT_UNPIN_TABLE, pfn);
	make_lowmem_page_readwrite(__va(pfn << PAGE_SHIFT));
}

void __regparm3 xen_release_pmd_init(unsigned long pfn)
{
	boot_table_hook_only();
	make_lowmem_page_readwrite(__va(pfn << PAGE_SHIFT));
}

void __regparm3 xen_alloc_pte(mm_struct *mm, unsigned long pfn) { alloc_table(mm, pfn, PT_PTE); }
void __regparm3 xen_alloc_pmd(mm_struct *mm, unsigned long pfn) { alloc_table(mm, pfn, PT_PMD); }
void __regparm3 xen_release_pte(unsigned long pfn) { release_table(pfn, PT_PTE); }
void __regparm3 xen_release_pmd(unsigned long pfn) { release_table(pfn, PT_PMD); }

int __regparm3 xen_pgd_alloc(mm_struct *mm)
{
	BUG_ON(PagePinned(virt_to_page(mm->pgd)));
	return 0;
}

void __regparm3 xen_pgd_free(mm_struct *, pgd_t *) {}

// Ordinary kernel memory is named by its pseudo-physical address; everything else (devices,
// Xen's own pages) by its machine address.
void __regparm3 xen_set_fixmap(unsigned idx, phys_addr_t phys, pgprot_t prot)
{
	u64 p = prot.pgprot;
	if (p & _PAGE_PRESENT)
		p &= __supported_pte_mask;
	u64 val = (phys & PAGE_MASK) | p;
	if (fixmap_is_ram(idx))
		val = xen_make_pte(val);
	__native_set_fixmap(idx, pte_t{{.pte = val}});
}

void __regparm3 xen_set_pte_slot(pte_t *ptep, pteval_t pte) { xen_set_pte(ptep, pte); }

// The shared-info page: Xen's machine page, or the guest's own frame when Xen translates.
void xen_setup_shared_info(void)
{
	if (xen_feature(XENFEAT_auto_translated_physmap)) {
		HYPERVISOR_shared_info = (shared_info *)__va(xen_start_info->shared_info);
	} else {
		xen_set_fixmap(FIX_PARAVIRT_BOOTMAP, xen_start_info->shared_info, pgprot_t{XEN_PAGE_KERNEL_RW});
		HYPERVISOR_shared_info = (shared_info *)fix_to_virt(FIX_PARAVIRT_BOOTMAP);
	}
	xen_setup_mfn_list_list();
}

void xen_pagetable_setup_start(void *) {}

// Once the allocator is up: the post-boot entry writers, and the kernel's tables marked as the
// pinned tables they are.
void xen_pagetable_setup_done(void *)
{
	xen_setup_shared_info();
	pv_mmu_ops.set_pte = xen_set_pte_slot;
	pv_mmu_ops.set_pmd = xen_set_pmd;
	pv_mmu_ops.set_pud = xen_set_pud;
	pv_mmu_ops.alloc_pte = xen_alloc_pte;
	pv_mmu_ops.alloc_pmd = xen_alloc_pmd;
	pv_mmu_ops.release_pte = xen_release_pte;
	pv_mmu_ops.release_pmd = xen_release_pmd;
	__xen_pgd_walk(&init_mm, swapper_pg_dir, xen_mark_pinned, FIXADDR_TOP);
}

void xen_init_mmu_ops(void)
{
	// The generic exchange-and-set pair stays, as Xen's own is only for preserved A/D bits.
	auto start = pv_mmu_ops.ptep_modify_prot_start;
	auto commit = pv_mmu_ops.ptep_modify_prot_commit;
	pv_mmu_ops = {};
	x86_init.paging.pagetable_setup_start = xen_pagetable_setup_start;
	x86_init.paging.pagetable_setup_done = xen_pagetable_setup_done;
	pv_mmu_ops.read_cr2 = xen_read_cr2;
	pv_mmu_ops.write_cr2 = xen_write_cr2;
	pv_mmu_ops.read_cr3 = xen_read_cr3;
	pv_mmu_ops.write_cr3 = xen_write_cr3;
	pv_mmu_ops.activate_mm = xen_activate_mm;
	pv_mmu_ops.dup_mmap = xen_dup_mmap;
	pv_mmu_ops.exit_mmap = xen_exit_mmap;
	pv_mmu_ops.flush_tlb_user = xen_flush_tlb;
	pv_mmu_ops.flush_tlb_kernel = xen_flush_tlb;
	pv_mmu_ops.flush_tlb_single = xen_flush_tlb_single;
	pv_mmu_ops.flush_tlb_others = xen_flush_tlb_others;
	pv_mmu_ops.pgd_alloc = xen_pgd_alloc;
	pv_mmu_ops.pgd_free = xen_pgd_free;
	pv_mmu_ops.alloc_pte = xen_alloc_pte_init;
	pv_mmu_ops.alloc_pmd = xen_alloc_pmd_init;
	pv_mmu_ops.alloc_pmd_clone = (decltype(pv_mmu_ops.alloc_pmd_clone))_paravirt_nop;
	pv_mmu_ops.release_pte = xen_release_pte_init;
	pv_mmu_ops.release_pmd = xen_release_pmd_init;
	pv_mmu_ops.set_pte = xen_set_pte_init;
	pv_mmu_ops.set_pte_at = xen_set_pte_at;
	pv_mmu_ops.set_pmd = xen_set_pmd_hyper;
	pv_mmu_ops.pte_update = (decltype(pv_mmu_ops.pte_update))_paravirt_nop;
	pv_mmu_ops.pte_update_defer = (decltype(pv_mmu_ops.pte_update_defer))_paravirt_nop;
	pv_mmu_ops.ptep_modify_prot_start = start;
	pv_mmu_ops.ptep_modify_prot_commit = commit;
	pv_mmu_ops.pte_val = XEN_CALLEE_SAVE(xen_pte_val);
	pv_mmu_ops.make_pte = XEN_CALLEE_SAVE(xen_make_pte);
	pv_mmu_ops.pgd_val = XEN_CALLEE_SAVE(xen_pgd_val);
	pv_mmu_ops.make_pgd = XEN_CALLEE_SAVE(xen_make_pgd);
	pv_mmu_ops.set_pte_atomic = xen_set_pte_atomic;
	pv_mmu_ops.pte_clear = xen_pte_clear;
	pv_mmu_ops.pmd_clear = xen_pmd_clear;
	pv_mmu_ops.set_pud = xen_set_pud_hyper;
	pv_mmu_ops.pmd_val = XEN_CALLEE_SAVE(xen_pmd_val);
	pv_mmu_ops.make_pmd = XEN_CALLEE_SAVE(xen_make_pmd);
	pv_mmu_ops.kmap_atomic_pte = xen_kmap_atomic_pte;
	pv_mmu_ops.lazy_mode.enter = (decltype(pv_mmu_ops.lazy_mode.enter))paravirt_enter_lazy_mmu;
	pv_mmu_ops.lazy_mode.leave = xen_leave_lazy_mmu;
	pv_mmu_ops.set_fixmap = xen_set_fixmap;
}
}
