// Host work queues whose delayed items wait for the test (see parked_work_host.cpp).
#pragma once

#include <quorv/workqueue.h>

// True while the item waits; *delay is what is left of its delay.
bool host_delayed_work_parked(delayed_work *dwork, unsigned long *delay);
// Runs a parked item now, as its timer and the worker would.
void host_run_delayed_work(delayed_work *dwork);
// From now until the test ends, a parked item whose timer fires runs at once in the caller of
// the clock, as the timer and the worker would: self-rearming work then follows the clock.
void host_parked_work_runs_when_due();
