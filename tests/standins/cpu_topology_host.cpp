// The processor topology maps that the scheduling domains read, for tests that do not link the
// start-up code: every CPU a package of its own. The boot CPU's preparation has nothing to do.
#include <asm/smp.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>

namespace {
cpumask own_cpu[NR_CPUS];
}

extern "C" {
DEFINE_PER_CPU(cpumask, cpu_sibling_map);
DEFINE_PER_CPU(cpumask, cpu_core_map);

void native_smp_prepare_boot_cpu(void) {}

const cpumask *cpu_coregroup_mask(int cpu)
{
	cpumask_clear(&own_cpu[cpu]);
	cpumask_set_cpu((unsigned int)cpu, &own_cpu[cpu]);
	return &own_cpu[cpu];
}
}
