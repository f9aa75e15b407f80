#include <quorv/device.h>

// Until probing exists no probe ever runs.
extern "C" {
void wait_for_device_probe(void) {}
int driver_probe_done(void) { return 0; }
}
