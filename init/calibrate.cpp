// Delay-loop calibration: empty until there is a tick to measure against.

extern "C" {
void calibrate_delay(void) {}
}
