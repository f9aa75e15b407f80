// The host scheduler clock stand-in: what the tests can read of it.
#pragma once

// Idle sleep and wake-up events reported since the test began.
int host_sched_clock_idle_events();
