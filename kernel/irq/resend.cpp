// Re-delivery of an edge that arrived while its line was disabled.
#include <quorv/irq.h>

extern "C" void check_irq_resend(struct irq_desc *desc, unsigned int irq)
{
	unsigned int status = desc->status;

	desc->chip->enable(irq);
	// A level line asserts itself again; only an edge needs replaying.
	if ((status & (IRQ_LEVEL | IRQ_PENDING | IRQ_REPLAY)) == IRQ_PENDING) {
		desc->status = (status & ~IRQ_PENDING) | IRQ_REPLAY;
		if (desc->chip->retrigger)
			desc->chip->retrigger(irq);
	}
}
