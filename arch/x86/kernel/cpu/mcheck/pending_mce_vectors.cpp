// The machine-check, thermal and threshold vectors (placeholder until machine-check handling
// exists): no CPU has them set up, so one that arrives is only counted and acknowledged.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <quorv/hardirq.h>

extern "C" {
void smp_mce_self_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	irq_exit();
	set_irq_regs(old_regs);
}

void smp_thermal_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	inc_irq_stat(irq_thermal_count);
	irq_exit();
	set_irq_regs(old_regs);
}

void smp_threshold_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	inc_irq_stat(irq_threshold_count);
	irq_exit();
	set_irq_regs(old_regs);
}
}
