// Host stand-in for the services the tick and timekeeping call, for tests that keep them
// out: the per-CPU tick work (counted, in place of the timer wheel's
// update_process_times) and the CMOS clock; and the knob that gives the clock devices' interrupt line (irq 0) a chip that
// can be steered, or none.
#include "host_kernel.h"
#include "tick_services_host.h"

#include <asm/irq_regs.h>
#include <asm/time.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/time.h>
#include <quorv/timer.h>

namespace {
int upt_calls, upt_last_user, can_set_affinity, set_affinity_calls;
timespec persistent;

int count_set_affinity(unsigned int, const cpumask *)
{
	set_affinity_calls++;
	return 0;
}
irq_chip steerable_chip = {.name = "steerable", .set_affinity = count_set_affinity};

void steer_irq0(int can)
{
	struct irq_desc *desc = irq_to_desc(0);
	desc->chip = can ? &steerable_chip : &no_irq_chip;
	// Applied at once rather than at the next interrupt, so every steering is seen.
	desc->status = can ? (desc->status | IRQ_MOVE_PCNTXT) : (desc->status & ~IRQ_MOVE_PCNTXT);
}

void tick_services_reset()
{
	upt_calls = upt_last_user = can_set_affinity = set_affinity_calls = 0;
	persistent = {0, 0};
	steer_irq0(0);
}
HOST_RESET_HOOK(tick_services_reset);
}

int host_update_process_times_calls() { return upt_calls; }
int host_update_process_times_last_user() { return upt_last_user; }
void host_set_persistent_clock(timespec ts) { persistent = ts; }
void host_set_irq_can_set_affinity(int can)
{
	can_set_affinity = can;
	steer_irq0(can);
}
int host_irq_set_affinity_calls() { return set_affinity_calls; }

extern "C" {

void update_process_times(int user_tick)
{
	upt_calls++;
	upt_last_user = user_tick;
}

void read_persistent_clock(timespec *ts) { *ts = persistent; }
// Writing the clock (the NTP copy of a synchronised time) sets what the next read returns.
int update_persistent_clock(timespec now)
{
	persistent = now;
	return 0;
}
}
