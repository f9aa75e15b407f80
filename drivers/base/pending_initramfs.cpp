// Device probing (placeholder until the device model exists: no probe ever runs).
#include <quorv/device.h>

extern "C" {
void wait_for_device_probe(void) {}
int driver_probe_done(void) { return 0; }
}
