// Host twins of the services the interrupt layer calls that are not built yet: the entropy
// hooks and the tickless hooks.
#include "host_kernel.h"
#include "irq_pending_host.h"

#include <quorv/random.h>
#include <quorv/tick.h>

namespace {
int random_samples;

void irq_pending_host_reset()
{
	random_samples = 0;
}
HOST_RESET_HOOK(irq_pending_host_reset);
}

int host_interrupt_randomness(void) { return random_samples; }

extern "C" {
void rand_initialize_irq(int) {}
void add_interrupt_randomness(int) { random_samples++; }

void tick_check_idle(int) {}
void tick_nohz_stop_sched_tick(int) {}

}
