// Host tick device and the tick's scheduler services: recorded and steered by
// the test, so that the timers can be driven tick by tick. Stands for the parts of the tick
// code (tick-common, tick-oneshot, tick-sched, clockevents) that the timers call: a program
// that links it must reach nothing else of those files.
#include "tick_host.h"
#include "host_kernel.h"

#include <asm/hardirq.h>
#include <quorv/clockchips.h>
#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>

namespace {
ktime_t programmed;
int program_count;
bool oneshot_allowed;
bool idle[NR_CPUS];
// Every CPU's tick device is one host device that only records its next event.
clock_event_device host_dev;
tick_device host_tick_devices[NR_CPUS];

void tick_host_reset()
{
	programmed = KTIME_MAX;
	program_count = 0;
	oneshot_allowed = false;
	for (bool &i : idle)
		i = false;
	host_dev = clock_event_device{};
	host_dev.name = "host";
	for (tick_device &td : host_tick_devices)
		td = tick_device{&host_dev, TICKDEV_MODE_ONESHOT};
}
HOST_RESET_HOOK(tick_host_reset);
}

// The softirq vectors are the softirq stand-in's; a test runs one vector by hand.
bool host_softirq_pending(unsigned nr) { return local_softirq_pending() & (1u << nr); }
void host_run_softirq(unsigned nr)
{
	local_softirq_pending() &= ~(1u << nr);
	if (softirq_vec[nr].action)
		softirq_vec[nr].action(&softirq_vec[nr]);
}
ktime_t host_tick_programmed() { return programmed; }
int host_tick_program_count() { return program_count; }
clock_event_device *host_tick_device() { return &host_dev; }
void host_tick_allow_oneshot(bool allow) { oneshot_allowed = allow; }
void host_set_idle_cpu(int cpu, bool is_idle) { idle[cpu] = is_idle; }

extern "C" {
int tick_program_event(ktime_t expires, int force)
{
	if (!force && expires <= ktime_get())
		return -ETIME;
	programmed = expires;
	program_count++;
	return 0;
}
tick_device *tick_get_device(int cpu) { return &host_tick_devices[cpu]; }
void clockevents_notify(unsigned long, void *) {}
int tick_check_oneshot_change(int) { return oneshot_allowed; }
int tick_init_highres(void) { return 0; }
void tick_setup_sched_timer(void) {}
void tick_cancel_sched_timer(int) {}

void scheduler_tick(void) {}
void account_process_tick(task_struct *, int) {}
void run_posix_cpu_timers(task_struct *) {}
}
