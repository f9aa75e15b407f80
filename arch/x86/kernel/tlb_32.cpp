// TLB shootdown between CPUs: a sender stores the address space and address in the mailbox
// of its vector (CPU number modulo 8), interrupts the CPUs that may cache them and waits until
// each has flushed and cleared its bit.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <asm/ptrace.h>
#include <asm/system.h>
#include <asm/tlbflush.h>
#include <quorv/cpumask.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

namespace {

struct alignas(64) flush_state_rec {
	mm_struct *flush_mm;  // null while idle
	unsigned long flush_va;  // TLB_FLUSH_ALL for the whole space
	spinlock_t tlbstate_lock;  // serialises senders sharing this mailbox
	cpumask flush_cpumask;  // CPUs still to acknowledge
};
static_assert(sizeof(flush_state_rec) == 64);

flush_state_rec flush_state[NUM_INVALIDATE_TLB_VECTORS];

void do_flush_tlb_all(void *)
{
	__flush_tlb_all();
	if (__get_cpu_var(cpu_tlbstate).state == TLBSTATE_LAZY)
		leave_mm(smp_processor_id());
}

}  // namespace

extern "C" {
void native_flush_tlb_others(const cpumask *cpumask, mm_struct *mm, unsigned long va)
{
	int cpu = smp_processor_id();
	int sender = cpu % NUM_INVALIDATE_TLB_VECTORS;
	flush_state_rec *f = &flush_state[sender];

	spin_lock(&f->tlbstate_lock);
	f->flush_mm = mm;
	f->flush_va = va;
	// An offline CPU stays in the masks of the mms it ran but never answers: only online CPUs
	// are asked, and one that goes offline meanwhile is no longer waited for.
	cpumask_and(&f->flush_cpumask, cpumask, cpu_online_mask);
	cpumask_clear_cpu(cpu, &f->flush_cpumask);
	if (!cpumask_empty(&f->flush_cpumask)) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		apic->send_IPI_mask(&f->flush_cpumask, INVALIDATE_TLB_VECTOR_START + sender);
		while (cpumask_intersects(&f->flush_cpumask, cpu_online_mask))
			cpu_relax();
	}
	f->flush_mm = nullptr;
	f->flush_va = 0;
	spin_unlock(&f->tlbstate_lock);
}

void smp_invalidate_interrupt(pt_regs *regs)
{
	int cpu = smp_processor_id();
	unsigned sender = ~regs->orig_ax - INVALIDATE_TLB_VECTOR_START;
	if (sender < NUM_INVALIDATE_TLB_VECTORS) {
		flush_state_rec *f = &flush_state[sender];
		if (cpumask_test_cpu(cpu, &f->flush_cpumask)) {
			tlb_state &st = __get_cpu_var(cpu_tlbstate);
			if (f->flush_mm == st.active_mm) {
				if (st.state == TLBSTATE_OK) {
					if (f->flush_va == TLB_FLUSH_ALL)
						local_flush_tlb();
					else
						__flush_tlb_one(f->flush_va);
				} else {
					leave_mm(cpu);
				}
			}
		}
	}
	ack_APIC_irq();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (sender < NUM_INVALIDATE_TLB_VECTORS)
		cpumask_clear_cpu(cpu, &flush_state[sender].flush_cpumask);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	inc_irq_stat(irq_tlb_count);
}

void flush_tlb_all(void) { on_each_cpu(do_flush_tlb_all, nullptr, 1); }

int init_smp_flush(void)
{
	for (auto &f : flush_state)
		spin_lock_init(&f.tlbstate_lock);
	return 0;
}
}
core_initcall(init_smp_flush);
