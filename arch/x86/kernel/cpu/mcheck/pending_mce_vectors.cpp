// The corrected-error, thermal and threshold interrupts (placeholder until they are driven: no
// CPU switches them on, so one that arrives is only counted and acknowledged, and the poll timer
// alone finds corrected errors).
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/mce.h>
#include <quorv/hardirq.h>

#include "mce_internal.h"

extern "C" {
void mce_cpu_features(cpuinfo_x86 *) {}
void cmci_clear(void) {}
void cmci_reenable(void) {}
void cmci_recheck(void) {}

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
