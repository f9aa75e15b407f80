// Per-CPU areas of x86: each CPU's offset from the static per-CPU section to its own copy.
#include <quorv/percpu.h>

extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];

void setup_per_cpu_areas(void) {}
}
