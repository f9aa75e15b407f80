// Host twin of stop_machine: with no other CPU running kernel code, the function runs here
// with interrupts off, as if on the first CPU of the mask (the dying CPU of a take-down).
#include "host_kernel.h"

#include <asm/irqflags.h>
#include <quorv/cpumask.h>
#include <quorv/smp.h>
#include <quorv/stop_machine.h>

extern "C" {
int stop_machine_create(void) { return 0; }
void stop_machine_destroy(void) {}

int __stop_machine(int (*fn)(void *), void *data, const cpumask *cpus)
{
	int self = raw_smp_processor_id();
	unsigned int on = cpus ? cpumask_first(cpus) : (unsigned int)self;
	if (on >= (unsigned int)NR_CPUS)
		on = (unsigned int)self;
	unsigned long flags;
	local_irq_save(flags);
	host_set_cpu((int)on);
	int ret = fn(data);
	host_set_cpu(self);
	local_irq_restore(flags);
	return ret;
}

int stop_machine(int (*fn)(void *), void *data, const cpumask *cpus) { return __stop_machine(fn, data, cpus); }
}
