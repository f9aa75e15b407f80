// The tick: its start-up, and what the high-resolution timers ask of the tick device.
#pragma once

#include <quorv/ktime.h>
#include <quorv/types.h>

extern "C" {
void tick_init(void);
// Programs this CPU's one-shot tick device for expires; -ETIME when that has passed (with
// force, the device is programmed for the nearest possible time instead).
int tick_program_event(ktime_t expires, int force);
// Whether this CPU may now switch its tick device to one-shot mode.
int tick_check_oneshot_change(int allow_nohz);
// Puts this CPU's tick device into one-shot mode for high resolution: 0 or an error.
int tick_init_highres(void);
// The emulated tick of a CPU in high-resolution mode.
void tick_setup_sched_timer(void);
void tick_cancel_sched_timer(int cpu);
}
