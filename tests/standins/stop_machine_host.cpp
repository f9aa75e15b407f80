// Host twin of stop_machine: with no other CPU running kernel code, the function runs here
// with interrupts off.
#include <asm/irqflags.h>
#include <quorv/stop_machine.h>

extern "C" {
int stop_machine_create(void) { return 0; }
void stop_machine_destroy(void) {}

int __stop_machine(int (*fn)(void *), void *data, const cpumask *)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = fn(data);
	local_irq_restore(flags);
	return ret;
}

int stop_machine(int (*fn)(void *), void *data, const cpumask *cpus) { return __stop_machine(fn, data, cpus); }
}
