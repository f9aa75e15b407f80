// Running a function while every other CPU stands still (placeholder until other CPUs run:
// only the boot CPU exists, so the function runs here with interrupts off).
#include <asm/irqflags.h>
#include <quorv/stop_machine.h>

extern "C" int stop_machine(int (*fn)(void *), void *data, const cpumask *)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = fn(data);
	local_irq_restore(flags);
	return ret;
}
