// What the page allocator needs of the scheduler and the cross-CPU calls until they exist:
// only the boot CPU runs, so running a function everywhere runs it here with interrupts off;
// the statistics record is kept, with cycles per tick unknown (0).
#include <asm/irqflags.h>
#include <quorv/kernel_stat.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/stop_machine.h>

extern "C" {
kernel_stat_glob kstat_glob;
DEFINE_SPINLOCK(kstat_glb_lock);
unsigned long cycles_per_jiffy;

int on_each_cpu(void (*fn)(void *info), void *info, int)
{
	unsigned long flags;
	local_irq_save(flags);
	fn(info);
	local_irq_restore(flags);
	return 0;
}

int stop_machine(int (*fn)(void *), void *data, const cpumask *)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = fn(data);
	local_irq_restore(flags);
	return ret;
}
}
