// The threshold vector, shared by Intel's corrected-error interrupt and AMD's threshold
// blocks: whichever the CPU has installs its handler.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <quorv/hardirq.h>
#include <quorv/printk.h>

#include "mce_internal.h"

namespace {
void default_threshold_interrupt(void)
{
	printk(KERN_ERR "Unexpected threshold interrupt at vector %x\n", THRESHOLD_APIC_VECTOR);
}
}  // namespace

extern "C" {
void (*mce_threshold_vector)(void) = default_threshold_interrupt;
void (*threshold_cpu_callback)(unsigned long action, unsigned int cpu);

void smp_threshold_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	irq_enter();
	inc_irq_stat(irq_threshold_count);
	mce_threshold_vector();
	irq_exit();
	ack_APIC_irq();
	set_irq_regs(old_regs);
}
}
