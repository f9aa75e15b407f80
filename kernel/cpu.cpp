// Placeholder CPU masks until CPU hot-plug exists: the boot CPU is the only one.
#include <quorv/cpumask.h>

namespace {
cpumask cpu_possible_bits = CPU_MASK_CPU0;
cpumask cpu_present_bits = CPU_MASK_CPU0;
cpumask cpu_online_bits = CPU_MASK_CPU0;
cpumask cpu_active_bits = CPU_MASK_CPU0;

void cpu_mask_assign(cpumask *m, unsigned int cpu, bool on)
{
	if (on)
		cpumask_set_cpu(cpu, m);
	else
		cpumask_clear_cpu(cpu, m);
}
}

extern "C" {
int nr_cpu_ids = NR_CPUS;

const cpumask *const cpu_possible_mask = &cpu_possible_bits;
const cpumask *const cpu_present_mask = &cpu_present_bits;
const cpumask *const cpu_online_mask = &cpu_online_bits;
const cpumask *const cpu_active_mask = &cpu_active_bits;

void set_cpu_possible(unsigned int cpu, bool possible) { cpu_mask_assign(&cpu_possible_bits, cpu, possible); }
void set_cpu_present(unsigned int cpu, bool present) { cpu_mask_assign(&cpu_present_bits, cpu, present); }
void set_cpu_online(unsigned int cpu, bool online) { cpu_mask_assign(&cpu_online_bits, cpu, online); }
void set_cpu_active(unsigned int cpu, bool active) { cpu_mask_assign(&cpu_active_bits, cpu, active); }
}
