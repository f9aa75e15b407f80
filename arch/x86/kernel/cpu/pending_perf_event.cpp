// Performance counters (placeholder until the counter hardware is driven: the LVT stays as the
// local APIC set-up left it, and the pending-work vector is never raised; one that arrives is
// counted and acknowledged).
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/perf_event.h>
#include <quorv/hardirq.h>

extern "C" {
void perf_events_lapic_init(void) {}

// No counter is driven, so there is no state to print.
void perf_event_print_debug(void) {}

// Work a counter interrupt left for later; none is left yet.
void smp_perf_pending_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	inc_irq_stat(apic_pending_irqs);
	irq_exit();
	set_irq_regs(old_regs);
}
}
