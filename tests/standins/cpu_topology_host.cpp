// The processor topology maps that the scheduling domains read, for tests that do not link the
// start-up code: every CPU a package of its own.
#include <asm/smp.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>

extern "C" {
DEFINE_PER_CPU(cpumask, cpu_sibling_map);
DEFINE_PER_CPU(cpumask, cpu_core_map);
const cpumask *cpu_coregroup_mask(int cpu) { return cpumask_of(cpu); }
}
