// The IPI handlers the system-vector stubs call: the cross-CPU calls run their queues; a
// reschedule or stop request is only counted and acknowledged until the scheduler and the
// stop path take them.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <quorv/hardirq.h>
#include <quorv/smp.h>

namespace {
// A system vector that arrived anyway: counted and acknowledged.
void unexpected_vector(pt_regs *regs, unsigned int *counter)
{
	pt_regs *old = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	if (counter)
		(*counter)++;
	irq_exit();
	set_irq_regs(old);
}
}  // namespace

extern "C" {
void smp_reschedule_interrupt(pt_regs *regs) { unexpected_vector(regs, &__get_cpu_var(irq_stat).irq_resched_count); }

// The queued cross-CPU calls run where their IPI arrives.
void smp_call_function_interrupt(pt_regs *regs)
{
	pt_regs *old = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	generic_smp_call_function_interrupt();
	inc_irq_stat(irq_call_count);
	irq_exit();
	set_irq_regs(old);
}

void smp_call_function_single_interrupt(pt_regs *regs)
{
	pt_regs *old = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	generic_smp_call_function_single_interrupt();
	inc_irq_stat(irq_call_count);
	irq_exit();
	set_irq_regs(old);
}

void smp_reboot_interrupt(pt_regs *regs) { unexpected_vector(regs, nullptr); }
}
