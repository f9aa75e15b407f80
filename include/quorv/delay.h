// Delay-loop calibration.
#pragma once

#include <quorv/types.h>

extern "C" {
void calibrate_delay(void);
// Set once the first calibration has printed its line; later ones print nothing.
extern bool printed;
// Sleeps at least msecs milliseconds (uninterruptibly / until a signal, returning what is left).
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
}
