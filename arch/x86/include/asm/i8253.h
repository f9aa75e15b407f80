// The PIT as the rest of the kernel sees it: the clock event device that drives the global tick.
#pragma once

extern "C" {
struct clock_event_device;
// The device that drives the global tick (the PIT or the HPET).
extern clock_event_device *global_clock_event;
}
