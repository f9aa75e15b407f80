// Delay-loop calibration: empty until there is a tick to measure against.
#include <quorv/delay.h>

extern "C" {
void calibrate_delay(void) {}
}
