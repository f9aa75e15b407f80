// What the HPET's set-up and its per-CPU message timers share.
#pragma once

#include <quorv/clockchips.h>

// The counter's period in femtoseconds.
extern unsigned long hpet_period;

void _hpet_print_config(const char *function, int line);
#define hpet_print_config()                                        \
	do {                                                       \
		if (hpet_verbose)                                  \
			_hpet_print_config(__func__, __LINE__);    \
	} while (0)

// A comparator driven as a tick device: its mode and its next event.
void hpet_set_mode(clock_event_mode mode, clock_event_device *evt, int timer);
int hpet_next_event(unsigned long delta, clock_event_device *evt, int timer);

