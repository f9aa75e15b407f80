// Host stand-in for the services the tick and timekeeping call that other parts of the
// kernel provide: the per-CPU tick work of the timer wheel (counted, in place of the wheel's
// update_process_times), the interrupt frame, interrupt affinity and the CMOS clock.
#include "host_kernel.h"
#include "clockev_pending_host.h"

#include <asm/irq_regs.h>
#include <asm/time.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/time.h>
#include <quorv/timer.h>

DEFINE_PER_CPU(pt_regs *, irq_regs);

namespace {
int upt_calls, upt_last_user, can_set_affinity, set_affinity_calls;
timespec persistent;

void clockev_pending_reset()
{
	upt_calls = upt_last_user = can_set_affinity = set_affinity_calls = 0;
	persistent = {0, 0};
}
HOST_RESET_HOOK(clockev_pending_reset);
}

int host_update_process_times_calls() { return upt_calls; }
int host_update_process_times_last_user() { return upt_last_user; }
void host_set_persistent_clock(timespec ts) { persistent = ts; }
void host_set_irq_can_set_affinity(int can) { can_set_affinity = can; }
int host_irq_set_affinity_calls() { return set_affinity_calls; }

extern "C" {

void update_process_times(int user_tick)
{
	upt_calls++;
	upt_last_user = user_tick;
}

int irq_can_set_affinity(unsigned int) { return can_set_affinity; }
int irq_set_affinity(unsigned int, const cpumask *)
{
	set_affinity_calls++;
	return can_set_affinity ? 0 : -EINVAL;
}

void read_persistent_clock(timespec *ts) { *ts = persistent; }
}
