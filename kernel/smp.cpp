// Cross-CPU function calls (placeholder until other CPUs run: only the boot CPU exists, so
// running a function everywhere runs it here with interrupts off).
#include <asm/irqflags.h>
#include <quorv/smp.h>

extern "C" int on_each_cpu(void (*fn)(void *info), void *info, int)
{
	unsigned long flags;
	local_irq_save(flags);
	fn(info);
	local_irq_restore(flags);
	return 0;
}
