// Stand-ins for the local APIC, IPI and vector-allocator services the interrupt entry needs,
// until the APIC drivers exist. Interrupts come through the 8259s and the firmware's virtual
// wire meanwhile; the APIC vectors are never raised.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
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
unsigned long io_apic_irqs;

// The firmware's virtual-wire set-up is kept.
void init_bsp_APIC(void) {}

// The local APIC is not mapped yet: 8259 interrupts through the virtual wire need no EOI there.
void ack_APIC_irq(void) {}

int arch_early_irq_init(void) { return 0; }

void smp_apic_timer_interrupt(pt_regs *regs) { unexpected_vector(regs, &__get_cpu_var(irq_stat).apic_timer_irqs); }
void smp_spurious_interrupt(pt_regs *regs)
{
	// A spurious vector is not in service: no EOI.
	pt_regs *old = set_irq_regs(regs);
	irq_enter();
	inc_irq_stat(irq_spurious_count);
	irq_exit();
	set_irq_regs(old);
}
void smp_error_interrupt(pt_regs *regs)
{
	__atomic_add_fetch(&irq_err_count.counter, 1, __ATOMIC_SEQ_CST);
	unexpected_vector(regs, nullptr);
}
void smp_reschedule_interrupt(pt_regs *regs) { unexpected_vector(regs, &__get_cpu_var(irq_stat).irq_resched_count); }
void smp_call_function_interrupt(pt_regs *regs) { unexpected_vector(regs, &__get_cpu_var(irq_stat).irq_call_count); }
void smp_call_function_single_interrupt(pt_regs *regs) { unexpected_vector(regs, &__get_cpu_var(irq_stat).irq_call_count); }
void smp_reboot_interrupt(pt_regs *regs) { unexpected_vector(regs, nullptr); }
void smp_irq_move_cleanup_interrupt(pt_regs *regs) { unexpected_vector(regs, nullptr); }
}
