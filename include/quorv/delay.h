// Delay-loop calibration.
#pragma once

#include <quorv/types.h>

extern "C" {
void calibrate_delay(void);
// Set once the first calibration has printed its line; later ones print nothing.
extern bool printed;
// Sleeps uninterruptibly for at least msecs milliseconds.
void msleep(unsigned int msecs);
}
