// Finding the line of a legacy device that cannot say which it uses: every free line is
// started, the noisy ones dropped, and the device made to interrupt; the line whose waiting
// bit the flow handler cleared is the device's.
#include <quorv/async.h>
#include <quorv/delay.h>
#include <quorv/export.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>

#include "internals.h"

namespace {

DEFINE_MUTEX(probing_active);

bool probe_candidate(const struct irq_desc *desc)
{
	return !desc->action && !(desc->status & IRQ_NOPROBE);
}

// Ends autoprobing: every line still marked is shut down again. Returns the mask of lines
// that fired, and in *first the lowest of them.
unsigned long probe_finish(unsigned int *first, unsigned int *fired)
{
	unsigned long mask = 0;
	*first = 0;
	*fired = 0;
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		spin_lock_irq(&desc->lock);
		if (desc->status & IRQ_AUTODETECT) {
			if (!(desc->status & IRQ_WAITING)) {
				if (!(*fired)++)
					*first = irq;
				if (irq < 16)
					mask |= 1UL << irq;
			}
			desc->status &= ~IRQ_AUTODETECT;
			desc->chip->shutdown(irq);
		}
		spin_unlock_irq(&desc->lock);
	}
	mutex_unlock(&probing_active);
	return mask;
}

} // namespace

extern "C" {

unsigned long probe_irq_on(void)
{
	async_synchronize_full();
	mutex_lock(&probing_active);

	for (int irq = nr_irqs - 1; irq >= 0; irq--) {
		struct irq_desc *desc = irq_to_desc(irq);
		spin_lock_irq(&desc->lock);
		if (probe_candidate(desc)) {
			if (desc->chip->set_type)
				desc->chip->set_type(irq, IRQ_TYPE_PROBE);
			desc->chip->startup(irq);
		}
		spin_unlock_irq(&desc->lock);
	}
	// Lines that fire now are noise, not the device.
	msleep(20);

	for (int irq = nr_irqs - 1; irq >= 0; irq--) {
		struct irq_desc *desc = irq_to_desc(irq);
		spin_lock_irq(&desc->lock);
		if (probe_candidate(desc)) {
			desc->status |= IRQ_AUTODETECT | IRQ_WAITING;
			if (desc->chip->startup(irq))
				desc->status |= IRQ_PENDING;
		}
		spin_unlock_irq(&desc->lock);
	}
	msleep(100);

	unsigned long mask = 0;
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		spin_lock_irq(&desc->lock);
		if (desc->status & IRQ_AUTODETECT) {
			if (!(desc->status & IRQ_WAITING)) {
				desc->status &= ~IRQ_AUTODETECT;
				desc->chip->shutdown(irq);
			} else if (irq < 32) {
				mask |= 1UL << irq;
			}
		}
		spin_unlock_irq(&desc->lock);
	}
	return mask;
}
EXPORT_SYMBOL(probe_irq_on);

int probe_irq_off(unsigned long)
{
	unsigned int first, fired;
	probe_finish(&first, &fired);
	if (fired > 1)
		return -(int)first;
	return fired ? (int)first : 0;
}
EXPORT_SYMBOL(probe_irq_off);

unsigned int probe_irq_mask(unsigned long val)
{
	unsigned int first, fired;
	return probe_finish(&first, &fired) & val;
}
EXPORT_SYMBOL(probe_irq_mask);

} // extern "C"
