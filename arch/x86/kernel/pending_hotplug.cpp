// The architecture's take-down steps while no other processor can be started: only the boot
// CPU is ever online, and it never leaves.
#include <asm/smp.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/smp.h>

extern "C" {
int __cpu_disable(void)
{
	unsigned int cpu = smp_processor_id();
	if (cpu == 0)
		return -EBUSY;
	set_cpu_online(cpu, false);
	return 0;
}

// Nothing was started, so nothing has to be waited for.
void __cpu_die(unsigned int) {}
void arch_enable_nonboot_cpus_begin(void) {}
void arch_enable_nonboot_cpus_end(void) {}
}
