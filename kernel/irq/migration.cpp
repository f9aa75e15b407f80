// Applying an affinity change at the line's next interrupt, from the controller's ack.
#include <quorv/bitops.h>
#include <quorv/cpumask.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>

extern "C" {
// Carries out the affinity change that irq_set_affinity parked in pending_mask. move_masked_irq
// needs the line masked already, and move_native_irq does the masking around it. A request with no
// online CPU is dropped and the old affinity stays.
void move_masked_irq(int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !(desc->status & IRQ_MOVE_PENDING))
		return;
	desc->status &= ~IRQ_MOVE_PENDING;
	if (cpumask_empty(&desc->pending_mask) || !desc->chip->set_affinity)
		return;
	if (cpumask_intersects(&desc->pending_mask, cpu_online_mask) &&
	    !desc->chip->set_affinity(irq, &desc->pending_mask)) {
		desc->affinity = desc->pending_mask;
		for (irqaction *a = desc->action; a; a = a->next)
			if (a->thread)
				set_bit(IRQTF_AFFINITY, &a->thread_flags);
	}
	desc->pending_mask = CPU_MASK_NONE;
}

void move_native_irq(int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	// Unmasking a disabled line would let it fire, so its change stays pending.
	if (!desc || !(desc->status & IRQ_MOVE_PENDING) || (desc->status & IRQ_DISABLED))
		return;
	desc->chip->mask(irq);
	move_masked_irq(irq);
	desc->chip->unmask(irq);
}
}
