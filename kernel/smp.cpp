// Cross-CPU function calls (placeholder until the other CPUs are brought up: only the calling
// CPU runs, so a call for another CPU finds it offline).
#include <asm/irqflags.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/smp.h>

extern "C" {

int smp_call_function_single(int cpu, void (*func)(void *info), void *info, int)
{
	if (cpu != smp_processor_id())
		return -ENXIO;
	unsigned long flags = arch_local_irq_save();
	func(info);
	arch_local_irq_restore(flags);
	return 0;
}

void smp_call_function_many(const cpumask *, void (*)(void *info), void *, bool) {}

int smp_call_function(void (*)(void *info), void *, int) { return 0; }

int on_each_cpu(void (*func)(void *info), void *info, int)
{
	unsigned long flags = arch_local_irq_save();
	func(info);
	arch_local_irq_restore(flags);
	return 0;
}

}
