// Softirq vectors until the softirq code exists: handlers are recorded and raised vectors
// marked pending on this CPU, but nothing runs them yet.
#include <asm/irqflags.h>
#include <quorv/interrupt.h>
#include <quorv/percpu.h>

namespace {
softirq_action softirq_vec[NR_SOFTIRQS];
DEFINE_PER_CPU(unsigned long, softirq_pending_mask);
}

extern "C" {
void open_softirq(int nr, void (*action)(softirq_action *)) { softirq_vec[nr].action = action; }
void __raise_softirq_irqoff(unsigned int nr) { __get_cpu_var(softirq_pending_mask) |= 1UL << nr; }
void raise_softirq_irqoff(unsigned int nr) { __raise_softirq_irqoff(nr); }
void raise_softirq(unsigned int nr)
{
	unsigned long flags;
	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}
}
