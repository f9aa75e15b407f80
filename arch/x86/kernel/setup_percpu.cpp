// Per-CPU areas (placeholder: the static per-CPU arrays serve until the per-CPU allocator).
#include <quorv/percpu.h>

extern "C" {
void setup_per_cpu_areas(void) {}
}
