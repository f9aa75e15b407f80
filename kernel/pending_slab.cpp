// Until cross-CPU calls exist: only the boot CPU runs, so "every online CPU" is this one.
#include <asm/irqflags.h>
#include <quorv/smp.h>

extern "C" int on_each_cpu(void (*func)(void *info), void *info, int)
{
	unsigned long flags;
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
	return 0;
}
