// The IPI handlers the system-vector stubs call, until IPIs are handled: only the boot CPU
// runs, so none is ever sent.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <quorv/hardirq.h>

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
void smp_call_function_interrupt(pt_regs *regs) { unexpected_vector(regs, &__get_cpu_var(irq_stat).irq_call_count); }
void smp_call_function_single_interrupt(pt_regs *regs) { unexpected_vector(regs, &__get_cpu_var(irq_stat).irq_call_count); }
void smp_reboot_interrupt(pt_regs *regs) { unexpected_vector(regs, nullptr); }
}
