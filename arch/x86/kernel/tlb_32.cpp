// TLB shootdown on other CPUs (placeholder: only the boot CPU runs until SMP bring-up, so a
// flush of every CPU's TLB is this CPU's alone).
#include <asm/paravirt_types.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/tlbflush.h>
#include <quorv/hardirq.h>

extern "C" {
void native_flush_tlb_others(const cpumask *, mm_struct *, unsigned long) {}

void flush_tlb_all(void) { __flush_tlb_all(); }

// No CPU sends a shootdown yet: one that arrives is counted and acknowledged.
void smp_invalidate_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	inc_irq_stat(irq_tlb_count);
	irq_exit();
	set_irq_regs(old_regs);
}
}
