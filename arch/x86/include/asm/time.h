// The PC clocks: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void time_init(void);
void hpet_time_init(void);
extern void (*late_time_init)(void);
}
