// Threads and the idle loop. Until processes exist, start-up cannot go past rest_init.

#include <asm/i387.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <quorv/panic.h>
#include <quorv/cpumask.h>
#include <quorv/sched.h>
#include <quorv/smp.h>

extern "C" {
// Created with the other task caches; until then no task gets an FPU state area.
kmem_cache *task_xstate_cachep;

// Placeholder until the idle code: the local APIC is not touched yet.
void stop_this_cpu(void *)
{
	local_irq_disable();
	set_cpu_online(smp_processor_id(), false);
	for (;;)
		halt();
}

void cpu_idle(void)
{
	for (;;)
		__asm__ __volatile__("hlt");
}
}
