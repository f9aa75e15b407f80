// The processor topology maps that the scheduling domains read, for tests that do not link the
// start-up code: every CPU a package of its own. Weak, so that a test linking the start-up code
// gets its real maps.
#include <asm/smp.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>

extern "C" {
__attribute__((weak)) DEFINE_PER_CPU(cpumask, cpu_sibling_map);
__attribute__((weak)) DEFINE_PER_CPU(cpumask, cpu_core_map);
__attribute__((weak)) const cpumask *cpu_coregroup_mask(int cpu) { return cpumask_of(cpu); }
}
