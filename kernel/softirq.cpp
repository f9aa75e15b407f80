// Placeholder of the softirq code: only the per-CPU count of bottom-half disables.
#include <quorv/bottom_half.h>
#include <quorv/compiler.h>
#include <quorv/interrupt.h>
#include <quorv/percpu.h>

namespace {
DEFINE_PER_CPU(int, bh_disable_count);
}

extern "C" {
void local_bh_disable(void)
{
	__get_cpu_var(bh_disable_count)++;
	barrier();
}

void local_bh_enable(void)
{
	barrier();
	__get_cpu_var(bh_disable_count)--;
}
}

extern "C" void softirq_init(void) {}
