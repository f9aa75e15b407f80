// The 8253/8254 programmable interval timer: channel 0 as the boot tick, channel 2 for
// calibrations.
#pragma once

#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/spinlock_types.h>

#define PIT_MODE 0x43
#define PIT_CH0 0x40
#define PIT_CH2 0x42
// Gate and output of channel 2 (and the speaker enable), in the system control port.
#define PIT_GATE_PORT 0x61
#define PIT_TICK_RATE 1193182UL
// PIT counts per jiffy at HZ 250.
#define LATCH ((PIT_TICK_RATE + 250 / 2) / 250)

extern "C" {
extern spinlock_t i8253_lock;
// The device that drives the global tick (the PIT or the HPET).
extern clock_event_device *global_clock_event;
extern clock_event_device pit_ce;
extern clocksource pit_cs;

void setup_pit_timer(void);
void init_pit_timer(clock_event_mode mode, clock_event_device *evt);
int pit_next_event(unsigned long delta, clock_event_device *evt);
cycle_t pit_read(clocksource *cs);
// Channel 0's current count, latched: it counts down from LATCH and reloads every tick.
unsigned int pit_ch0_count(void);
int init_pit_clocksource(void);
}
