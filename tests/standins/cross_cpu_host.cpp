// Host cross-CPU calls: the function runs on this thread once for every online CPU, with the
// CPU number switched to that CPU, as the CPUs themselves would run it.
#include "host_kernel.h"

#include <asm/irqflags.h>
#include <quorv/cpumask.h>
#include <quorv/smp.h>

extern "C" int on_each_cpu(void (*func)(void *info), void *info, int)
{
	int self = smp_processor_id();
	int cpu;
	for_each_online_cpu(cpu) {
		unsigned long flags;
		host_set_cpu(cpu);
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}
	host_set_cpu(self);
	return 0;
}
