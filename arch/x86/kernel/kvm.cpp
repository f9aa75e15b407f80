// The KVM guest: no I/O delay where the host needs none, and page-table updates handed to the
// host as MMU-operation records, batched per CPU inside lazy MMU sections.
#include <asm/io_apic.h>
#include <asm/kvm_para.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {
struct kvm_para_state {
	u8 mmu_queue[MMU_QUEUE_SIZE];
	unsigned mmu_queue_len;
};

DEFINE_PER_CPU(kvm_para_state, para_state);

kvm_para_state *kvm_para_state_this(void) { return &__get_cpu_var(para_state); }

void __regparm3 kvm_io_delay(void) {}

// The host consumes what it can per call; an answer outside 1..len would loop for ever or run
// past the records, so it ends the batch.
void kvm_mmu_op(const void *buffer, unsigned len)
{
	const u8 *p = (const u8 *)buffer;
	while (len) {
		long r = kvm_hypercall3(KVM_HC_MMU_OP, len, (unsigned long)__pa(p), 0);
		if (r <= 0 || (unsigned long)r > len) {
			printk(KERN_ERR "kvm: MMU operation refused (%ld of %u bytes)\n", r, len);
			return;
		}
		p += r;
		len -= (unsigned)r;
	}
}

void mmu_queue_flush(kvm_para_state *state)
{
	if (state->mmu_queue_len) {
		kvm_mmu_op(state->mmu_queue, state->mmu_queue_len);
		state->mmu_queue_len = 0;
	}
}

void kvm_deferred_mmu_op(const void *buffer, unsigned len)
{
	if (paravirt_get_lazy_mode() != PARAVIRT_LAZY_MMU) {
		kvm_mmu_op(buffer, len);
		return;
	}
	kvm_para_state *state = kvm_para_state_this();
	if (state->mmu_queue_len + len > sizeof(state->mmu_queue))
		mmu_queue_flush(state);
	memcpy(state->mmu_queue + state->mmu_queue_len, buffer, len);
	state->mmu_queue_len += len;
}

// The entry may sit in a temporary mapping of a high-memory page table.
void mmu_write(void *dest, u64 val)
{
	kvm_mmu_op_write_pte wpte = {};
	wpte.header.op = KVM_MMU_OP_WRITE_PTE;
	wpte.pte_phys = ((u64)page_to_pfn(kmap_atomic_to_page(dest)) << PAGE_SHIFT) +
			((unsigned long)dest & ~PAGE_MASK);
	wpte.pte_val = val;
	kvm_deferred_mmu_op(&wpte, sizeof(wpte));
}

void __regparm3 kvm_set_pte(pte_t *ptep, pteval_t pte) { mmu_write(ptep, pte_val(pte_t{{.pte = pte}})); }

void __regparm3 kvm_set_pte_at(mm_struct *, unsigned long, pte_t *ptep, pteval_t pte)
{
	mmu_write(ptep, pte_val(pte_t{{.pte = pte}}));
}

void __regparm3 kvm_set_pmd(pmd_t *pmdp, pmdval_t pmd) { mmu_write(pmdp, pmd_val(pmd_t{pmd})); }

void __regparm3 kvm_set_pte_atomic(pte_t *ptep, pteval_t pte) { mmu_write(ptep, pte_val(pte_t{{.pte = pte}})); }

void __regparm3 kvm_pte_clear(mm_struct *, unsigned long, pte_t *ptep) { mmu_write(ptep, 0); }

void __regparm3 kvm_pmd_clear(pmd_t *pmdp) { mmu_write(pmdp, 0); }

// The middle level is folded into the top one: its value reads as a top-level entry's.
void __regparm3 kvm_set_pud(pud_t *pudp, pudval_t pud) { mmu_write(pudp, pgd_val(pgd_t{pud})); }

void __regparm3 kvm_flush_tlb(void)
{
	kvm_mmu_op_flush_tlb ftlb = {};
	ftlb.header.op = KVM_MMU_OP_FLUSH_TLB;
	kvm_deferred_mmu_op(&ftlb, sizeof(ftlb));
}

void __regparm3 kvm_release_pt(unsigned long pfn)
{
	kvm_mmu_op_release_pt rpt = {};
	rpt.header.op = KVM_MMU_OP_RELEASE_PT;
	rpt.pt_phys = (u64)pfn << PAGE_SHIFT;
	kvm_mmu_op(&rpt, sizeof(rpt));
}

void __regparm3 kvm_enter_lazy_mmu(void) { paravirt_enter_lazy_mmu(); }

void __regparm3 kvm_leave_lazy_mmu(void)
{
	mmu_queue_flush(kvm_para_state_this());
	paravirt_leave_lazy_mmu();
}

void paravirt_ops_setup(void)
{
	pv_info.name = "KVM";
	pv_info.paravirt_enabled = 1;

	if (kvm_para_has_feature(KVM_FEATURE_NOP_IO_DELAY))
		pv_cpu_ops.io_delay = kvm_io_delay;

	if (kvm_para_has_feature(KVM_FEATURE_MMU_OP)) {
		pv_mmu_ops.set_pte = kvm_set_pte;
		pv_mmu_ops.set_pte_at = kvm_set_pte_at;
		pv_mmu_ops.set_pmd = kvm_set_pmd;
		pv_mmu_ops.set_pte_atomic = kvm_set_pte_atomic;
		pv_mmu_ops.pte_clear = kvm_pte_clear;
		pv_mmu_ops.pmd_clear = kvm_pmd_clear;
		pv_mmu_ops.set_pud = kvm_set_pud;
		pv_mmu_ops.flush_tlb_user = kvm_flush_tlb;
		pv_mmu_ops.release_pte = kvm_release_pt;
		pv_mmu_ops.release_pmd = kvm_release_pt;
		pv_mmu_ops.release_pud = kvm_release_pt;
		pv_mmu_ops.lazy_mode.enter = kvm_enter_lazy_mmu;
		pv_mmu_ops.lazy_mode.leave = kvm_leave_lazy_mmu;
	}
}
}

extern "C" void kvm_guest_init(void)
{
	if (!kvm_para_available())
		return;
	paravirt_ops_setup();
	no_timer_check = 1;
}
