// Multiprocessor start-up (the boot CPU's part; the secondary CPUs are not started yet).
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/smp.h>

extern "C" {
cpumask cpu_callout_mask;
cpumask cpu_callin_mask;
DEFINE_PER_CPU(int, cpu_state);

void native_smp_prepare_boot_cpu(void)
{
	int me = smp_processor_id();
	switch_to_new_gdt(me);
	// boot_cpu_init already marked it online.
	cpumask_set_cpu(me, &cpu_callout_mask);
	per_cpu(cpu_state, me) = CPU_ONLINE;
}
}
