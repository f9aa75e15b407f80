// Device interrupts across suspend: every line is disabled one level, wake-up lines excepted
// only by their no-suspend flag, and enabled again on resume.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/spinlock.h>

#include "internals.h"

extern "C" {
// Suspending gives each line whose first handler lacks the no-suspend flag one more disable level
// and the IRQ_SUSPENDED mark. Resuming undoes that level on marked lines only, so a line its
// driver had disabled stays disabled. check_wakeup_irqs returns -EBUSY if a line armed for wake-up
// has an interrupt pending.
void suspend_device_irqs(void)
{
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		unsigned long flags = _spin_lock_irqsave(&desc->lock);
		__disable_irq(desc, irq, true);
		_spin_unlock_irqrestore(&desc->lock, flags);
	}
	// A separate pass, because synchronize_irq takes desc->lock and may sleep.
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++)
		if (irq_to_desc(irq)->status & IRQ_SUSPENDED)
			synchronize_irq(irq);
}
EXPORT_SYMBOL(suspend_device_irqs);

void resume_device_irqs(void)
{
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		if (!(desc->status & IRQ_SUSPENDED))
			continue;
		unsigned long flags = _spin_lock_irqsave(&desc->lock);
		__enable_irq(desc, irq, true);
		_spin_unlock_irqrestore(&desc->lock, flags);
	}
}
EXPORT_SYMBOL(resume_device_irqs);

int check_wakeup_irqs(void)
{
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++)
		if ((irq_to_desc(irq)->status & (IRQ_WAKEUP | IRQ_PENDING)) == (IRQ_WAKEUP | IRQ_PENDING))
			return -EBUSY;
	return 0;
}
}
