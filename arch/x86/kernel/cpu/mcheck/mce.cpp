// Machine checks (placeholder until machine-check handling exists): the exception reports
// itself and returns, and no CPU has machine checks set up.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <quorv/hardirq.h>
#include <quorv/printk.h>
#include <quorv/smp.h>

namespace {
void unexpected_machine_check(pt_regs *, long)
{
	printk(KERN_ERR "CPU#%d: Unexpected int18 (Machine Check).\n", smp_processor_id());
}
}

extern "C" {
void (*machine_check_vector)(pt_regs *regs, long error_code) = unexpected_machine_check;

void mcheck_init(cpuinfo_x86 *) {}

// No CPU has machine checks set up, so these vectors are only counted and acknowledged.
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
