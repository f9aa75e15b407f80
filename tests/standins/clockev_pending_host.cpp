// Host stand-in for the services the tick and timekeeping call that other parts of the
// kernel will provide: the per-CPU tick work, timespec helpers, hrtimer forwarding and the
// CMOS clock; and the knob that gives the clock devices' interrupt line (irq 0) a chip that
// can be steered, or none.
#include "host_kernel.h"
#include "clockev_pending_host.h"

#include <asm/irq_regs.h>
#include <asm/time.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/time.h>
#include <quorv/timer.h>

namespace {
int upt_calls, upt_last_user, can_set_affinity, set_affinity_calls, was_set_calls;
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

void clockev_pending_reset()
{
	upt_calls = upt_last_user = can_set_affinity = set_affinity_calls = was_set_calls = 0;
	persistent = {0, 0};
	steer_irq0(0);
}
HOST_RESET_HOOK(clockev_pending_reset);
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
int host_clock_was_set_calls() { return was_set_calls; }

extern "C" {

void update_process_times(int user_tick)
{
	upt_calls++;
	upt_last_user = user_tick;
}

void set_normalized_timespec(timespec *ts, long sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

timespec timespec_add_safe(const timespec lhs, const timespec rhs)
{
	timespec res;
	set_normalized_timespec(&res, (long)((unsigned long)lhs.tv_sec + (unsigned long)rhs.tv_sec),
				(s64)lhs.tv_nsec + rhs.tv_nsec);
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)
		res.tv_sec = 0x7fffffff;
	return res;
}

u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = now - hrtimer_get_expires(timer);
	if (delta < 0 || interval <= 0)
		return 0;
	u64 orun = 1;
	if (delta >= interval) {
		orun = (u64)(delta / interval);
		hrtimer_set_expires(timer, hrtimer_get_expires(timer) + interval * (ktime_t)orun);
		if (hrtimer_get_expires(timer) > now)
			return orun;
		orun++;
	}
	hrtimer_set_expires(timer, hrtimer_get_expires(timer) + interval);
	return orun;
}

void hrtimer_interrupt(clock_event_device *) {}
void clock_was_set(void) { was_set_calls++; }
void hres_timers_resume(void) {}

void read_persistent_clock(timespec *ts) { *ts = persistent; }
}
