// The processors' devices under /sys/devices/system/cpu, made for every present processor.
#include <asm/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/init.h>

DEFINE_PER_CPU(cpu, cpu_devices);

int arch_register_cpu(int num)
{
	// The boot processor stays: too much depends on it.
	if (num)
		per_cpu(cpu_devices, num).hotpluggable = 1;
	return register_cpu(&per_cpu(cpu_devices, num), num);
}
EXPORT_SYMBOL(arch_register_cpu);

void arch_unregister_cpu(int num) { unregister_cpu(&per_cpu(cpu_devices, num)); }
EXPORT_SYMBOL(arch_unregister_cpu);

int topology_init(void)
{
	int i;
	for_each_present_cpu(i)
		arch_register_cpu(i);
	return 0;
}

subsys_initcall(topology_init);
