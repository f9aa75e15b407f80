// Host tick device, a hand on the softirq vectors, and the scheduler's tick services, as the timers see them.
#pragma once

#include <quorv/ktime.h>

// Whether softirq nr was raised since the last run; runs its handler (clearing the bit).
bool host_softirq_pending(unsigned nr);
void host_run_softirq(unsigned nr);

// The tick device: the last programmed expiry (KTIME_MAX when none) and how often it was
// programmed. Programming for a time not after now fails with -ETIME unless forced.
ktime_t host_tick_programmed();
int host_tick_program_count();
// The tick device of every CPU.
struct clock_event_device;
clock_event_device *host_tick_device();
// Lets the timer softirq switch this CPU to one-shot (high-resolution) mode.
void host_tick_allow_oneshot(bool allow);

// Scheduler answer: whether a CPU is idle (the balancer and idle kicks are fake_sched's).
void host_set_idle_cpu(int cpu, bool idle);
