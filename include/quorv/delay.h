// Delay-loop calibration.
#pragma once

#include <quorv/types.h>

extern "C" {
void calibrate_delay(void);
}
