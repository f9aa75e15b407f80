// Queued cross-CPU calls, until they exist: only the boot CPU runs, so a call aimed at it
// runs at once with interrupts off and one aimed elsewhere is refused with a warning.
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/smp.h>

extern "C" void __smp_call_function_single(int cpu, call_single_data *data, int)
{
	if (WARN_ON_ONCE(cpu != smp_processor_id()))
		return;
	unsigned long flags;
	local_irq_save(flags);
	data->func(data->info);
	local_irq_restore(flags);
}
